#include "vorlan/core/file_kind_probe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "trv/identifiers.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::core {
namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

int32_t probe(const fs::path& path) { return probeFileKind(path.wstring().c_str()); }

// The operational-pattern label sits at this offset of an ffmpeg header
// partition pack (16-byte key, 4-byte length, 64 bytes of fields).
constexpr size_t kOpLabelOffset = 84;

fs::path patched(const fx::TempDir& dir, const fs::path& source, const std::string& name, size_t at,
                 const std::string& bytes) {
  std::string data = fx::readFile(source);
  data.replace(at, bytes.size(), bytes);
  fx::writeFile(dir / name, data);
  return dir / name;
}

TEST(FileKindProbe, FfmpegFilesOfEveryKind) {
  const auto mp4 = fx::fixture({"clip.mp4",
                                {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-frames:v", "2", "-c:v",
                                 "mpeg4", "-f", "mp4"}});
  const auto rf64 = fx::fixture({"tone_rf64.wav",
                                 {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-t", "0.2", "-c:a",
                                  "pcm_s16le", "-rf64", "always"}});
  const struct {
    fs::path path;
    int32_t kind;
  } cases[] = {
      {fx::fixture(fx::recipes::proresMovWithTimecode()), kFileKindQuickTime},
      {mp4, kFileKindQuickTime},
      {fx::fixture(fx::recipes::mpeg2Mxf()), kFileKindMxfOp1a},
      {fx::fixture(fx::recipes::dnxhdMxf()), kFileKindMxfOp1a},
      {fx::fixture(fx::recipes::dnxhdOpAtom()), kFileKindMxfOpAtom},
      {fx::fixture(fx::recipes::wav()), kFileKindWav},
      {rf64, kFileKindWav},
      {fx::fixtureSequence(fx::recipes::imageSequence("dpx")), kFileKindDpxSequence},
      {fx::fixtureSequence(fx::recipes::imageSequence("tiff")), kFileKindTiffSequence},
      {fx::fixtureSequence(fx::recipes::imageSequence("tif")), kFileKindTiffSequence},
  };
  for (const auto& c : cases) EXPECT_EQ(probe(c.path), c.kind) << c.path;
}

TEST(FileKindProbe, DamagedForeignAndHandMadeFiles) {
  fx::TempDir dir;
  const auto op1a = fx::fixture(fx::recipes::mpeg2Mxf());
  const auto wav = fx::fixture(fx::recipes::wav());
  const std::string mxfStart = fx::readFile(op1a).substr(0, 60);
  fx::writeFile(dir / "notes.txt", "This is a plain text file, not media at all.\n");
  fx::writeFile(dir / "tiny.mov", "\x00\x00");
  fx::writeFile(dir / "truncated.mxf", mxfStart);
  fx::writeFile(dir / "wide.mov", std::string("\x00\x00\x00\x08wide\x00\x00\x00\x10mdat", 16));
  fx::writeFile(dir / "skipmdat.mov", std::string("\x00\x00\x00\x08skip\x00\x00\x00\x10mdat", 16));
  fx::writeFile(dir / "skipjunk.mov", std::string("\x00\x00\x00\x08skip\x00\x00\x00\x10junk", 16));
  fx::writeFile(dir / "clip.r3d", std::string("\x00\x00\x00\x10RED2\x00\x00\x00\x00", 12));
  fx::writeFile(dir / "empty.bin", "");
  const std::string op2a = "\x06\x0E\x2B\x34\x04\x01\x01\x01\x0D\x01\x02\x01\x02\x01\x09";
  const std::string avidAtom = std::string("\x06\x0E\x2B\x34\x04\x01\x01\x03\x0E\x04\x02\x01\x10\x00\x00\x00", 16);
  const struct {
    fs::path path;
    int32_t kind;
  } cases[] = {
      {dir / "notes.txt", kFileKindUnknown},
      {dir / "tiny.mov", kFileKindUnknown},
      {dir / "empty.bin", kFileKindUnknown},
      {dir / "missing.mov", kFileKindUnknown},
      {dir / "truncated.mxf", kFileKindMxfOther},
      {patched(dir, op1a, "op2a.mxf", kOpLabelOffset, op2a), kFileKindMxfOther},
      {patched(dir, op1a, "avid.mxf", kOpLabelOffset, avidAtom), kFileKindMxfOpAtomAlt},
      {patched(dir, wav, "bw64.wav", 0, "BW64"), kFileKindWav},
      {dir / "wide.mov", kFileKindQuickTime},
      {dir / "skipmdat.mov", kFileKindQuickTime},
      {dir / "skipjunk.mov", kFileKindUnknown},
      {dir / "clip.r3d", kFileKindR3d},
  };
  for (const auto& c : cases) EXPECT_EQ(probe(c.path), c.kind) << c.path;
  EXPECT_EQ(probeFileKind(nullptr), kFileKindNone);
  EXPECT_EQ(probeFileKind(L""), kFileKindUnknown);
}

