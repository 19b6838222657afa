// The reading core and the reader on files FFmpeg writes: element positions
// and sizes as ffprobe gives them, pictures as "-c copy" copies them, sound
// as ffmpeg decodes it, and the GOP structure of long-GOP files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ffmpeg_media.h"
#include "op1a_file_info.h"
#include "op1a_parser.h"
#include "op1a_reader.h"
#include "trv/property.h"
#include "trv/property_payloads.h"
#include "trv/base.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/index_table.h"
#include "vorlan/mxf/partition.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::op1a {
namespace {

namespace fs = std::filesystem;
using test::Packet;

struct Case {
  const char* name;
  vorlan::test::FixtureRecipe recipe;
};

std::vector<Case> ffmpegFiles() {
  return {{"dnxhd 2 stereo", test::dnxhdWithTracks({2, 2})},
          {"dnxhd interlaced 8 mono", test::dnxhdWithTracks({1, 1, 1, 1, 1, 1, 1, 1}, true)},
          {"dnxhd 4+2", test::dnxhdWithTracks({4, 2})},
          {"xdcam open gop", test::xdcamLongGop(false)},
          {"xdcam closed gop", test::xdcamLongGop(true)},
          {"avc-intra 50", test::avcIntra(50)},
          {"avc-intra 100", test::avcIntra(100)},
          {"dnxhd 29.97", test::ntscWithTracks(false, {2})},
          {"mpeg-2 long gop 29.97", test::ntscWithTracks(true, {2, 1})}};
}

TRVSample* readFrame(Op1aParser& parser, int32_t frame, int32_t mask) {
  TRVSample* sample = nullptr;
  EXPECT_EQ(parser.read(frame, &sample, mask), 0u) << "frame " << frame;
  return sample;
}

struct OpenedParser {
  Op1aParser* parser = new Op1aParser();
  explicit OpenedParser(const fs::path& path) { EXPECT_EQ(parser->open(path.wstring().c_str()), 0u); }
  ~OpenedParser() { parser->release(); }
};

// With the index read at the open and with it put off until the first question.
TEST(Op1aReader, ElementPositionsAndSizesAreFfprobesPackets) {
  for (const auto& c : ffmpegFiles()) for (bool later : {false, true}) {
    SCOPED_TRACE(std::string(c.name) + (later ? ", index when asked" : ""));
    const fs::path path = vorlan::test::fixture(c.recipe);
    Op1aReader core;
    ASSERT_TRUE(core.open(path, later));
    const auto packets = test::ffprobePackets(path);
    std::map<int, uint32_t> seen;
    for (const Packet& p : packets) {
      const uint32_t row = seen[p.stream]++;
      const int64_t at = p.stream == 0 ? core.pictureOffset(row) : core.soundElementOffset(row, p.stream - 1);
      EXPECT_EQ(at, static_cast<int64_t>(p.pos)) << "stream " << p.stream << " row " << row;
      std::vector<uint8_t> value;
      const bool ok = p.stream == 0 ? core.readPicture(row, value) : core.readSound(row, p.stream - 1, value);
      EXPECT_TRUE(ok);
      EXPECT_EQ(value.size(), p.size) << "stream " << p.stream << " row " << row;
    }
    EXPECT_EQ(core.duration(), seen[0]);
  }
}

// Frame 0 and the layout of its content package come from the first body
// partition while the index is put off, and are those the index gives.
TEST(Op1aReader, FrameZeroNeedsNoIndex) {
  for (const auto& c : ffmpegFiles()) {
    SCOPED_TRACE(c.name);
    const fs::path path = vorlan::test::fixture(c.recipe);
    Op1aReader indexed, later;
    ASSERT_TRUE(indexed.open(path));
    ASSERT_TRUE(later.open(path, true));
    ASSERT_EQ(later.elements().size(), indexed.elements().size());
    for (size_t i = 0; i < indexed.elements().size(); ++i) {
      EXPECT_EQ(later.elements()[i].trackNumber, indexed.elements()[i].trackNumber) << i;
      EXPECT_EQ(later.elements()[i].role, indexed.elements()[i].role) << i;
    }
    EXPECT_EQ(later.pictureElement(), indexed.pictureElement());
    EXPECT_EQ(later.soundElementCount(), indexed.soundElementCount());
    std::vector<uint8_t> a, b;
    EXPECT_TRUE(later.readPicture(0, a));
    EXPECT_TRUE(indexed.readPicture(0, b));
    EXPECT_TRUE(a == b);
    for (uint32_t s = 0; s < indexed.soundElementCount(); ++s) {
      EXPECT_EQ(later.soundElementOffset(0, s), indexed.soundElementOffset(0, s)) << s;
      EXPECT_TRUE(later.readSound(0, s, a) && indexed.readSound(0, s, b) && a == b) << s;
    }
    EXPECT_TRUE(later.indexPutOff());
    // The next frame reads the index.
    EXPECT_EQ(later.pictureOffset(1), indexed.pictureOffset(1));
    EXPECT_FALSE(later.indexPutOff());
  }
}

TEST(Op1aParser, PicturesAreFfmpegsCopiedPacketsAndSoundItsDecode) {
  for (const auto& c : ffmpegFiles()) {
    SCOPED_TRACE(c.name);
    const fs::path path = vorlan::test::fixture(c.recipe);
    OpenedParser opened(path);
    Op1aFileInfo* info = new Op1aFileInfo();
    ASSERT_TRUE(info->open(path.wstring().c_str()));
    const int32_t frames = info->getDuration();
    const int32_t tracks = info->getAudioTracks();
    info->release();
    std::string pictures, sound;
    for (int32_t f = 0; f < frames; ++f) {
      TRVSample* s = readFrame(*opened.parser, f, 3);
      ASSERT_NE(s, nullptr);
      TRVDataSample* v = s->getVideo();
      pictures.append(static_cast<const char*>(v->getBuffer(0)), v->getSize(0));
      ASSERT_EQ(v->getMetadataSize(0), 24);
      if (TRVDataSample* a = s->getAudio()) sound.append(static_cast<const char*>(a->getBuffer(0)), a->getSize(0));
      s->release();
    }
    EXPECT_TRUE(pictures == test::ffmpegOutput(path, {"-map", "0:v", "-c", "copy", "-f", "data"}));
    std::string merge;
    for (int32_t t = 0; t < tracks; ++t) merge += "[0:a:" + std::to_string(t) + "]";
    merge += "amerge=inputs=" + std::to_string(tracks);
    const std::string decoded =
        tracks == 1 ? test::ffmpegOutput(path, {"-map", "0:a", "-f", "s24le"})
                    : test::ffmpegOutput(path, {"-filter_complex", merge, "-f", "s24le"});
    EXPECT_EQ(sound.size(), decoded.size());
    EXPECT_TRUE(sound == decoded);
  }
}

// The file with the stream offset of index entry `entry` replaced by that of
// entry `from` (in the footer's index of a long-GOP file).
fs::path withIndexEntryOffset(const fs::path& source, const fs::path& target, uint32_t entry, uint32_t from) {
  std::ifstream in(source, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  mxf::File file(source);
  bool patched = false;
  for (const auto& p : mxf::readAllPartitions(file)) {
    if (p.pack.indexByteCount == 0) continue;
    const auto layout = mxf::partitionLayout(file, p);
    for (const auto& seg : mxf::readIndexSegments(file, layout.indexOffset, p.pack.indexByteCount)) {
      if (seg.entries.size() <= std::max(entry, from)) continue;
      // An entry: temporal offset, key-frame offset, flags, then the 8-byte stream offset.
      const size_t at = static_cast<size_t>(seg.entriesOffset) + 3;
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at + size_t{from} * seg.entryLength), 8,
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + size_t{entry} * seg.entryLength));
      patched = true;
    }
  }
  EXPECT_TRUE(patched);
  std::ofstream(target, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return target;
}

