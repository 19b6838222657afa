// The OP1a metadata editor on FFmpeg's OP1a files: each change reads back in
// ffprobe and MediaInfo, only bytes of the header metadata change, and an
// edit that does not fit, or a file the editor cannot change, leaves the file
// byte for byte as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "edit_check.h"
#include "ffmpeg_media.h"
#include "mini_op1a.h"
#include "op1a_file_info.h"
#include "op1a_metadata_editor.h"
#include "op1a_reader.h"
#include "trv/glue/lib_info.h"
#include "trv/property_payloads.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mxf/in_place_header.h"
#include "vorlan/mxf/index_table.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/mxf/partition.h"
#include "vorlan/testsupport/file_size_limit.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "writer_driver.h"
#include "trv/identifiers.h"

namespace vorlan::op1aedit::test {
namespace {

namespace prop = trv::prop;

fs::path twoStereoTracks() { return vorlan::test::fixture(op1a::test::dnxhdWithTracks({2, 2})); }

std::string probeStreams(const fs::path& file) {
  return vorlan::test::ffprobe(file, {"-v", "error", "-show_streams", "-show_format"});
}

void expectOnlyHeaderChanged(const std::vector<uint8_t>& before, const fs::path& file) {
  const auto [start, end] = headerRegion(file);
  for (uint64_t at : changedOffsets(before, fileBytes(file))) {
    ASSERT_GE(at, start);
    ASSERT_LT(at, end);
  }
}

struct EditCase {
  const char* name;
  std::function<void(TRVFilter&)> records;
  std::vector<std::string> probeLines;  // lines ffprobe prints afterwards
  std::vector<std::string> mediainfoText;  // text MediaInfo's JSON holds afterwards
};

TEST(Op1aMetadataEditor, EachEditReadsBackAndChangesOnlyHeaderMetadata) {
  const EditCase cases[] = {
      {"colour labels", [](TRVFilter& f) { send(f, prop::ColorDescription{kPropColorDescription, 1, 4, 3, 3}); },
       {"color_primaries=bt709", "color_transfer=bt709", "color_space=bt709"},
       {"\"colour_primaries\": \"BT.709\"", "\"transfer_characteristics\": \"BT.709\""}},
      {"aspect ratio", [](TRVFilter& f) { send(f, prop::AspectRatio{kPropAspectRatio, 4, 3}); },
       {"display_aspect_ratio=4:3"}, {"\"DisplayAspectRatio\": \"1.333\""}},
      {"afd", [](TRVFilter& f) { send(f, prop::Afd{kPropAfd, 10}); }, {}, {"\"ActiveFormatDescription\": \"10\""}},
      {"full range", [](TRVFilter& f) { send(f, prop::ColorRange{kPropColorRange, 1}); }, {"color_range=pc"},
       {"\"colour_range\": \"Full\""}},
      {"separate fields", [](TRVFilter& f) { send(f, prop::FieldLayout{kPropFieldLayout, 1}); },
       {}, {"\"ScanType\": \"Interlaced\""}},
      {"track name", [](TRVFilter& f) { send(f, prop::AudioTrackName{kPropAudioTrackName, 1, "Commentary"}); },
       {"TAG:track_name=Commentary"}, {"Commentary"}},
  };
  vorlan::test::TempDir dir;
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = copyInto(twoStereoTracks(), dir.path(), std::string(c.name) + ".mxf");
    const std::vector<uint8_t> before = fileBytes(file);
    const EditResult r = runEdit(file, c.records);
    ASSERT_EQ(r.open, kStatusOk);
    EXPECT_EQ(r.check, kStatusOk);
    EXPECT_EQ(r.first, kStatusOk);
    expectOnlyHeaderChanged(before, file);
    EXPECT_NE(fileBytes(file), before);
    const std::string probe = probeStreams(file);
    for (const std::string& line : c.probeLines) EXPECT_NE(probe.find(line + "\n"), std::string::npos) << line;
    const std::string info = mediainfo(file);
    for (const std::string& text : c.mediainfoText) EXPECT_NE(info.find(text), std::string::npos) << text;
  }
}

// A file whose footer repeats the header metadata: the copy takes the edit
// too, and nothing but the two copies changes.
TEST(Op1aMetadataEditor, AHeaderCopyInTheFooterTakesTheEdit) {
  op1a::test::MiniOp1a o;
  o.packageReferences = true;
  o.repeatHeaderInFooter = true;
  o.headerFill = 2048;
  vorlan::test::TempDir dir;
  const fs::path file = dir / "copies.mxf";
  const auto built = op1a::test::buildMiniOp1a(o);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(built.data()), std::streamsize(built.size()));
  const auto [start, end] = headerRegion(file);
  // The footer's copy: the same bytes again behind the footer pack.
  const std::vector<uint8_t> region(built.begin() + long(start), built.begin() + long(end));
  const auto copyAt = std::search(built.begin() + long(end), built.end(), region.begin(), region.end()) - built.begin();
  ASSERT_LT(size_t(copyAt), built.size());
  const std::string name = "Commentary";
  std::vector<uint8_t> utf16;
  for (char ch : name) utf16.insert(utf16.end(), {0, uint8_t(ch)});
  auto count = [&](const std::vector<uint8_t>& bytes) {
    int n = 0;
    for (auto it = bytes.begin(); (it = std::search(it, bytes.end(), utf16.begin(), utf16.end())) != bytes.end(); ++it) ++n;
    return n;
  };
  ASSERT_EQ(count(built), 0);
  const EditResult r = runEdit(file, [&](TRVFilter& f) { send(f, prop::AudioTrackName{kPropAudioTrackName, 0, name.c_str()}); });
  ASSERT_EQ(r.check, kStatusOk);
  ASSERT_EQ(r.first, kStatusOk);
  const auto after = fileBytes(file);
  ASSERT_EQ(after.size(), built.size());
  const int inHeader = count({after.begin() + long(start), after.begin() + long(end)});
  EXPECT_GE(inHeader, 1);
  EXPECT_EQ(count(after), 2 * inHeader);
  EXPECT_TRUE(std::equal(after.begin() + long(start), after.begin() + long(end), after.begin() + copyAt));
  for (uint64_t at : changedOffsets(built, after))
    ASSERT_TRUE((at >= start && at < end) || (at >= uint64_t(copyAt) && at < uint64_t(copyAt) + (end - start))) << at;
  EXPECT_NE(probeStreams(file).find("TAG:track_name=Commentary\n"), std::string::npos);