TEST(FileKindProbe, FoldersByTheFilesTheyHold) {
  fx::TempDir dir;
  const struct {
    const char* folder;
    std::vector<const char*> files;
    int32_t kind;
  } cases[] = {
      {"mixed", {"a.dpx", "b.mxf", "c.tif"}, kFileKindMxfOpAtom},
      {"dpx", {"a.DPX", "b.tif"}, kFileKindDpxSequence},
      {"upper", {"A.TIF"}, kFileKindTiffSequence},
      {"other", {"a.wav", "b.txt"}, kFileKindUnknown},
      {"empty", {}, kFileKindUnknown},
  };
  for (const auto& c : cases) {
    fs::create_directories(dir / c.folder);
    for (const char* f : c.files) fx::writeFile(dir / c.folder / f, "x");
    EXPECT_EQ(probe(dir / c.folder), c.kind) << c.folder;
    EXPECT_EQ(probe(dir.path() / c.folder / ""), c.kind) << c.folder;  // with a trailing separator
  }
  fs::create_directories(dir / "nested" / "inner.mxf");  // a folder named like a file does not count
  EXPECT_EQ(probe(dir / "nested"), kFileKindUnknown);
}

TEST(FileKindProbe, CaptionExtensions) {
  const struct {
    const wchar_t* path;
    int32_t kind;
  } cases[] = {
      {L"/a/b/captions.scc", kFileKindScc}, {L"C.SCC", kFileKindScc},     {L"x.Mcc", kFileKindMcc},
      {L"x.scc.bak", kFileKindUnknown},     {L"noext", kFileKindUnknown}, {L"x.sccc", kFileKindUnknown},
      {L"x.mov", kFileKindUnknown},         {nullptr, kFileKindUnknown},
      // Characters whose low byte is an extension's letter or a dot are neither.
      {L"odd.\u0153\u0143\u0143", kFileKindUnknown}, {L"odd\u012escc", kFileKindUnknown},
      {L"caf\u00e9.scc", kFileKindScc},
  };
  for (const auto& c : cases) EXPECT_EQ(extensionFileKind(c.path), c.kind);
}

TEST(FileKindProbe, WriterKinds) {
  const struct {
    int32_t fileKind, insert, longGop, writer;
  } cases[] = {
      {kFileKindQuickTime, 0, 0, kWrapperMov},       {kFileKindQuickTime, 1, 0, kWriterMovInsert},
      {kFileKindQuickTime, 1, 1, kWriterMovInsertLongGop}, {kFileKindMxfOp1a, 0, 0, kWrapperMxfOp1a},
      {kFileKindMxfOp1a, 1, 1, kWriterOp1aInsertLongGop},  {kFileKindMxfOpAtomAlt, 1, 1, kWriterOpAtomInsert},
      {kFileKindDpxSequence, 1, 0, kWriterDpxInsert},      {kFileKindMxfOp1aDpp, 0, 0, kWrapperMxfOp1aDpp},
      {kFileKindScc, 1, 1, kWriterScc},                    {kFileKindMcc, 0, 0, kWriterMcc},
      {kFileKindWav, 0, 0, kWrapperNone},                  {kFileKindMxfOther, 1, 0, kWrapperNone},
      {kFileKindTiffSequence, 0, 0, kWrapperNone},
  };
  for (const auto& c : cases)
    EXPECT_EQ(writerKindForFileKind(c.fileKind, c.insert, c.longGop), c.writer) << c.fileKind;
}

}  // namespace
}  // namespace vorlan::core
