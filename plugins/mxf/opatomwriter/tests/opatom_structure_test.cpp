// The layout and Avid header metadata of the writer's files as our MXF
// library reads them back, and what the writer does when a clip cannot be
// made or written.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>

#include <fstream>
#include <set>
#include <thread>

#include "clip_driver.h"
#include "clip_metadata.h"
#include "essence_types.h"
#include "register_types.h"
#include "trv/identifiers.h"
#include "trv/property_payloads.h"
#include "trv/status.h"
#include "umid_generator.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mxf/avid.h"
#include "vorlan/mxf/avid_dictionaries.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/header_metadata.h"
#include "vorlan/mxf/header_navigation.h"
#include "vorlan/mxf/index_table.h"
#include "vorlan/mxf/partition.h"
#include "vorlan/mxf/rip.h"
#include "vorlan/testsupport/file_size_limit.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::opatom::test {
namespace {

namespace fs = std::filesystem;

ClipJob dnxhdJob(int frames, int32_t channels) {
  ClipJob job;
  job.frames = op1a::test::framesFromFolder(vorlan::test::fixtureSequence(
      {"frame_%03d.dnxhd",
       {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", std::to_string(frames), "-c:v", "dnxhd",
        "-b:v", "120M", "-pix_fmt", "yuv422p", "-f", "image2"}}));
  if (channels != 0) job.audioRecords = {channels};
  job.pcm = op1a::test::testPcm(static_cast<size_t>(frames) * 1920, channels, 24);
  return job;
}

struct ReadFile {
  std::unique_ptr<mxf::File> file;
  std::vector<mxf::PartitionAt> partitions;
  std::unique_ptr<mxf::HeaderMetadata> header;
};

ReadFile readBack(const fs::path& path) {
  ReadFile r;
  r.file = std::make_unique<mxf::File>(path);
  r.partitions = mxf::readAllPartitions(*r.file);
  r.header = std::make_unique<mxf::HeaderMetadata>(avidModel());
  const auto& h = r.partitions.front();
  r.header->read(*r.file, h.klv.endOffset(), h.pack.headerByteCount);
  return r;
}

std::vector<mxf::MetadataSet*> tracksOf(mxf::MetadataSet& package) { return mxf::referencedSets(package, "PackageTracks"); }

class OpAtomStructureTest : public ::testing::Test {
 protected:
  vorlan::test::TempDir dir_{"opatom-structure"};
};

TEST_F(OpAtomStructureTest, TrackFilesHoldTheLayoutPackagesAndIndexOfTheClip) {
  ClipJob job = dnxhdJob(3, 2);
  job.startTimecode = 90000;
  job.tapeName = "Tape 7";
  const fs::path folder = dir_ / "clip";
  ASSERT_EQ(runClip(job, folder).endStatus, kStatusOk);
  // Every registered item of each file, the companion's too, is coded as
  // its registered type fixes it (Avid's own items are not registered).
  if (mxf::test::registersAtHand()) {
    const mxf::test::RegisterTypes types;
    for (const char* name : {"clip_V01.mxf", "clip_A01.mxf", "clip_A02.mxf", "clip.aaf"})
      EXPECT_EQ(types.miscodedItems(*readBack(folder / name).header), std::vector<std::string>{}) << name;
  }
  std::set<std::string> materials;
  for (const char* name : {"clip_V01.mxf", "clip_A01.mxf", "clip_A02.mxf"}) {
    SCOPED_TRACE(name);
    const bool picture = std::string(name).find("_V") != std::string::npos;
    ReadFile r = readBack(folder / name);
    ASSERT_EQ(r.partitions.size(), 3u);
    EXPECT_EQ(r.partitions[0].klv.lengthSize, 9);
    EXPECT_EQ(r.partitions[1].pack.thisPartition, 0x40020u);
    EXPECT_EQ(r.partitions[0].klv.endOffset() + r.partitions[0].pack.headerByteCount, 0x40020u);
    EXPECT_EQ(r.partitions[2].pack.thisPartition % 0x20000, 0x20u);
    EXPECT_TRUE(r.partitions[2].pack.isClosed() && r.partitions[1].pack.isComplete());
    EXPECT_EQ(r.partitions[0].pack.operationalPattern, opAtomLabel(3));
    r.file->seek(0x5ffe7);
    const mxf::KlvHeader essence = mxf::readKlvHeader(*r.file);
    EXPECT_EQ(essence.valueOffset(), 0x60000u);
    EXPECT_EQ(essence.lengthSize, 9);
    const std::vector<mxf::RipEntry> rip = mxf::readRip(*r.file);
    EXPECT_EQ(rip.size(), 3u);
    // The footer's IndexByteCount counts the index and its trailing fill, up
    // to the random index pack, not the fill after the partition pack.
    const uint64_t indexAt = mxf::partitionLayout(*r.file, r.partitions[2]).indexOffset;
    EXPECT_EQ(indexAt, r.partitions[2].pack.thisPartition + 0x20000 - 57);
    EXPECT_EQ(indexAt + r.partitions[2].pack.indexByteCount, r.file->size() - mxf::ripKlv(rip).size());
    const auto segments = mxf::readIndexSegments(*r.file, indexAt, r.partitions[2].pack.indexByteCount);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].editRate.numerator, picture ? 25 : 48000);
    EXPECT_EQ(segments[0].editRate.denominator, 1);
    EXPECT_EQ(segments[0].duration, picture ? 3 : 3 * 1920);
    EXPECT_EQ(static_cast<uint64_t>(segments[0].editUnitByteCount) * static_cast<uint64_t>(segments[0].duration),
              essence.length);