  // A footer copy that says other things (here: durations the header does
  // not know) is not the header's to overwrite: it stays as it was.
  o.durationUnknown = true;
  const auto unknown = op1a::test::buildMiniOp1a(o);
  ASSERT_EQ(unknown.size(), built.size());
  std::vector<uint8_t> mixed = unknown;
  std::copy(built.begin() + copyAt, built.begin() + copyAt + long(end - start), mixed.begin() + copyAt);
  ASSERT_NE(std::vector<uint8_t>(mixed.begin() + long(start), mixed.begin() + long(end)),
            std::vector<uint8_t>(mixed.begin() + copyAt, mixed.begin() + copyAt + long(end - start)));
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(mixed.data()), std::streamsize(mixed.size()));
  const EditResult r2 = runEdit(file, [&](TRVFilter& f) { send(f, prop::AudioTrackName{kPropAudioTrackName, 0, name.c_str()}); });
  ASSERT_EQ(r2.first, kStatusOk);
  const auto after2 = fileBytes(file);
  EXPECT_GE(count({after2.begin() + long(start), after2.begin() + long(end)}), 1);
  for (uint64_t at : changedOffsets(mixed, after2)) ASSERT_TRUE(at >= start && at < end) << at;
}

TEST(Op1aMetadataEditor, DescriptorItemsTakeThePartsValues) {
  vorlan::test::TempDir dir;
  const fs::path file = copyInto(twoStereoTracks(), dir.path(), "items.mxf");
  const EditResult r = runEdit(file, [](TRVFilter& f) {
    send(f, prop::Afd{kPropAfd, 10});
    send(f, prop::ColorRange{kPropColorRange, 0});
    send(f, prop::FieldLayout{kPropFieldLayout, 1});
    send(f, prop::ColorDescription{kPropColorDescription, 1, 1, 0, -1});
  });
  ASSERT_EQ(r.first, kStatusOk);
  mxf::InPlaceHeader header(file);
  const auto pictures = header.metadata().all("CDCIDescriptor");
  ASSERT_EQ(pictures.size(), 1u);
  const mxf::MetadataSet& d = *pictures[0];
  EXPECT_EQ(d.getUInt("ActiveFormatDescriptor"), 0x54u);
  EXPECT_EQ(d.getUInt("ComponentDepth"), 8u);
  EXPECT_EQ(d.getUInt("ColorRange"), 225u);
  EXPECT_EQ(d.getUInt("BlackRefLevel"), 16u);
  EXPECT_EQ(d.getUInt("WhiteRefLevel"), 235u);
  EXPECT_EQ(d.getUInt("FrameLayout"), 1u);
  EXPECT_EQ(d.getUInt("FieldDominance"), 1u);
  for (const char* h : {"StoredHeight", "SampledHeight", "DisplayHeight"}) EXPECT_EQ(d.getUInt(h), 540u) << h;
  // Primaries 1 has no label in the table: an all-zero label; -1 removes.
  EXPECT_EQ(d.getUL("ColorPrimaries"), mxf::UL{});
  EXPECT_FALSE(d.has("CodingEquations"));
}