// An index whose entries do not follow one another in the stream (damaged:
// an edit unit placed at or before the one ahead of it) would hand another
// frame's elements on as the frame asked for. Such an index is not used: the
// frames it places fail their reads, and what is read is the frame's own.
TEST(Op1aParser, IndexEntriesOutOfStreamOrderFailTheirReads) {
  const fs::path source = vorlan::test::fixture(test::xdcamLongGop(false));
  std::vector<std::string> clean;
  {
    OpenedParser opened(source);
    for (int32_t f = 0; f < 15; ++f) {
      TRVSample* s = readFrame(*opened.parser, f, 1);
      ASSERT_NE(s, nullptr);
      clean.emplace_back(static_cast<const char*>(s->getVideo()->getBuffer(0)), s->getVideo()->getSize(0));
      s->release();
    }
  }
  const struct {
    const char* name;
    uint32_t entry, from;
    bool damaged;
  } cases[] = {
      {"as written", 2, 2, false},
      {"frame 2 placed at frame 0", 2, 0, true},
      {"frame 2 placed at frame 3", 2, 3, true},
      {"frame 9 placed at frame 4", 9, 4, true},
  };
  vorlan::test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = withIndexEntryOffset(source, dir / "index.mxf", c.entry, c.from);
    Op1aReader core;
    EXPECT_EQ(core.open(path), !c.damaged);
    OpenedParser opened(path);
    for (int32_t f = 14; f >= 0; --f) {
      TRVSample* s = nullptr;
      const bool read = opened.parser->read(f, &s, 1) == 0u;
      EXPECT_EQ(read, !c.damaged) << "frame " << f;
      if (read) {
        EXPECT_TRUE(std::string(static_cast<const char*>(s->getVideo()->getBuffer(0)), s->getVideo()->getSize(0)) ==
                    clean[static_cast<size_t>(f)])
            << "frame " << f;
      }
      if (s != nullptr) s->release();
    }
  }
}