    mxf::HeaderMetadata& h = *r.header;
    const std::vector<mxf::MetadataSet*> packages = mxf::contentPackages(h);
    ASSERT_EQ(packages.size(), 3u);
    mxf::MetadataSet& material = *packages[0];
    mxf::MetadataSet& file = *packages[1];
    mxf::MetadataSet& tape = *packages[2];
    materials.insert(std::string(reinterpret_cast<const char*>(material.getUmid("PackageID").data()), 32));
    EXPECT_EQ(material.getString("PackageName"), u"clip");
    EXPECT_EQ(tape.getString("PackageName"), u"Tape 7");
    const auto materialTracks = tracksOf(material);
    ASSERT_EQ(materialTracks.size(), 3u);
    // The file's own track first; every track's clip names its file package.
    mxf::MetadataSet* clip = mxf::referencedSets(*materialTracks[0]->getRef("TrackSegment"), "ComponentObjects").at(0);
    EXPECT_EQ(clip->getUmid("SourcePackageID"), file.getUmid("PackageID"));
    const auto tapeTracks = tracksOf(tape);
    ASSERT_EQ(tapeTracks.size(), 4u);
    EXPECT_EQ(tapeTracks[1]->getUInt("TrackID"), 1001u);
    mxf::MetadataSet* tc = mxf::referencedSets(*tapeTracks[1]->getRef("TrackSegment"), "ComponentObjects").at(0);
    EXPECT_EQ(tc->getInt("StartTimecode"), 90000);
    EXPECT_EQ(tc->getInt("ComponentLength"), 25 * 432000);
    EXPECT_EQ(tape.getRef("EssenceDescription")->getUInt("VideoSignal"), 1u);

    const auto comments = mxf::referencedSets(material, "PackageUserComments");
    ASSERT_EQ(comments.size(), 1u);
    EXPECT_EQ(comments[0]->getString("Tag"), u"TapeID");
    EXPECT_EQ(comments[0]->getRaw("IndirectValue"), mxf::avidIndirectString(u"Tape 7"));
    const auto attributes = mxf::referencedSets(material, "MobAttributeList");
    ASSERT_EQ(attributes.size(), 1u);
    EXPECT_EQ(attributes[0]->getString("Tag"), u"_AAF_CREATE_DATE");
    const auto parts = mxf::referencedSets(*attributes[0], "TaggedValueAttributeList");
    ASSERT_EQ(parts.size(), 7u);
    EXPECT_EQ(parts[6]->getString("Tag"), u"_TIME_FRACTION");
    EXPECT_EQ(parts[6]->getRaw("IndirectValue").size(), 21u);