TEST(Op1aMetadataEditor, AnEditThatChangesNothingLeavesTheFileIdentical) {
  vorlan::test::TempDir dir;
  const fs::path file = copyInto(twoStereoTracks(), dir.path(), "same.mxf");
  const std::vector<uint8_t> before = fileBytes(file);
  const EditResult r = runEdit(file, [](TRVFilter& f) {
    send(f, prop::AudioTrackName{kPropAudioTrackName, 9, "outside the tracks"});
    send(f, prop::TrackOrder{kPropTrackOrder, 1, 1});
  });
  EXPECT_EQ(r.first, kStatusOk);
  EXPECT_EQ(fileBytes(file), before);
}

// The header metadata's size with a track name of n characters (and an AFD).
// Extra items an edit adds: bit 1 an AFD, bit 2 colour primaries, bit 4 a
// field dominance.
uint64_t sizeWith(const fs::path& file, size_t n, int extras) {
  mxf::InPlaceHeader header(file);
  // The first sound track of the material package and of the file package.
  for (const char* kind : {"MaterialPackage", "SourcePackage"})
    for (mxf::MetadataSet* p : header.metadata().all(kind)) {
      if (std::string(kind) == "SourcePackage" && !p->has("EssenceDescription")) continue;
      for (mxf::MetadataSet* t : p->getRefArray("PackageTracks")) {
        const mxf::MetadataSet* segment = t->has("TrackSegment") ? t->getRef("TrackSegment") : nullptr;
        if (segment && segment->has("ComponentDataDefinition") &&
            op1a::isSoundDataDef(segment->getUL("ComponentDataDefinition"))) {
          t->setString("TrackName", std::u16string(n, u'x'));
          break;
        }
      }
    }
  mxf::MetadataSet& d = *header.metadata().all("CDCIDescriptor")[0];
  if (extras & 1) d.setUInt("ActiveFormatDescriptor", 0x54);
  if (extras & 2) d.setUL("ColorPrimaries", mxf::UL{});
  if (extras & 4) {
    d.setUInt("FrameLayout", 1);
    d.setUInt("FieldDominance", 2);
    for (const char* h : {"StoredHeight", "SampledHeight", "DisplayHeight"}) d.setUInt(h, 540);
  }
  return header.end() - header.start() - header.bytes().size();
}

TEST(Op1aMetadataEditor, HeaderMetadataThatDoesNotFitIsRefusedBeforeAnyByteChanges) {
  vorlan::test::TempDir dir;
  const fs::path source = copyInto(twoStereoTracks(), dir.path(), "source.mxf");
  // Names that leave a gap of exactly 0, 10 and 20 bytes: the first and the
  // last fit (no fill, a fill with a 4-byte length), 10 bytes cannot take a
  // fill item and is refused although the header got smaller than its room.
  struct Gap {
    int64_t gap;
    TRVStatus expected;
  };
  for (const Gap g : {Gap{0, kStatusOk}, Gap{10, kStatusNotEnoughSpace}, Gap{20, kStatusOk},
                      Gap{-1000, kStatusNotEnoughSpace}}) {
    SCOPED_TRACE(g.gap);
    bool found = false;
    size_t name = 0;
    int extras = 0;
    for (size_t n = 0; n < 2000 && !found && g.gap >= 0; ++n)
      for (int e = 0; e < 8 && !found; ++e)
        if (int64_t(sizeWith(source, n, e)) == g.gap) {
          found = true;
          name = n;
          extras = e;
        }
    if (g.gap < 0) {
      found = true;
      name = 4000;  // far more than the file's room
    }
    ASSERT_TRUE(found);
    const fs::path file = copyInto(source, dir.path(), "gap.mxf");
    const std::vector<uint8_t> before = fileBytes(file);
    const std::string text(name, 'x');
    const EditResult r = runEdit(file, [&](TRVFilter& f) {
      // The first sound track of the material package.
      send(f, prop::AudioTrackName{kPropAudioTrackName, 0, text.c_str()});
      if (extras & 1) send(f, prop::Afd{kPropAfd, 10});
      send(f, prop::ColorDescription{kPropColorDescription, 1, extras & 2 ? 1 : 0, 0, 0});
      if (extras & 4) send(f, prop::FieldLayout{kPropFieldLayout, 6});
    });
    EXPECT_EQ(r.check, g.expected);
    EXPECT_EQ(r.first, g.expected);
    if (g.expected != kStatusOk) {
      EXPECT_EQ(fileBytes(file), before);
      continue;
    }
    expectOnlyHeaderChanged(before, file);
    EXPECT_EQ(vorlan::test::ffprobe(file, {"-v", "error", "-show_entries", "stream=index"}).empty(), false);
    mxf::InPlaceHeader again(file);
    EXPECT_EQ(again.end() - again.start() - again.bytes().size(), uint64_t(g.gap));
  }
}