// GOP answers agree with the key frames and temporal offsets of ffmpeg's index.
TEST(Op1aParser, GopQueriesFollowTheIndex) {
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed" : "open");
    const fs::path path = vorlan::test::fixture(test::xdcamLongGop(closed));
    Op1aReader core;
    ASSERT_TRUE(core.open(path, true));
    ASSERT_FALSE(core.isConstantSize());
    // ffprobe's key flags per picture packet, in file order.
    std::istringstream in(vorlan::test::ffprobe(path, {"-select_streams", "v", "-show_packets", "-show_entries",
                                                       "packet=flags", "-of", "csv=p=0"}));
    std::vector<bool> keys;
    for (std::string line; std::getline(in, line);) keys.push_back(!line.empty() && line[0] == 'K');
    ASSERT_EQ(keys.size(), core.duration());
    OpenedParser opened(path);
    for (uint32_t f = 0; f < core.duration(); ++f) {
      EXPECT_EQ(core.isKeyFrame(f), keys[f]) << f;
      trv::prop::GopInfo gop;
      gop.frame = static_cast<int32_t>(f);
      TRVProperty record = trv::makeProperty(gop);
      ASSERT_EQ(opened.parser->setProperty(&record), 0u);
      const auto answer = record.get<trv::prop::GopInfo>();
      uint32_t k = f;
      while (k > 0 && !keys[k]) --k;
      EXPECT_EQ(answer.keyFrame, static_cast<int32_t>(k)) << f;
      uint32_t next = k + 1;
      while (next < keys.size() && !keys[next]) ++next;
      EXPECT_EQ(answer.nextKeyFrame, static_cast<int32_t>(next)) << f;
      uint32_t sought = f;
      ASSERT_EQ(opened.parser->seek(&sought), 0u);
      EXPECT_EQ(sought, k);
    }
  }
}

// D-10: AES3 sound unpacked equals ffmpeg's decode of the same elements.
TEST(Op1aParser, D10SoundIsFfmpegsDecodeOfTheAes3Elements) {
  for (int rate : {30, 40, 50}) {
    SCOPED_TRACE(rate);
    const fs::path path = vorlan::test::fixture(test::d10(rate));
    OpenedParser opened(path);
    Op1aFileInfo* info = new Op1aFileInfo();
    ASSERT_TRUE(info->open(path.wstring().c_str()));
    EXPECT_EQ(info->getCodec(), 10);
    EXPECT_EQ(info->getQuality(), rate == 30 ? 800 : rate == 40 ? 801 : 802);
    const int32_t frames = info->getDuration();
    info->release();
    std::string pictures, sound;
    for (int32_t f = 0; f < frames; ++f) {
      TRVSample* s = readFrame(*opened.parser, f, 3);
      ASSERT_NE(s, nullptr);
      pictures.append(static_cast<const char*>(s->getVideo()->getBuffer(0)), s->getVideo()->getSize(0));
      sound.append(static_cast<const char*>(s->getAudio()->getBuffer(0)), s->getAudio()->getSize(0));
      s->release();
    }
    EXPECT_TRUE(pictures == test::ffmpegOutput(path, {"-map", "0:v", "-c", "copy", "-f", "data"}));
    const std::string decoded = test::ffmpegOutput(path, {"-map", "0:a", "-f", "s16le"});
    EXPECT_EQ(sound.size(), decoded.size());
    EXPECT_TRUE(sound == decoded);
  }
}