    mxf::MetadataSet& descriptor = *file.getRef("EssenceDescription");
    EXPECT_EQ(descriptor.getInt("EssenceLength"), picture ? 3 : 3 * 1920);
    EXPECT_EQ(descriptor.getUInt("DataOffset"), 0x60000u);
    const auto locators = mxf::referencedSets(descriptor, "Locators");
    ASSERT_EQ(locators.size(), 1u);
    EXPECT_EQ(locators[0]->getString("URL"), toUtf16(fileUrl((folder / name).string())));
  }
  EXPECT_EQ(materials.size(), 1u);

  // The filtered read keeps the clip's sets and drops the definitions.
  ReadFile filtered = readBack(folder / "clip_V01.mxf");
  EXPECT_FALSE(filtered.header->all("ClassDefinition").empty());
  mxf::dropAvidDictionaries(*filtered.header);
  EXPECT_TRUE(filtered.header->all("ClassDefinition").empty());
  EXPECT_TRUE(filtered.header->all("ContainerDefinition").empty());
  EXPECT_FALSE(filtered.header->preface()->has("Dictionary"));
  EXPECT_EQ(mxf::contentPackages(*filtered.header).size(), 3u);
  // Read so from the file, the definitions are passed over unparsed: the
  // same sets remain, item for item.
  mxf::HeaderMetadata direct(avidModel());
  const auto& pack = filtered.partitions.front();
  mxf::readAvidHeaderWithoutDictionaries(direct, *filtered.file, pack.klv.endOffset(), pack.pack.headerByteCount);
  ASSERT_EQ(direct.sets().size(), filtered.header->sets().size());
  for (size_t i = 0; i < direct.sets().size(); ++i) {
    const mxf::MetadataSet& a = *direct.sets()[i];
    const mxf::MetadataSet& b = *filtered.header->sets()[i];
    EXPECT_EQ(a.key(), b.key()) << "set " << i;
    EXPECT_EQ(a.instanceId(), b.instanceId()) << "set " << i;
    ASSERT_EQ(a.items().size(), b.items().size()) << "set " << i;
    for (size_t k = 0; k < a.items().size(); ++k) EXPECT_EQ(a.items()[k].value, b.items()[k].value) << "set " << i;
  }
  EXPECT_FALSE(direct.preface()->has("Dictionary"));

  // The companion: the clip's packages, "_EXPORT" and the files' descriptors.
  ReadFile aaf = readBack(folder / "clip.aaf");
  EXPECT_EQ(aaf.partitions.size(), 2u);
  EXPECT_EQ(aaf.partitions[0].pack.operationalPattern, kCompanionOperationalPattern);
  const auto packages = mxf::contentPackages(*aaf.header);
  ASSERT_EQ(packages.size(), 5u);
  EXPECT_EQ(tracksOf(*packages[0]).size(), 3u);
  EXPECT_EQ(mxf::referencedSets(*packages[0], "MobAttributeList").at(0)->getString("Tag"), u"_EXPORT");
  for (int i = 2; i < 5; ++i) EXPECT_NE(packages[i]->getRef("EssenceDescription"), nullptr);
  EXPECT_EQ(tracksOf(*packages[1]).size(), 4u);
  const std::string info = vorlan::test::runProgram("/usr/bin/mediainfo",
                                                    {"--Inform=General;%Format%|%Format_Settings%", (folder / "clip.aaf").string()}).out;
  EXPECT_EQ(info, "MXF|Closed / Complete\n");
}

// Every set of every file of a clip, the companion's too, holds each item
// that the data model marks as required for it or for a class it derives
// from (the Preface's DMSchemes among them, even when no scheme is used).
TEST_F(OpAtomStructureTest, EverySetHoldsItsRequiredItems) {
  const fs::path folder = dir_ / "clip";
  ASSERT_EQ(runClip(dnxhdJob(1, 1), folder).endStatus, kStatusOk);
  for (const char* name : {"clip_V01.mxf", "clip_A01.mxf", "clip.aaf"}) {
    ReadFile r = readBack(folder / name);
    std::vector<std::string> missing;
    for (const auto& set : r.header->sets())
      for (const mxf::SetDef* def = set->def(); def != nullptr; def = def->parent)
        for (const mxf::ItemDef* item : def->items)
          if (!item->optional && !set->has(item->name)) missing.push_back(def->name + "." + item->name);
    EXPECT_EQ(missing, std::vector<std::string>{}) << name;
    const mxf::MetadataSet& preface = *r.header->preface();
    EXPECT_TRUE(preface.has("DescriptiveSchemes") && preface.getULArray("DescriptiveSchemes").empty()) << name;
  }
}