// A name of 32768 UTF-16 units or more fits no item of a local set: the whole
// edit is refused, the other edits beside it unwritten too.
TEST(Op1aMetadataEditor, ANameNoItemCanHoldRefusesTheWholeEdit) {
  vorlan::test::TempDir dir;
  struct Case {
    int32_t track;
    size_t length;
    const char* unit;  // UTF-8 of one character of the name
  };
  for (const Case c : {Case{0, 32768, "x"}, Case{1, 40000, "x"}, Case{0, 32768, "\xe5\x90\x8d"}}) {
    SCOPED_TRACE(std::to_string(c.track) + " " + std::to_string(c.length));
    const fs::path file = copyInto(twoStereoTracks(), dir.path(), "long.mxf");
    const std::vector<uint8_t> before = fileBytes(file);
    std::string name;
    for (size_t i = 0; i < c.length; ++i) name += c.unit;
    const EditResult r = runEdit(file, [&](TRVFilter& f) {
      send(f, prop::Afd{kPropAfd, 10});
      send(f, prop::AudioTrackName{kPropAudioTrackName, c.track, name.c_str()});
      send(f, prop::AspectRatio{kPropAspectRatio, 4, 3});
    });
    ASSERT_EQ(r.open, kStatusOk);
    EXPECT_EQ(r.check, kStatusWrongData);
    EXPECT_EQ(r.first, kStatusWrongData);
    EXPECT_TRUE(fileBytes(file) == before);
  }
}

TEST(Op1aMetadataEditor, FilesItCannotChangeAreRefusedUntouched) {
  vorlan::test::TempDir dir;
  const fs::path wav = copyInto(vorlan::test::fixture(vorlan::test::recipes::wav()), dir.path(), "a.wav");
  const fs::path cut = dir / "cut.mxf";
  {
    std::vector<uint8_t> bytes = fileBytes(twoStereoTracks());
    bytes.resize(3000);  // inside the header metadata
    std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  for (const fs::path& file : {wav, cut}) {
    const std::vector<uint8_t> before = fileBytes(file);
    TRVFilter* editor = nullptr;
    EXPECT_EQ(trv::createOpenedObject<Op1aMetadataEditor>(&editor, file.wstring().c_str(),
                                                          [](Op1aMetadataEditor& e, const wchar_t* p) { return e.open(p); }),
              kStatusUnsupportedFile);
    EXPECT_EQ(editor, nullptr);
    EXPECT_EQ(fileBytes(file), before);
  }
}

// Paths reach the file system as UTF-8, whatever the process's locale.
TEST(Op1aMetadataEditor, FilesWhoseNamesAreNotAsciiOpen) {
  vorlan::test::TempDir dir;
  const fs::path file = copyInto(twoStereoTracks(), dir.path(), "Ночь é.mxf");
  TRVFilter* editor = nullptr;
  EXPECT_EQ(trv::createOpenedObject<Op1aMetadataEditor>(&editor, vorlan::fromUtf8(file.string()).c_str(),
                                                        [](Op1aMetadataEditor& e, const wchar_t* p) { return e.open(p); }),
            kStatusOk);
  if (editor) editor->release();
}

}  // namespace
}  // namespace vorlan::op1aedit::test