// A D-10 file cut short after it was finished: its random index pack and
// footer are gone while its header still points at the footer. Every whole
// content package left reads as ffmpeg copies and decodes it from the whole
// file; the frame cut through and those after it fail their reads.
TEST(Op1aParser, D10FileCutShortReadsItsWholeContentPackages) {
  const fs::path source = vorlan::test::fixture(test::d10(50, 8));
  const std::string pictures = test::ffmpegOutput(source, {"-map", "0:v", "-c", "copy", "-f", "data"});
  const std::string decoded = test::ffmpegOutput(source, {"-map", "0:a", "-f", "s16le"});
  Op1aReader whole;
  ASSERT_TRUE(whole.open(source));
  ASSERT_EQ(whole.duration(), 8u);
  const auto unitEnd = [&](uint32_t row) { return static_cast<uint64_t>(whole.editUnitOffset(row)) + whole.editUnitByteCount(); };
  const struct {
    const char* name;
    uint64_t cut;
    int32_t wholeUnits;
  } cases[] = {{"inside frame 5", unitEnd(4) + whole.editUnitByteCount() / 2, 5},
               {"after frame 2", unitEnd(2), 3},
               {"before the footer", unitEnd(7), 8}};
  std::ifstream in(source, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  vorlan::test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path cut = dir / "cut.mxf";
    std::ofstream(cut, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(c.cut));
    OpenedParser opened(cut);
    std::string picture, sound;
    for (int32_t f = 0; f < 8; ++f) {
      TRVSample* s = nullptr;
      const bool read = opened.parser->read(f, &s, 3) == 0u;
      EXPECT_EQ(read, f < c.wholeUnits) << "frame " << f;
      if (read) {
        picture.append(static_cast<const char*>(s->getVideo()->getBuffer(0)), s->getVideo()->getSize(0));
        sound.append(static_cast<const char*>(s->getAudio()->getBuffer(0)), s->getAudio()->getSize(0));
      }
      if (s != nullptr) s->release();
    }
    const size_t pictureBytes = pictures.size() / 8 * static_cast<size_t>(c.wholeUnits);
    const size_t soundBytes = decoded.size() / 8 * static_cast<size_t>(c.wholeUnits);
    EXPECT_EQ(picture.size(), pictureBytes);
    EXPECT_TRUE(picture == pictures.substr(0, pictureBytes));
    EXPECT_EQ(sound.size(), soundBytes);
    EXPECT_TRUE(sound == decoded.substr(0, soundBytes));
  }
}