// A clip of more frames than one index segment holds (its entry array has a
// 16-bit length): one entry a frame, in as many segments as it takes, each
// starting where the one before ends, every entry at its frame's place.
TEST_F(OpAtomStructureTest, ALongClipsIndexRunsOnThroughItsSegments) {
  ClipJob job{.codec = kCodecProRes, .quality = 0, .pixelFormat = 2, .width = 128, .height = 72};
  job.frames = op1a::test::framesFromFolder(vorlan::test::fixtureSequence(
      {"frame_%03d.prores",
       {"-f", "lavfi", "-i", "testsrc2=size=128x72:rate=25", "-frames:v", "7", "-c:v", "prores_ks", "-profile:v", "0",
        "-pix_fmt", "yuv422p10", "-f", "image2"}}));
  const size_t perSegment = mxf::maxEntriesPerSegment(mxf::IndexTableSegment{}.indexEntrySize());
  job.totalFrames = 2 * perSegment + 5;
  const fs::path folder = dir_ / "long";
  ASSERT_EQ(runClip(job, folder).endStatus, kStatusOk);
  ReadFile r = readBack(folder / "long_V01.mxf");
  ASSERT_EQ(r.partitions.size(), 3u);
  const uint64_t indexAt = mxf::partitionLayout(*r.file, r.partitions[2]).indexOffset;
  const auto segments = mxf::readIndexSegments(*r.file, indexAt, r.partitions[2].pack.indexByteCount);
  ASSERT_EQ(segments.size(), 3u);
  uint64_t frame = 0, offset = 0;
  for (const mxf::IndexTableSegment& s : segments) {
    EXPECT_EQ(s.startPosition, static_cast<int64_t>(frame));
    EXPECT_EQ(s.duration, static_cast<int64_t>(s.entries.size()));
    EXPECT_EQ(s.editUnitByteCount, 0u);
    for (const mxf::IndexEntry& e : s.entries) {
      ASSERT_EQ(e.streamOffset, offset) << frame;
      offset += job.frames[frame++ % job.frames.size()].bytes.size();
    }
  }
  EXPECT_EQ(segments[0].entries.size(), perSegment);
  EXPECT_EQ(frame, job.totalFrames);
  EXPECT_NE(segments[0].instanceId, segments[1].instanceId);
  EXPECT_EQ(vorlan::test::ffprobe(folder / "long_V01.mxf", {"-select_streams", "0", "-count_packets", "-show_entries",
                                                             "stream=nb_read_packets", "-of", "default=nw=1:nk=1"}),
            std::to_string(job.totalFrames) + "\n");
}

TEST_F(OpAtomStructureTest, HelpersFollowTheirTables) {
  struct Classify {
    int32_t codec, quality;
    uint32_t height;
    int32_t pixelFormat, num, den, type;
  } cases[] = {
      {kCodecDnxhd, 111, 1080, 0, 30000, 1001, 30}, {kCodecDnxhd, 111, 540, 0, 30000, 1001, 35},
      {kCodecDnxhd, 111, 720, 0, 60000, 1001, 25},  {kCodecDnxhd, 124, 333, 9, 1, 1, 32},
      {kCodecDnxhd, 128, 1, 0, 7, 1, 27},           {kCodecDnxhd, 107, 1088, 0, 25, 1, -1},
      {kCodecDnxhd, 122, 1080, 0, 50, 1, 31},       {kCodecDnxhd, 122, 1080, 3, 25, 1, 32},
      {kCodecXdcam, 500, 1088, 0, 25, 1, 2},        {kCodecXdcam, 500, 720, 0, 50, 1, 3},
      {kCodecImx, 801, 304, 0, 25, 1, 13},          {kCodecImx, 801, 256, 0, 30000, 1001, 14},
      {kCodecProRes, 2, 1080, 2, 25, 1, 102},       {kCodecDnxhr, 203, 2160, 2, 25, 1, 40},
      {kCodecAvcIntra, 400, 540, 2, 25, 1, 20},     {kCodecJpeg2000, 700, 1080, 0, 25, 1, 93},
      {kCodecH264, 0, 1080, 0, 25, 1, -1},          {kCodecProRes, 6, 1080, 0, 25, 1, -1},
  };
  for (const Classify& c : cases)
    EXPECT_EQ(classifyEssence(c.codec, c.quality, c.height, c.pixelFormat, c.num, c.den), c.type)
        << c.codec << " " << c.quality << " " << c.height;
  EXPECT_EQ(trackKindOf(93, false), TrackKind::None);

  EXPECT_EQ(startTimecodeFrames({1, 0, 0, 0, 0}, 25), 90000);
  EXPECT_EQ(startTimecodeFrames({1, 0, 0, 0, 1}, 30), 107892);
  EXPECT_EQ(startTimecodeFrames({1, 0, 0, 0, 1}, 60), 215784);
  EXPECT_EQ(fileUrl("/My Clips/A%#?\x01_V01.mxf"), "file:///My%20Clips/A%25%23%3F%01_V01.mxf");
  EXPECT_EQ(mxf::avidIndirectInt32(-1),
            (std::vector<uint8_t>{0x42, 0x01, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x0e, 0x2b, 0x34, 0x01,
                                  0x04, 0x01, 0x01, 0xff, 0xff, 0xff, 0xff}));
  EXPECT_EQ(mxf::avidIndirectString(u"").size(), 19u);

  mxf::Umid u{};
  UmidGenerator::mixAddress(u, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(u[16], 8);
  EXPECT_EQ(u[23], 1);
  // Two threads at once each get a whole, distinct UMID.
  mxf::Umid a{}, b{};
  std::thread first([&] { a = UmidGenerator::instance().generate(); });
  std::thread second([&] { b = UmidGenerator::instance().generate(); });
  first.join();
  second.join();
  EXPECT_NE(a, b);
  EXPECT_EQ(a[0], 0x06);
  EXPECT_EQ(b[0], 0x06);
}

// Writes with the process's file size limited, as a full disk stops it.
ClipResult runWithFileLimit(const ClipJob& job, const fs::path& folder, rlim_t limit) {
  const vorlan::test::FileSizeLimit limited(limit);
  return runClip(job, folder);
}

TEST_F(OpAtomStructureTest, AFailedClipIsAnErrorAndLeavesTheOlderClipIntact) {
  const ClipJob job = dnxhdJob(4, 2);
  const fs::path folder = dir_ / "clip";
  ASSERT_EQ(runClip(job, folder).endStatus, kStatusOk);
  const std::string before = vorlan::test::readFile(folder / "clip_V01.mxf");
  const uint64_t size = fs::file_size(folder / "clip_V01.mxf");
  // Full in the essence, and full only at the footer.
  for (rlim_t limit : {static_cast<rlim_t>(size / 2), static_cast<rlim_t>(size - 1000)}) {
    SCOPED_TRACE(limit);
    const ClipResult r = runWithFileLimit(job, folder, limit);
    EXPECT_EQ(r.endStatus, kStatusWriteError);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"clip_V01.mxf", "clip_A01.mxf", "clip_A02.mxf", "clip.aaf"}));
    EXPECT_EQ(vorlan::test::readFile(folder / "clip_V01.mxf"), before);
  }
}