namespace vorlan::op1aedit::test {
namespace {

struct LabelCase {
  const char* name;
  std::vector<int> channels;  // of the fixture's tracks
  int32_t track;
  std::vector<int32_t> codes;
  const char* group;           // the soundfield group's tag, or "" for none
  const char* layout;          // MediaInfo's ChannelLayout of that track
};

// A ProRes file of our writer (which leaves room behind its header
// metadata) with unlabelled PCM tracks of the given channel counts.
fs::path writerFile(const fs::path& out, const std::vector<int>& channels) {
  op1a::test::WriterJob job;
  job.codec = kCodecProRes;
  job.quality = 3;
  job.width = 320;
  job.height = 180;
  job.writerKind = kWrapperMxfOp1a;
  job.frames = op1a::test::framesFromFolder(vorlan::test::fixtureSequence(
      {"edit_hq_%04d.prores", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-frames:v", "3", "-c:v",
                               "prores_ks", "-profile:v", "3", "-f", "image2"}}));
  int total = 0;
  for (int c : channels) {
    job.audio.push_back({c, 24, 0, {}, ""});
    total += c;
  }
  job.pcm = op1a::test::testPcm(3 * 1920, total, 24);
  if (op1a::test::runWriter(job, out).endStatus != 0) throw std::runtime_error("the writer failed");
  return out;
}

TEST(Op1aMetadataEditor, LabelsThatDoNotFitFfmpegsRoomAreRefused) {
  vorlan::test::TempDir dir;
  const fs::path file = copyInto(twoStereoTracks(), dir.path(), "labels.mxf");
  const std::vector<uint8_t> before = fileBytes(file);
  const EditResult r = runEdit(file, [](TRVFilter& f) {
    prop::AudioLabels l;
    l.track = 0;
    l.count = 2;
    l.labels[0] = 1;
    l.labels[1] = 2;
    send(f, l);
  });
  EXPECT_EQ(r.check, kStatusNotEnoughSpace);
  EXPECT_EQ(r.first, kStatusNotEnoughSpace);
  EXPECT_EQ(fileBytes(file), before);
}

TEST(Op1aMetadataEditor, ChannelLabelsAreWrittenAndReadBack) {
  const LabelCase cases[] = {
      {"stereo", {2, 2}, 1, {1, 2}, "sgST", "L R"},
      {"5.1", {6}, 0, {1, 3, 2, 5, 6, 4}, "sg51", "L C R Ls Rs LFE"},
      {"no group", {6}, 0, {1, 2, 3, 4, 5, 6}, "", "L R C LFE Ls Rs"},
  };
  vorlan::test::TempDir dir;
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = writerFile(dir / (std::string(c.name) + ".mxf"), c.channels);
    const std::vector<uint8_t> before = fileBytes(file);
    auto labels = [&](TRVFilter& f) {
      prop::AudioLabels l;
      l.track = c.track;
      l.count = int32_t(c.codes.size());
      std::copy(c.codes.begin(), c.codes.end(), l.labels);
      send(f, l);
      send(f, prop::AudioLanguage{kPropAudioLanguage, c.track, "fr", 0});
    };
    const EditResult r = runEdit(file, labels);
    EXPECT_EQ(r.check, kStatusOk);
    ASSERT_EQ(r.first, kStatusOk);
    expectOnlyHeaderChanged(before, file);

    auto* info = new op1a::Op1aFileInfo();
    ASSERT_TRUE(info->open(file.wstring().c_str()));
    int32_t base = 0;
    for (int32_t t = 0; t < c.track; ++t) base += info->getChannelsInTrack(t);
    for (size_t i = 0; i < c.codes.size(); ++i) EXPECT_EQ(info->getChannelType(base + int32_t(i)), c.codes[i]) << i;
    ASSERT_NE(info->getStreamName(2, c.track), nullptr);
    EXPECT_EQ(std::string(info->getStreamName(2, c.track)), "fr");
    info->release();
    {
      mxf::InPlaceHeader header(file);
      const auto groups = header.metadata().all("SoundfieldGroupLabelSubDescriptor");
      ASSERT_EQ(groups.size(), std::string(c.group).empty() ? 0u : 1u);
      if (!groups.empty()) EXPECT_EQ(toUtf8(groups[0]->getString("MCATagSymbol")), c.group);
      EXPECT_EQ(header.metadata().all("AudioChannelLabelSubDescriptor").size(), c.codes.size());
    }
    EXPECT_NE(mediainfo(file).find(std::string("\"ChannelLayout\": \"") + c.layout + "\""), std::string::npos);

    // The same request again matches the file: nothing changes.
    const std::vector<uint8_t> labelled = fileBytes(file);
    ASSERT_EQ(runEdit(file, labels).first, kStatusOk);
    EXPECT_EQ(fileBytes(file), labelled);
  }
}

}  // namespace
}  // namespace vorlan::op1aedit::test

namespace vorlan::op1aedit::test {
namespace {

std::string streamMd5(const fs::path& file, const std::string& map, const std::vector<std::string>& before = {}) {
  std::vector<std::string> args = {"-v", "error"};
  args.insert(args.end(), before.begin(), before.end());
  args.insert(args.end(), {"-i", file.string(), "-map", map, "-c", "copy", "-f", "md5", "-"});
  return vorlan::test::runProgram("/usr/bin/ffmpeg", args).out;
}

void sendOrder(TRVFilter& f, const std::vector<int32_t>& order) {
  for (size_t k = 0; k < order.size(); ++k) send(f, prop::TrackOrder{kPropTrackOrder, int32_t(k), order[k]});
}

TEST(Op1aMetadataEditor, SoundTracksTakeTheirNewOrder) {
  const struct {
    std::vector<int> channels;
    std::vector<int32_t> order;
    int layout;  // 0 DNxHD at 25, 1 DNxHD at 29.97, 2 long GOP at 29.97
  } cases[] = {{{2, 2, 2}, {2, 0, 1}, 0}, {{2, 4}, {1, 0}, 0}, {{1, 6, 2}, {1, 2, 0}, 0},
               {{1, 2, 4}, {2, 0, 1}, 1}, {{1, 2}, {1, 0}, 2},    {{2, 1, 2}, {1, 2, 0}, 2}};
  vorlan::test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.layout) + " " + std::to_string(c.channels.size() * 10 + c.channels[1]));
    const auto recipe = c.layout == 0 ? op1a::test::dnxhdWithTracks(c.channels) : op1a::test::ntscWithTracks(c.layout == 2, c.channels);
    const fs::path file = copyInto(vorlan::test::fixture(recipe), dir.path(), "r.mxf");
    const size_t n = c.order.size();
    std::vector<std::string> sound, seek;
    for (size_t k = 0; k < n; ++k) {
      sound.push_back(streamMd5(file, "0:a:" + std::to_string(k)));
      seek.push_back(streamMd5(file, "0:a:" + std::to_string(k), {"-ss", "0.08"}));
    }
    const std::string video = streamMd5(file, "0:v");
    const auto before = fileBytes(file);
    // Frame 1 of each track as our reader reads it.
    std::vector<std::vector<uint8_t>> frame1(n);
    {
      op1a::Op1aReader core;
      ASSERT_TRUE(core.open(file));
      for (size_t k = 0; k < n; ++k) ASSERT_TRUE(core.readSound(1, uint32_t(k), frame1[k]));
    }
    const EditResult r = runEdit(file, [&](TRVFilter& f) { sendOrder(f, c.order); });
    ASSERT_EQ(r.check, kStatusOk);
    ASSERT_EQ(r.first, kStatusOk);
    EXPECT_EQ(fileBytes(file).size(), before.size());
    for (size_t k = 0; k < n; ++k) {
      const std::string moved = "0:a:" + std::to_string(c.order[k]);
      EXPECT_EQ(streamMd5(file, moved), sound[k]) << k;
      EXPECT_EQ(streamMd5(file, moved, {"-ss", "0.08"}), seek[k]) << k;
    }
    EXPECT_EQ(streamMd5(file, "0:v"), video);
    EXPECT_EQ(
        vorlan::test::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", file.string(), "-f", "null", "-"})
            .err,
        "");
    // Our reader reads the tracks in their new order too.
    auto* info = new op1a::Op1aFileInfo();
    ASSERT_TRUE(info->open(file.wstring().c_str()));
    for (size_t k = 0; k < n; ++k) EXPECT_EQ(info->getChannelsInTrack(c.order[k]), c.channels[k]) << k;
    info->release();
    op1a::Op1aReader core;
    ASSERT_TRUE(core.open(file));
    std::vector<uint8_t> pcm;
    for (size_t k = 0; k < n; ++k) {
      ASSERT_TRUE(core.readSound(1, uint32_t(c.order[k]), pcm)) << k;
      EXPECT_EQ(pcm.size(), size_t(c.layout == 0 ? 1920 : 1601) * 3 * size_t(c.channels[k])) << k;
      EXPECT_EQ(pcm, frame1[k]) << k;
    }
  }
}