// The file with the channel valid flags of every AES3 element set to `flags`.
fs::path withAes3Flags(const fs::path& source, const fs::path& target, uint8_t flags) {
  std::ifstream in(source, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Op1aReader core;
  EXPECT_TRUE(core.open(source));
  for (uint32_t f = 0; f < core.duration(); ++f) {
    const auto key = static_cast<size_t>(core.soundElementOffset(f, 0));
    const auto length = static_cast<uint8_t>(bytes.at(key + 16));
    bytes.at(key + 17 + (length & 0x80 ? length & 0x7f : 0) + 3) = static_cast<char>(flags);
  }
  std::ofstream(target, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return target;
}

// D-10 elements read as the file's declared channels, sub-frame c as channel
// c: a channel its element does not flag valid is silence, never another
// sub-frame's samples, and sub-frames past the file's channels are left out
// however they are flagged. A stereo source in an eight-channel file, as
// ffmpeg makes them for IMX delivery, reads as ffmpeg decodes it: eight
// channels, six of them silent.
TEST(Op1aParser, D10ChannelsTheElementsDoNotFlagValidAreSilent) {
  const fs::path stereo = vorlan::test::fixture(test::d10(50));
  const fs::path eight = vorlan::test::fixture(test::d10(50, 3, 8));
  vorlan::test::TempDir dir;
  const struct {
    const char* name;
    const fs::path& source;
    int flags;  // written into every element; -1: as ffmpeg wrote them
    int channels;
  } cases[] = {{"stereo, all flagged", stereo, 0xff, 2},   {"stereo, three flagged", stereo, 0x07, 2},
               {"stereo, as written", stereo, -1, 2},      {"stereo, first flagged", stereo, 0x01, 2},
               {"stereo, second flagged", stereo, 0x02, 2}, {"stereo, none flagged", stereo, 0x00, 2},
               {"stereo, others flagged", stereo, 0x0c, 2}, {"eight of stereo, as written", eight, -1, 8},
               {"eight of stereo, all flagged", eight, 0xff, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected = test::ffmpegOutput(c.source, {"-map", "0:a", "-f", "s16le"});
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(expected.size() % (2 * c.channels), 0u);
    if (c.flags >= 0)
      for (size_t at = 0; at < expected.size(); at += 2)
        if (!(c.flags & (1 << (at / 2 % c.channels)))) expected[at] = expected[at + 1] = 0;
    const fs::path path = c.flags < 0 ? c.source : withAes3Flags(c.source, dir / "flags.mxf", static_cast<uint8_t>(c.flags));
    OpenedParser opened(path);
    std::string sound;
    bool read = true;
    for (int32_t f = 0; read && f < 3; ++f) {
      TRVSample* s = nullptr;
      read = opened.parser->read(f, &s, 3) == 0u;
      EXPECT_TRUE(read) << "frame " << f;
      if (read) sound.append(static_cast<const char*>(s->getAudio()->getBuffer(0)), s->getAudio()->getSize(0));
      if (s != nullptr) s->release();
    }
    if (!read) continue;
    EXPECT_EQ(sound.size(), expected.size());
    EXPECT_TRUE(sound == expected);
  }
}

// Tracks of 16 and of 24 bits per sample: read at the one width the file
// answers, the 16-bit track's bytes would be other samples, so the read fails.
TEST(Op1aParser, SoundTracksOfDifferentWidthsFailTheRead) {
  const fs::path path = vorlan::test::fixture(
      {"op1a_dnxhd_s16_s24.mxf",
       {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i", "sine=frequency=500:sample_rate=48000",
        "-f", "lavfi", "-i", "sine=frequency=750:sample_rate=48000", "-map", "0:v", "-map", "1:a", "-map", "2:a", "-t",
        "0.12", "-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-c:a:0", "pcm_s16le", "-c:a:1", "pcm_s24le",
        "-f", "mxf"}});
  OpenedParser opened(path);
  TRVSample* s = nullptr;
  EXPECT_NE(opened.parser->read(0, &s, 3), 0u);
  if (s != nullptr) s->release();
  // The picture alone is still read.
  EXPECT_EQ(opened.parser->read(0, &s, 1), 0u);
  if (s != nullptr) s->release();
}

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path writeBytes(const fs::path& path, const std::string& bytes, size_t length) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(length));
  return path;
}

// Every picture the parser reads, in frame order, up to the first that fails.
std::vector<std::string> picturesRead(const fs::path& path, int32_t frames) {
  std::vector<std::string> out;
  OpenedParser opened(path);
  for (int32_t f = 0; f < frames; ++f) {
    TRVSample* s = nullptr;
    if (opened.parser->read(f, &s, 1) != 0u) break;
    out.emplace_back(static_cast<const char*>(s->getVideo()->getBuffer(0)), s->getVideo()->getSize(0));
    s->release();
  }
  return out;
}

// A run-in (bytes before the header partition pack) moves the whole file,
// but partition offsets count from the pack: the file reads as without it.
TEST(Op1aParser, FilesWithARunInReadAsWithout) {
  const struct {
    const char* name;
    vorlan::test::FixtureRecipe recipe;
  } cases[] = {{"long GOP, index in the footer", test::xdcamLongGop(false)},
               {"constant size", test::dnxhdWithTracks({2})}};
  vorlan::test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = vorlan::test::fixture(c.recipe);
    const fs::path moved = writeBytes(dir / "run_in.mxf", std::string(300, '\0') + fileBytes(source), 300 + fs::file_size(source));
    Op1aReader plain;
    ASSERT_TRUE(plain.open(source));
    for (bool later : {false, true}) {
      SCOPED_TRACE(later ? "index when asked" : "index at the open");
      Op1aReader core;
      ASSERT_TRUE(core.open(moved, later));
      EXPECT_EQ(core.duration(), plain.duration());
      EXPECT_EQ(core.pictureOffset(1), plain.pictureOffset(1) + 300);
      EXPECT_EQ(core.isKeyFrame(1), plain.isKeyFrame(1));
    }
    const auto expected = picturesRead(source, static_cast<int32_t>(plain.duration()));
    EXPECT_EQ(expected.size(), plain.duration());
    EXPECT_TRUE(picturesRead(moved, static_cast<int32_t>(plain.duration())) == expected);
  }
}