// A run that failed before the writer (a decoder's frame) or was stopped
// ends the stream with its status, and a writer released before the stream
// ended has no whole clip either: its clip is removed and the older clip in
// the folder stays as it was.
TEST_F(OpAtomStructureTest, ARunThatEndsInFailureLeavesTheOlderClipIntact) {
  ClipJob job = dnxhdJob(4, 2);
  const fs::path folder = dir_ / "clip";
  ASSERT_EQ(runClip(job, folder).endStatus, kStatusOk);
  const std::string before = vorlan::test::readFile(folder / "clip_A02.mxf");
  const struct {
    TRVStatus status;
    bool ended;
  } cases[] = {{kStatusDecodeFailed, true}, {kStatusOutOfRange, true}, {kStatusOk, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    job.endStatus = static_cast<int32_t>(c.status);
    job.endOfStream = c.ended;
    const ClipResult r = runClip(job, folder);
    EXPECT_EQ(r.processStatus, std::vector<uint32_t>(4, kStatusOk));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"clip_V01.mxf", "clip_A01.mxf", "clip_A02.mxf", "clip.aaf"}));
    EXPECT_TRUE(vorlan::test::readFile(folder / "clip_A02.mxf") == before);
  }
}

// A clip whose files cannot all take their names (a folder holds one of
// them) fails, and the older clip's files stay as they were.
TEST_F(OpAtomStructureTest, AClipThatCannotTakeEveryNameLeavesTheOlderClipIntact) {
  const ClipJob job = dnxhdJob(4, 2);
  const fs::path folder = dir_ / "clip";
  ASSERT_EQ(runClip(job, folder).endStatus, kStatusOk);
  const std::string before = vorlan::test::readFile(folder / "clip_V01.mxf");
  fs::remove(folder / "clip_A02.mxf");
  fs::create_directories(folder / "clip_A02.mxf" / "kept");
  EXPECT_EQ(runClip(job, folder).endStatus, kStatusWriteError);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"clip_V01.mxf", "clip_A01.mxf", "clip_A02.mxf", "clip.aaf"}));
  EXPECT_TRUE(vorlan::test::readFile(folder / "clip_V01.mxf") == before);
  EXPECT_TRUE(fs::is_directory(folder / "clip_A02.mxf" / "kept"));
}

// A picture of another size in constant-size essence would make the index
// (one size for every frame) place every frame after it wrongly: the clip
// fails instead, and neither the clip nor the folder made for it is left.
TEST_F(OpAtomStructureTest, ConstantSizePicturesThatChangeSizeFailTheClip) {
  for (const int grow : {-4096, 4096}) {
    SCOPED_TRACE(grow);
    ClipJob job = dnxhdJob(4, 2);
    job.frames[2].bytes.resize(static_cast<size_t>(static_cast<int>(job.frames[2].bytes.size()) + grow), 0);
    const fs::path folder = dir_ / "changed";
    const ClipResult r = runClip(job, folder);
    EXPECT_EQ(r.processStatus, (std::vector<uint32_t>{kStatusOk, kStatusOk, kStatusWriteError, kStatusWriteError}));
    EXPECT_FALSE(fs::exists(folder));
  }
}