// Where each sound element (in file order) and the data element of frame f
// begin, from the start of the content package, found by walking it.
std::vector<uint32_t> walkedElements(const std::vector<uint8_t>& bytes, uint64_t unit, size_t count) {
  std::vector<uint32_t> at;
  for (uint64_t p = unit; at.size() < count && p + 17 < bytes.size();) {
    const mxf::BerLength ber = mxf::decodeBer(bytes.data() + p + 16, bytes.size() - p - 16);
    if (bytes[p + 12] == 0x16 || bytes[p + 12] == 0x17) at.push_back(uint32_t(p - unit));
    p += 16 + ber.size + ber.value;
  }
  return at;
}

// No writer we can run slices its index at a sound element after the first
// (ours and FFmpeg's begin one slice at the first sound element): hand-built
// files whose slices begin at sound elements, one element a slice or a
// slice holding several (and the data element behind them), track 0 of
// 1,601 or 1,602 samples by turns where frames differ. Every copy of the
// index then points each delta entry, counted from its slice in each frame,
// at the element it names; FFmpeg and our reader find the tracks where they
// now are. An order that would give one delta entry a different value in
// each frame (the track whose size varies moved in front of the data
// element in its slice) is refused and the file left as it was.
TEST(Op1aMetadataEditor, SoundTracksTakeTheirNewOrderInSlicedIndexes) {
  const struct {
    const char* name;
    std::vector<int> channels;
    std::vector<uint8_t> slices;
    std::vector<int32_t> order;
    bool framesDiffer, data;
    TRVStatus expected;
  } cases[] = {
      {"an element a slice", {1, 2}, {1, 2}, {1, 0}, true, false, kStatusOk},
      {"a slice at the second element holds the third", {1, 2, 1}, {1, 2, 2}, {2, 0, 1}, true, false, kStatusOk},
      {"and the data element", {2, 1, 3}, {1, 2, 2}, {1, 2, 0}, false, true, kStatusOk},
      {"a slice holds two, the third a slice of its own with the data", {2, 3, 1}, {1, 1, 2}, {2, 0, 1}, false, true,
       kStatusOk},
      {"three slices and the data", {3, 1, 2}, {1, 2, 3}, {1, 2, 0}, true, true, kStatusOk},
      {"the varying track before the data", {3, 1, 2}, {1, 2, 3}, {2, 1, 0}, true, true, kStatusNotSupportedByWrapping},
  };
  vorlan::test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    op1a::test::MiniOp1a o;
    o.frames = 6;
    o.soundChannels = c.channels;
    o.soundSlices = c.slices;
    o.packageReferences = true;  // FFmpeg follows them
    if (c.framesDiffer)
      for (uint32_t samples : {1602u, 1601u}) {
        std::vector<uint8_t> pcm(size_t(samples) * 3 * size_t(c.channels[0]));
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 5 + samples);
        o.soundFrames.push_back(pcm);
      }
    if (c.data) {
      o.ancTrack = true;
      // One 436 packet: line 9, DID 0x61, SDID 0x01, three user data words.
      o.ancElement = {0x00, 0x01, 0x00, 0x09, 0x02, 0x04, 0x00, 0x06, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01,
                      0x61, 0x01, 0x03, 0xaa, 0xbb, 0xcc, 0x00, 0x00};
    }
    const fs::path file = dir / "sliced.mxf";
    {
      const auto bytes = op1a::test::buildMiniOp1a(o);
      std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const size_t n = c.order.size();
    std::vector<std::string> sound;
    for (size_t k = 0; k < n; ++k) sound.push_back(streamMd5(file, "0:a:" + std::to_string(k)));
    const std::string video = streamMd5(file, "0:v");
    std::vector<std::vector<std::vector<uint8_t>>> frames(n, std::vector<std::vector<uint8_t>>(6));
    std::vector<std::vector<uint8_t>> data(6);
    {
      op1a::Op1aReader core;
      ASSERT_TRUE(core.open(file));
      for (size_t k = 0; k < n; ++k)
        for (uint32_t f = 0; f < 6; ++f) ASSERT_TRUE(core.readSound(f, uint32_t(k), frames[k][f]));
      for (uint32_t f = 0; f < 6 && c.data; ++f) ASSERT_TRUE(core.readData(f, data[f]));
    }
    const auto before = fileBytes(file);
    const EditResult r = runEdit(file, [&](TRVFilter& f) { sendOrder(f, c.order); });
    ASSERT_EQ(r.check, c.expected);
    if (c.expected != kStatusOk) {
      EXPECT_EQ(fileBytes(file), before);
      continue;
    }
    ASSERT_EQ(r.first, kStatusOk);
    EXPECT_EQ(fileBytes(file).size(), before.size());
    for (size_t k = 0; k < n; ++k) {
      EXPECT_EQ(streamMd5(file, "0:a:" + std::to_string(c.order[k])), sound[k]) << k;
      EXPECT_NE(sound[k].find("MD5="), std::string::npos);
    }
    EXPECT_EQ(streamMd5(file, "0:v"), video);
    // The pictures are no real DNxHD (FFmpeg's probe says so): the sound
    // alone is decoded, to the end.
    EXPECT_EQ(vorlan::test::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", file.string(), "-map", "0:a",
                                                           "-f", "null", "-"})
                  .rawStatus,
              0);
    op1a::Op1aReader core;
    ASSERT_TRUE(core.open(file));
    const auto bytes = fileBytes(file);
    mxf::File mf(file, mxf::File::Mode::Read);
    int copies = 0;
    const size_t elements = n + (c.data ? 1 : 0);
    for (const mxf::PartitionAt& p : mxf::readAllPartitions(mf)) {
      if (p.pack.indexByteCount == 0) continue;
      const mxf::PartitionLayout layout = mxf::partitionLayout(mf, p);
      for (const mxf::IndexTableSegment& seg : mxf::readIndexSegments(mf, layout.indexOffset, p.pack.indexByteCount)) {
        ASSERT_EQ(seg.sliceCount, c.slices.back());
        ASSERT_EQ(seg.deltaEntries.size(), 1 + elements);
        ++copies;
        for (uint32_t f = 0; f < 6; ++f) {
          const uint64_t unit = uint64_t(core.editUnitOffset(f));
          const std::vector<uint32_t> walked = walkedElements(bytes, unit, elements);
          ASSERT_EQ(walked.size(), elements);
          for (size_t e = 0; e < elements; ++e) {
            const mxf::DeltaEntry& d = seg.deltaEntries[1 + e];
            const uint32_t slice = d.slice == 0 ? 0 : seg.sliceOffsets[f * seg.sliceCount + d.slice - 1];
            EXPECT_EQ(slice + d.elementDelta, walked[e]) << "frame " << f << " element " << e;
          }
        }
      }
    }
    EXPECT_GE(copies, 1);
    for (size_t k = 0; k < n; ++k)
      for (uint32_t f = 0; f < 6; ++f) {
        std::vector<uint8_t> pcm;
        ASSERT_TRUE(core.readSound(f, uint32_t(c.order[k]), pcm)) << k << " " << f;
        EXPECT_EQ(pcm, frames[k][f]) << k << " " << f;
      }
    for (uint32_t f = 0; f < 6 && c.data; ++f) {
      std::vector<uint8_t> d;
      ASSERT_TRUE(core.readData(f, d));
      EXPECT_EQ(d, data[f]) << f;
    }
  }
}