// A file FFmpeg is still writing has an open header that names no footer
// and no random index pack; the index of what it has written so far lies in
// its body partitions. A finished file cut short names a footer it has lost.
// Both read the frames that the index left in them places, as ffmpeg reads
// them, and no further.
TEST(Op1aParser, FilesBeingWrittenOrCutShortReadWhatTheirBodyIndexesPlace) {
  const std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                                         "sine=sample_rate=48000", "-t", "24", "-c:v", "mpeg2video", "-b:v", "2M",
                                         "-g", "12", "-bf", "2", "-c:a", "pcm_s16le"};
  const fs::path finished = vorlan::test::fixture({"op1a_mpeg2_body_indexes.mxf", args});
  std::vector<std::string> piped = {"-v", "error", "-nostdin"};
  piped.insert(piped.end(), args.begin(), args.end());
  piped.insert(piped.end(), {"-f", "mxf", "pipe:1"});
  // Written to a pipe, the muxer never comes back to close its header.
  const auto written = vorlan::test::runProgram("/usr/bin/ffmpeg", piped);
  ASSERT_EQ(written.rawStatus, 0) << written.err;
  const auto packets = test::ffprobePackets(finished);
  std::vector<uint64_t> pictureAt;
  for (const Packet& p : packets)
    if (p.stream == 0) pictureAt.push_back(p.pos);
  ASSERT_EQ(pictureAt.size(), 600u);
  const auto all = picturesRead(finished, 600);
  ASSERT_EQ(all.size(), 600u);
  // The body partitions that carry the index of the essence before them.
  mxf::File file(finished);
  std::vector<uint64_t> indexed;
  for (const auto& p : mxf::readAllPartitions(file))
    if (p.pack.bodySid != 0 && p.pack.indexByteCount != 0) indexed.push_back(p.klv.keyOffset);
  ASSERT_GE(indexed.size(), 2u);
  const uint64_t footer = mxf::readAllPartitions(file).back().klv.keyOffset;
  auto framesBefore = [&](uint64_t at) {
    return static_cast<size_t>(std::lower_bound(pictureAt.begin(), pictureAt.end(), at) - pictureAt.begin());
  };
  const struct {
    const char* name;
    bool finishedFile;
    uint64_t cut;
    size_t frames;
  } cases[] = {
      {"being written, whole", false, written.out.size(), 600},
      {"being written, up to its footer", false, footer, framesBefore(indexed.back())},
      {"being written, inside its last body", false, (indexed.back() + footer) / 2, framesBefore(indexed.back())},
      {"being written, inside its last body partition's index", false, indexed.back() + 1024, framesBefore(indexed.front())},
      {"being written, inside its first body", false, (indexed.front() + indexed.back()) / 2, framesBefore(indexed.front())},
      {"finished, cut before its footer", true, footer, framesBefore(indexed.back())},
      {"finished, cut inside its footer's pack", true, footer + 100, framesBefore(indexed.back())},
      {"finished, cut inside its footer's index", true, footer + 1024, framesBefore(indexed.back())},
      {"finished, cut inside its first body", true, (indexed.front() + indexed.back()) / 2, framesBefore(indexed.front())},
  };
  const std::string finishedBytes = fileBytes(finished);
  ASSERT_EQ(finishedBytes.size(), written.out.size());
  vorlan::test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.frames, 0u);
    const fs::path path = writeBytes(dir / "growing.mxf", c.finishedFile ? finishedBytes : written.out, c.cut);
    const auto read = picturesRead(path, 600);
    EXPECT_EQ(read.size(), c.frames);
    for (size_t f = 0; f < std::min(read.size(), c.frames); ++f) EXPECT_TRUE(read[f] == all[f]) << "frame " << f;
    Op1aFileInfo* info = new Op1aFileInfo();
    EXPECT_TRUE(info->open(path.wstring().c_str()));
    // A closed header keeps its length; an open one counts the index's frames.
    EXPECT_EQ(info->getDuration(), c.finishedFile ? 600 : static_cast<int32_t>(c.frames));
    info->release();
  }
}