TEST_F(OpAtomStructureTest, ClipsThatCannotBeMadeGiveAStatusAndNoFile) {
  // A folder whose parent is missing: 18 until the parent exists.
  ClipJob job = dnxhdJob(2, 2);
  ClipResult r = runClip(job, dir_ / "missing" / "clip");
  EXPECT_EQ(r.processStatus, (std::vector<uint32_t>{kStatusWriteError, kStatusWriteError}));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  // A trailing '/' sets up the same clip.
  r = runClip(job, dir_.str() + "/slash/");
  EXPECT_EQ(r.endStatus, kStatusOk);
  EXPECT_TRUE(fs::exists(dir_ / "slash" / "slash_V01.mxf"));
  // A rate of no frame per second, refused before any file exists.
  ClipJob zero = job;
  zero.rateNumerator = 1;
  zero.rateDenominator = 1000;
  r = runClip(zero, dir_ / "zero");
  EXPECT_EQ(r.processStatus.front(), kStatusWrongData);
  EXPECT_FALSE(fs::exists(dir_ / "zero" / "zero_V01.mxf"));
  // Coded sound, as a rewrap passes a movie's AAC on: the sound tracks hold
  // PCM only, so the clip is refused before any file exists.
  ClipJob coded = job;
  coded.codedAudio = true;
  r = runClip(coded, dir_ / "coded");
  EXPECT_EQ(r.processStatus.front(), kStatusWrongData);
  EXPECT_FALSE(fs::exists(dir_ / "coded"));
  // A clip whose headers cannot fit before 0x40020.
  ClipJob many = job;
  many.audioRecords = {400};
  many.pcm.assign(2 * 1920 * 400 * 3, 0);
  r = runClip(many, dir_ / "many");
  EXPECT_EQ(r.processStatus.front(), kStatusWriteError);
  EXPECT_FALSE(fs::exists(dir_ / "many"));
  // A sound record after the set-up naming channels without a track.
  r = runClip(job, dir_ / "late", nullptr, [](TRVFilter& writer) {
    trv::prop::AudioTrack a;
    a.channels = 2;
    a.bitsPerSample = 24;
    TRVProperty record;
    record.put(a);
    writer.setProperty(&record);
  });
  EXPECT_EQ(r.processStatus.back(), kStatusWrongData);
  EXPECT_EQ(r.endStatus, kStatusWriteError);
  EXPECT_FALSE(fs::exists(dir_ / "late"));
}