TEST(Op1aMetadataEditor, AnOrderThatCannotBeAppliedIsRefusedUntouched) {
  struct Case {
    const char* name;
    std::vector<int> channels;
    std::vector<int32_t> order;
    TRVStatus expected;
  } cases[] = {
      {"two tracks on one place", {2, 2, 2}, {1, 1, 2}, kStatusWrongData},
      {"a place outside the tracks", {2, 2}, {0, 7}, kStatusWrongData},
  };
  vorlan::test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file =
        copyInto(vorlan::test::fixture(op1a::test::dnxhdWithTracks(c.channels)), dir.path(), "bad.mxf");
    const auto before = fileBytes(file);
    const EditResult r = runEdit(file, [&](TRVFilter& f) {
      sendOrder(f, c.order);
      send(f, prop::Afd{kPropAfd, 10});
    });
    EXPECT_EQ(r.check, c.expected);
    EXPECT_EQ(r.first, c.expected);
    EXPECT_EQ(fileBytes(file), before);
  }
}

}  // namespace
}  // namespace vorlan::op1aedit::test

namespace vorlan::op1aedit::test {
namespace {

// An edit whose writes fail part way (a disk that takes no byte past a
// place: in the middle of what the edit changes, or at its last byte)
// leaves the file byte for byte as it was and is not reported done: a new
// sound order on FFmpeg's file (its essence and index), a track name on a
// file whose footer repeats the header metadata.
TEST(Op1aMetadataEditor, AnEditWhoseWritesFailPartWayLeavesTheFileAsItWas) {
  op1a::test::MiniOp1a copies;
  copies.packageReferences = true;
  copies.repeatHeaderInFooter = true;
  copies.headerFill = 2048;
  const std::vector<uint8_t> withCopy = op1a::test::buildMiniOp1a(copies);
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    std::function<void(TRVFilter&)> records;
  } cases[] = {
      {"sound order", fileBytes(vorlan::test::fixture(op1a::test::dnxhdWithTracks({2, 2, 2}))),
       [](TRVFilter& f) { sendOrder(f, {2, 0, 1}); }},
      {"footer copy", withCopy,
       [](TRVFilter& f) { send(f, prop::AudioTrackName{kPropAudioTrackName, 0, "Commentary"}); }},
  };
  vorlan::test::TempDir dir;
  const fs::path file = dir / "full.mxf";
  const auto put = [&](const std::vector<uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.file);
    ASSERT_EQ(runEdit(file, c.records).first, kStatusOk);
    const std::vector<uint64_t> changed = changedOffsets(c.file, fileBytes(file));
    ASSERT_FALSE(changed.empty());
    for (const uint64_t limit : {changed[changed.size() / 2], changed.back()}) {
      SCOPED_TRACE(limit);
      put(c.file);
      const int code = vorlan::test::exitCodeUnderFileSizeLimit(limit, [&] {
        const EditResult r = runEdit(file, c.records);
        return r.check == kStatusOk && r.first != kStatusOk ? 0 : 100 + r.first;
      });
      EXPECT_EQ(code, 0);
      const std::vector<uint64_t> left = changedOffsets(c.file, fileBytes(file));
      EXPECT_TRUE(left.empty()) << left.size() << " bytes changed, the first at " << left.front();
    }
  }
}