// An index that leaves edit units out (a segment whose key was damaged)
// keeps its frame numbers: row N of the index stays edit unit N, so what is
// read is the frame asked for or nothing; the frames past the hole are not
// taken for those the lost segment placed.
TEST(Op1aParser, IndexWithAHoleKeepsItsFrameNumbers) {
  const std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                                         "sine=sample_rate=48000", "-t", "24", "-c:v", "mpeg2video", "-b:v", "2M",
                                         "-g", "12", "-bf", "2", "-c:a", "pcm_s16le"};
  const fs::path source = vorlan::test::fixture({"op1a_mpeg2_body_indexes.mxf", args});
  const auto all = picturesRead(source, 600);
  ASSERT_EQ(all.size(), 600u);
  // Every index segment: where its key lies, and its first edit unit.
  struct Segment {
    uint64_t keyAt;
    int64_t start;
  };
  std::vector<Segment> segments;
  {
    mxf::File file(source);
    for (const auto& p : mxf::readAllPartitions(file)) {
      if (p.pack.indexByteCount == 0) continue;
      const auto layout = mxf::partitionLayout(file, p);
      uint64_t at = layout.indexOffset;
      for (const auto& seg : mxf::readIndexSegments(file, layout.indexOffset, p.pack.indexByteCount)) {
        file.seek(at);
        const mxf::KlvHeader k = mxf::readNextNonFillHeader(file);
        segments.push_back({k.keyOffset, seg.startPosition});
        at = k.endOffset();
      }
    }
  }
  ASSERT_GE(segments.size(), 2u);
  const Segment& hole = segments[1];
  ASSERT_GT(hole.start, 0);
  const std::string bytes = fileBytes(source);
  vorlan::test::TempDir dir;
  // The damaged key is still a key, of no index segment.
  std::string damaged = bytes;
  damaged[static_cast<size_t>(hole.keyAt) + 14] = '\x7f';
  const fs::path path = writeBytes(dir / "hole.mxf", damaged, damaged.size());
  OpenedParser opened(path);
  for (int32_t f = 0; f < 600; ++f) {
    TRVSample* s = nullptr;
    if (opened.parser->read(f, &s, 1) == 0u) {
      EXPECT_LT(f, hole.start) << "frame " << f << " read from another frame's place";
      EXPECT_TRUE(std::string(static_cast<const char*>(s->getVideo()->getBuffer(0)), s->getVideo()->getSize(0)) ==
                  all[static_cast<size_t>(f)])
          << "frame " << f;
      s->release();
    } else {
      EXPECT_GE(f, hole.start) << "frame " << f;
    }
  }
}

// A file whose index stops before its essence does (a file still being
// written, its index cut short): the content package of the last indexed
// frame is followed by packages no index row places. An element of that
// frame whose key is damaged is missing from it; the walk that looks for it
// stops at the next package, with or without system items, and the read of
// that frame fails rather than handing on the next frame's element.
TEST(Op1aParser, AnElementMissingFromTheLastIndexedFrameIsNotTakenFromTheNextPackage) {
  const fs::path source = vorlan::test::fixture(test::xdcamLongGop(false));
  const std::string original = fileBytes(source);
  const auto all = picturesRead(source, 1000);
  const uint32_t frames = static_cast<uint32_t>(all.size());
  ASSERT_GE(frames, 12u);
  const uint32_t indexed = frames - 5;
  const struct {
    const char* name;
    bool picture;
    bool systemItems;
  } cases[] = {
      {"picture, with system items", true, true},
      {"sound, with system items", false, true},
      {"picture, system items made fill", true, false},
      {"sound, system items made fill", false, false},
  };
  vorlan::test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = original;
    uint64_t entryCount = 0;
    std::vector<uint64_t> systemKeys;
    {
      mxf::File file(source);
      for (const auto& p : mxf::readAllPartitions(file)) {
        if (p.pack.indexByteCount == 0) continue;
        const auto layout = mxf::partitionLayout(file, p);
        for (const auto& seg : mxf::readIndexSegments(file, layout.indexOffset, p.pack.indexByteCount))
          if (seg.startPosition == 0 && seg.entries.size() == frames) entryCount = seg.entriesOffset - 8;
      }
      Op1aReader core;
      ASSERT_TRUE(core.open(source));
      ASSERT_TRUE(core.hasSystemItem());
      for (uint32_t r = 0; r < frames; ++r) {
        file.seek(static_cast<uint64_t>(core.editUnitOffset(r)));
        for (mxf::KlvHeader k = mxf::readKlvHeader(file); isSystemItemKey(k.key); k = mxf::readKlvHeader(file)) {
          systemKeys.push_back(k.keyOffset);
          mxf::skipKlvValue(file, k);
        }
      }
    }
    ASSERT_NE(entryCount, 0u);
    ASSERT_EQ(systemKeys.size(), 2 * frames);
    // The index's entry count cut to its first frames.
    bytes[entryCount + 2] = 0;
    bytes[entryCount + 3] = static_cast<char>(indexed);
    if (!c.systemItems)
      for (uint64_t at : systemKeys) bytes.replace(at, 16, reinterpret_cast<const char*>(mxf::kFillKey.bytes.data()), 16);
    int64_t key = -1;
    {
      const fs::path clean = writeBytes(dir / "clean.mxf", bytes, bytes.size());
      EXPECT_TRUE(picturesRead(clean, frames) == std::vector<std::string>(all.begin(), all.begin() + indexed));
      Op1aReader core;
      ASSERT_TRUE(core.open(clean));
      ASSERT_EQ(core.rowCount(), indexed);
      EXPECT_EQ(core.hasSystemItem(), c.systemItems);
      key = c.picture ? core.pictureOffset(indexed - 1) : core.soundElementOffset(indexed - 1, 0);
    }
    ASSERT_GT(key, 0);
    // Still an element key, of no track of the file.
    bytes[static_cast<size_t>(key) + 14] = '\x7f';
    const fs::path path = writeBytes(dir / "damaged.mxf", bytes, bytes.size());
    for (bool later : {false, true}) {
      SCOPED_TRACE(later ? "index when asked" : "index at the open");
      Op1aReader core;
      ASSERT_TRUE(core.open(path, later));
      std::vector<uint8_t> out;
      EXPECT_FALSE(c.picture ? core.readPicture(indexed - 1, out) : core.readSound(indexed - 1, 0, out));
      EXPECT_EQ(c.picture ? core.pictureOffset(indexed - 1) : core.soundElementOffset(indexed - 1, 0), -1);
      ASSERT_TRUE(core.readPicture(indexed - 2, out));
      EXPECT_TRUE(std::string(out.begin(), out.end()) == all[indexed - 2]);
      EXPECT_TRUE(core.readSound(indexed - 2, 0, out));
    }
    OpenedParser opened(path);
    for (int32_t f : {0, static_cast<int32_t>(indexed) - 2}) {
      TRVSample* s = readFrame(*opened.parser, f, 3);
      ASSERT_NE(s, nullptr);
      EXPECT_TRUE(std::string(static_cast<const char*>(s->getVideo()->getBuffer(0)), s->getVideo()->getSize(0)) ==
                  all[static_cast<size_t>(f)])
          << "frame " << f;
      s->release();
    }
    TRVSample* s = nullptr;
    EXPECT_EQ(opened.parser->read(indexed - 1, &s, 3), kStatusReadError);
    trv::safeRelease(&s);
  }
}