// A clip that fails takes the folder the run made for it along, and only
// that: a folder that was there before stays, and so does one that holds
// anything but the clip's own files.
TEST_F(OpAtomStructureTest, AFailedClipLeavesNoFolderTheRunMade) {
  enum class Failure { PictureSize, RunFailed, NoEnd, HeadersTooLarge };
  const struct {
    const char* label;
    Failure failure;
    bool folderBefore;   // the folder is there before the run
    bool otherFile;      // a file of someone else's is put into it during the run
  } cases[] = {
      {"pictures that change size", Failure::PictureSize, false, false},
      {"a run that ends in failure", Failure::RunFailed, false, false},
      {"a writer released before the end", Failure::NoEnd, false, false},
      {"headers that cannot fit", Failure::HeadersTooLarge, false, false},
      {"a folder that was there", Failure::PictureSize, true, false},
      {"a folder another file was put in", Failure::PictureSize, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ClipJob job = dnxhdJob(4, 2);
    switch (c.failure) {
      case Failure::PictureSize: job.frames[2].bytes.resize(job.frames[2].bytes.size() - 4096, 0); break;
      case Failure::RunFailed: job.endStatus = static_cast<int32_t>(kStatusDecodeFailed); break;
      case Failure::NoEnd: job.endOfStream = false; break;
      case Failure::HeadersTooLarge:
        job.audioRecords = {400};
        job.pcm.assign(4 * 1920 * 400 * 3, 0);
        break;
    }
    const fs::path folder = dir_ / "clip";
    fs::remove_all(folder);
    if (c.folderBefore) fs::create_directory(folder);
    const ClipResult r = runClip(job, folder, nullptr, [&](TRVFilter&) {
      if (c.otherFile) std::ofstream(folder / "notes.txt") << "kept";
    });
    EXPECT_NE(r.processStatus.size(), 0u);
    if (c.folderBefore) {
      ASSERT_TRUE(fs::is_directory(folder));
      EXPECT_TRUE(fs::is_empty(folder));
    } else if (c.otherFile) {
      std::set<std::string> names;
      for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
      EXPECT_EQ(names, std::set<std::string>{"notes.txt"});
    } else {
      EXPECT_FALSE(fs::exists(folder));
    }
  }
}

// Clips named up to what their track files can take are written, hidden
// names included: a partial name cuts the file's name to fit. A clip whose
// track file names would pass the file system's 255 bytes is refused before
// any file exists.
TEST_F(OpAtomStructureTest, ClipsWithLongNamesAreWrittenOrRefusedWithoutFiles) {
  std::string japanese;
  for (int i = 0; i < 80; ++i) japanese += "\xe5\x90\x8d";  // 名: 240 bytes
  const struct {
    std::string name;
    TRVStatus status;
  } cases[] = {
      {std::string(243, 'a'), kStatusOk},
      {std::string(247, 'b'), kStatusOk},  // "_V01.mxf" makes 255 bytes
      {japanese, kStatusOk},
      {std::string(248, 'c'), kStatusUnsupportedValue},
      {std::string(255, 'd'), kStatusUnsupportedValue},
      {japanese + "\xe5\x90\x8d\xe5\x90\x8d\xe5\x90\x8d", kStatusUnsupportedValue},
  };
  const ClipJob job = dnxhdJob(2, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    const fs::path folder = dir_ / c.name;
    const ClipResult r = runClip(job, folder);
    if (c.status != kStatusOk) {
      EXPECT_EQ(r.processStatus.front(), c.status);
      EXPECT_FALSE(fs::exists(folder));
      continue;
    }
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    ASSERT_EQ(r.processStatus, (std::vector<uint32_t>{kStatusOk, kStatusOk}));
    ASSERT_EQ(r.endStatus, kStatusOk);
    EXPECT_EQ(names, (std::set<std::string>{c.name + "_V01.mxf", c.name + "_A01.mxf", c.name + "_A02.mxf", c.name + ".aaf"}));
    EXPECT_EQ(vorlan::test::ffprobe(folder / (c.name + "_V01.mxf"),
                                    {"-select_streams", "0", "-count_packets", "-show_entries", "stream=codec_name,nb_read_packets", "-of",
                                     "csv=p=0"}),
              "dnxhd,2\n");
    EXPECT_EQ(vorlan::test::ffprobe(folder / (c.name + "_A01.mxf"),
                                    {"-select_streams", "0", "-show_entries", "stream=codec_name,duration_ts", "-of", "csv=p=0"}),
              "pcm_s24le,3840\n");
  }
}

TEST_F(OpAtomStructureTest, ThePlugInUnloadsAfterItsUmidWorkerIsJoined) {
  const fs::path library = vorlan::test::distDir() / "plugins" / "plugin" / "trvopatomwriter.so";
  ASSERT_TRUE(fs::exists(library)) << library;
  const ClipJob job = dnxhdJob(1, 0);
  for (int i = 0; i < 3; ++i) {
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    using Create = TRVStatus (*)(TRVFilter**, const wchar_t*);
    auto create = reinterpret_cast<Create>(dlsym(handle, "CreateWriter"));
    ASSERT_NE(create, nullptr);
    const fs::path folder = dir_ / ("loop" + std::to_string(i));
    TRVFilter* writer = nullptr;
    ASSERT_EQ(create(&writer, folder.wstring().c_str()), kStatusOk);
    EXPECT_EQ(runClip(job, folder, writer).endStatus, kStatusOk);
    EXPECT_EQ(dlclose(handle), 0);
  }
}

}  // namespace
}  // namespace vorlan::opatom::test