// A stage behind the editor that refuses every frame, as a restripe that
// cannot write the new time code does.
class RefusingStage final : public trv::ChainFilter {
 public:
  RefusingStage() : ChainFilter({}) {}
  const char* getName() override { return "refusing stage"; }
  TRVStatus process(TRVSample*) override { return kStatusWrongData; }
};

// An edit is written on the first frame; when a stage behind the editor
// then fails the run, the edit goes back too and the file is byte for byte
// as it was: header metadata alone, with its copy in the footer, and sound
// moved in the essence.
TEST(Op1aMetadataEditor, AnEditWhoseRunFailsBehindItLeavesTheFileAsItWas) {
  op1a::test::MiniOp1a copies;
  copies.packageReferences = true;
  copies.repeatHeaderInFooter = true;
  copies.headerFill = 2048;
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    std::function<void(TRVFilter&)> records;
  } cases[] = {
      {"aspect ratio", fileBytes(twoStereoTracks()),
       [](TRVFilter& f) { send(f, prop::AspectRatio{kPropAspectRatio, 4, 3}); }},
      {"footer copy", op1a::test::buildMiniOp1a(copies),
       [](TRVFilter& f) { send(f, prop::AudioTrackName{kPropAudioTrackName, 0, "Commentary"}); }},
      {"sound order", fileBytes(vorlan::test::fixture(op1a::test::dnxhdWithTracks({2, 2, 2}))),
       [](TRVFilter& f) { sendOrder(f, {2, 0, 1}); }},
  };
  vorlan::test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "refused.mxf";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.file.data()), std::streamsize(c.file.size()));
    auto* behind = new RefusingStage();
    const EditResult r = runEdit(file, c.records, behind);
    behind->release();
    EXPECT_EQ(r.check, kStatusOk);
    EXPECT_EQ(r.first, kStatusWrongData);
    const std::vector<uint64_t> left = changedOffsets(c.file, fileBytes(file));
    EXPECT_TRUE(left.empty()) << left.size() << " bytes changed, the first at " << left.front();
    EXPECT_EQ(vorlan::test::runProgram("/usr/bin/ffprobe", {"-v", "error", file.string()}).code, 0);
  }
}

}  // namespace
}  // namespace vorlan::op1aedit::test