// A slice offset that places an element past its content package (a
// damaged index entry) may land on the next frame's element of the track:
// the place is not taken, and the element is found inside its own package.
TEST(Op1aParser, ASliceOffsetPastItsContentPackageIsNotTaken) {
  const fs::path source = vorlan::test::fixture(test::xdcamLongGop(false));
  std::string bytes = fileBytes(source);
  Op1aReader clean;
  ASSERT_TRUE(clean.open(source));
  const uint32_t frames = clean.rowCount();
  ASSERT_GE(frames, 12u);
  mxf::IndexTableSegment segment;
  {
    mxf::File file(source);
    for (const auto& p : mxf::readAllPartitions(file)) {
      if (p.pack.indexByteCount == 0) continue;
      const auto layout = mxf::partitionLayout(file, p);
      for (auto& seg : mxf::readIndexSegments(file, layout.indexOffset, p.pack.indexByteCount))
        if (seg.startPosition == 0 && seg.entries.size() == frames) segment = std::move(seg);
    }
  }
  ASSERT_EQ(segment.entries.size(), frames);
  ASSERT_GE(segment.sliceCount, 1);
  vorlan::test::TempDir dir;
  for (uint32_t row : {0u, 1u, frames / 2, frames - 2}) {
    SCOPED_TRACE("frame " + std::to_string(row));
    std::string damaged = bytes;
    // The first slice offset of the row's entry made to place the next
    // frame's element of the same track.
    const size_t at = static_cast<size_t>(segment.entriesOffset) + row * size_t{segment.entryLength} + 11;
    uint32_t offset = 0;
    for (int i = 0; i < 4; ++i) offset = offset << 8 | static_cast<uint8_t>(damaged[at + i]);
    ASSERT_EQ(offset, segment.sliceOffsets[row * size_t{segment.sliceCount}]);
    offset = segment.sliceOffsets[(row + 1) * size_t{segment.sliceCount}] +
             static_cast<uint32_t>(clean.editUnitOffset(row + 1) - clean.editUnitOffset(row));
    for (int i = 0; i < 4; ++i) damaged[at + i] = static_cast<char>(offset >> (24 - 8 * i));
    const fs::path path = writeBytes(dir / "slice.mxf", damaged, damaged.size());
    Op1aReader core;
    ASSERT_TRUE(core.open(path));
    EXPECT_EQ(core.soundElementOffset(row, 0), clean.soundElementOffset(row, 0));
    std::vector<uint8_t> expected, read;
    ASSERT_TRUE(clean.readSound(row, 0, expected));
    ASSERT_TRUE(core.readSound(row, 0, read));
    EXPECT_TRUE(read == expected);
  }
}

}  // namespace
}  // namespace vorlan::op1a