namespace vorlan::opatom::test {
namespace {

// The companion carries each file's descriptor with its sub-descriptors
// (the AVC sub-descriptor of XAVC), so no reference in it dangles.
TEST(AvidCompanion, CarriesTheDescriptorsSubDescriptors) {
  ClipPlan plan;
  plan.editRate = {25, 1};
  plan.operationalPattern = opAtomLabel(1);
  plan.clipName = plan.tapeName = "xavc";
  ClipTrack t;
  t.params.essenceType = 112;
  t.params.kind = TrackKind::Avci;
  t.params.clipTrackIndex = t.params.kindIndex = 1;
  t.params.editRate = plan.editRate;
  t.params.width = 1920;
  t.params.height = 1080;
  t.params.file = "/out/xavc/xavc_V01.mxf";
  plan.tracks.push_back(t);
  const auto header = buildCompanionHeader(plan);
  const std::vector<uint8_t> bytes = header->serialize();
  mxf::HeaderMetadata back(avidModel());
  back.read(bytes.data(), bytes.size());
  const auto descriptors = back.all("CDCIDescriptor");
  ASSERT_EQ(descriptors.size(), 1u);
  const auto subs = mxf::referencedSets(*descriptors[0], "SubDescriptors");
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_TRUE(subs[0]->isA("AVCSubDescriptor"));
  EXPECT_EQ(subs[0]->getUInt("AVCAverageBitRate"), 241684459u);
}

// Names outside ASCII stay whole: UTF-8 file names, UTF-16 package names.
TEST(AvidCompanion, NamesAreUtf8FileNamesAndUtf16PackageNames) {
  vorlan::test::TempDir dir("opatom-names");
  ClipJob job = dnxhdJob(1, 1);
  const std::string name = "Cl\xc3\xadp \xc4\xb3";  // "Clíp ĳ"
  ASSERT_EQ(runClip(job, dir / name).endStatus, kStatusOk);
  EXPECT_TRUE(fs::exists(dir / name / (name + "_V01.mxf")));
  ReadFile r = readBack(dir / name / (name + "_A01.mxf"));
  EXPECT_EQ(mxf::contentPackages(*r.header).at(0)->getString("PackageName"), u"Cl\u00edp \u0133");
}

TEST(AvidDictionaries, HoldTheTablesCountsAndTagsAndReadBack) {
  const mxf::AvidDictionaryCounts n = mxf::avidDictionaryCounts();
  EXPECT_EQ(n.classes, 58u);
  EXPECT_EQ(n.properties, 273u);
  EXPECT_EQ(n.types, 115u);
  EXPECT_EQ(n.taggedValueDefinitions, 1u);
  EXPECT_EQ(n.dataDefinitions, 14u);
  EXPECT_EQ(n.containerDefinitions, 96u);
  EXPECT_EQ(n.codecDefinitions, 7u);

  mxf::HeaderMetadata h(avidModel());
  mxf::MetadataSet& dictionary = mxf::buildAvidMetaDictionary(h);
  mxf::MetadataSet& preface = h.create("Preface");
  mxf::attachAvidDictionary(h, preface);
  const std::vector<uint8_t> bytes = h.serialize();
  mxf::HeaderMetadata back(avidModel());
  back.read(bytes.data(), bytes.size());
  (void)dictionary;
  const std::vector<mxf::MetadataSet*> roots = back.all("MetaDictionary");
  ASSERT_EQ(roots.size(), 1u);
  const auto classes = mxf::referencedSets(*roots[0], "ClassDefinitions");
  ASSERT_EQ(classes.size(), 58u);
  EXPECT_EQ(mxf::referencedSets(*roots[0], "TypeDefinitions").size(), 115u);
  EXPECT_EQ(classes[0]->getRef("ParentClass"), classes[0]);
  size_t properties = 0, unique = 0;
  std::vector<uint16_t> dynamic;
  // Every definition's LocalIdentification is the tag its identifier has in
  // the primer: the items written with it read back under that key.
  for (mxf::MetadataSet* c : classes)
    for (mxf::MetadataSet* p : mxf::referencedSets(*c, "Properties")) {
      ++properties;
      unique += p->has("IsUniqueIdentifier");
      const uint16_t tag = static_cast<uint16_t>(p->getUInt("LocalIdentification"));
      if (tag >= 0xffd1 && tag != 0xfffa && tag != 0xfff9 && tag != 0xffec && tag != 0xffe6) dynamic.push_back(tag);
    }
  EXPECT_EQ(properties, 273u);
  EXPECT_EQ(unique, 4u);
  ASSERT_EQ(dynamic.size(), 43u);
  EXPECT_EQ(dynamic.front(), 0xffff);
  EXPECT_EQ(dynamic.back(), 0xffd1);
  const auto dictionaries = back.all("Dictionary");
  ASSERT_EQ(dictionaries.size(), 1u);
  EXPECT_EQ(back.preface()->getRef("Dictionary"), dictionaries[0]);
  EXPECT_EQ(mxf::referencedSets(*dictionaries[0], "DataDefinitions").size(), 14u);
  EXPECT_EQ(mxf::referencedSets(*dictionaries[0], "ContainerDefinitions").size(), 96u);
  const auto codecs = mxf::referencedSets(*dictionaries[0], "CodecDefinitions");
  ASSERT_EQ(codecs.size(), 7u);
  EXPECT_EQ(codecs[1]->getRef("FileDescriptorClass"), codecs[3]->getRef("FileDescriptorClass"));
}

}  // namespace
}  // namespace vorlan::opatom::test
