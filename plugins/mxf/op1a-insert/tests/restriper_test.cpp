// The restripe job through the engine over FFmpeg's OP1a files: the new start
// time code in ffprobe and MediaInfo, the 12M time code of every system item,
// and no byte changed outside the header metadata and those 4 bytes a frame.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "completion_sink.h"
#include "ffmpeg_media.h"
#include "op1a_restriper.h"
#include "trv/glue/sample.h"
#include "trv/property_payloads.h"
#include "trv/sdk.h"
#include "vorlan/core/dynamic_library.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/in_place_header.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/testsupport/file_size_limit.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "trv/identifiers.h"
#include "vorlan/common/text_encoding.h"
#include "writer_driver.h"

namespace vorlan::op1ainsert {
namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

struct Engine {
  core::DynamicLibrary library{std::string(OP1AINSERT_TEST_TREE) + "/libtrvcore.so"};
  TRVCore* core = nullptr;
  Engine() {
    auto create = library.function<TRVCreateCoreFunction>(kCreateCoreExport);
    if (create != nullptr) create(&core, (fs::temp_directory_path() / "op1ainsert_engine.log").wstring().c_str());
  }
  ~Engine() {
    auto destroy = library.function<TRVDestroyCoreFunction>(kDestroyCoreExport);
    if (destroy != nullptr && core != nullptr) destroy(core);
  }
};
TRVCore* core() {
  static Engine e;
  return e.core;
}

int32_t restripe(const fs::path& file, uint32_t start, int32_t drop, int32_t rate) {
  auto* sink = new chaintest::Completion;
  TRVRestriper* job = nullptr;
  const TRVStatus created = core() ? core()->createRestriper(&job, sink, file.wstring().c_str()) : kStatusNotInitialized;
  int32_t status = int32_t(created);
  if (created == kStatusOk) {
    status = job->start(start, drop, rate) == kStatusOk ? sink->wait() : -3;
    job->release();
  }
  sink->release();
  return status;
}

std::vector<uint8_t> bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const mxf::UL kPack{{0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x04, 0x01, 0x01, 0x00}};

// Value offsets of the file's system metadata packs, in file order.
std::vector<uint64_t> packValues(const fs::path& path) {
  mxf::File file(path);
  std::vector<uint64_t> out;
  while (file.tell() < file.size()) {
    const mxf::KlvHeader klv = mxf::readKlvHeader(file);
    if (klv.key == kPack) out.push_back(klv.valueOffset());
    mxf::skipKlvValue(file, klv);
  }
  return out;
}

std::string mediainfo(const fs::path& file) { return fx::runProgram("/usr/bin/mediainfo", {file.string()}).out; }

fx::FixtureRecipe mpeg2(const std::string& name, const std::string& rate, const std::string& timecode) {
  return {name, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=" + rate, "-f", "lavfi", "-i",
                 "sine=sample_rate=48000", "-t", "0.4", "-c:v", "mpeg2video", "-c:a", "pcm_s16le", "-timecode",
                 timecode, "-f", "mxf"}};
}

struct Case {
  const char* name;
  fx::FixtureRecipe recipe;
  uint32_t start;
  int32_t drop, rate;
  const char* after;         // ffprobe's time code
  uint8_t firstPack[4];      // bytes 41 to 44 of the first pack
  uint8_t secondPack[4];
};

TEST(Op1aRestriper, NewTimecodeInTheHeaderAndEverySystemItem) {
  const Case cases[] = {
      {"pal", op1a::test::dnxhdWithTracks({2, 2}), 25 * 3600 + 24, 0, 25, "01:00:00:24", {0x24, 0x00, 0x00, 0x01}, {0x00, 0x01, 0x00, 0x01}},
      // 00:01:00;02 at 29.97 drop frame is frame 1800.
      {"ntsc to drop", mpeg2("restripe_ntsc.mxf", "30000/1001", "00:00:10:00"), 1800, 1, 30, "00:01:00;02",
       {0x42, 0x00, 0x01, 0x00}, {0x43, 0x00, 0x01, 0x00}},
      // At 50 frames per second the pack counts frame pairs, the second of a
      // pair with its field mark in the hours byte.
      {"fifty", mpeg2("restripe_fifty.mxf", "50", "00:00:00:00"), 50 * 3600 + 49, 0, 50, "01:00:00:49",
       {0x24, 0x00, 0x00, 0x81}, {0x00, 0x01, 0x00, 0x01}},
      // At 59.94 the mark is in the seconds byte, as FFmpeg wrote it.
      {"fifty-nine", mpeg2("restripe_5994.mxf", "60000/1001", "00:00:00;00"), 0, 1, 60, "00:00:00;00",
       {0x40, 0x00, 0x00, 0x00}, {0x40, 0x80, 0x00, 0x00}},
  };
  fx::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / (std::string(c.name) + ".mxf");
    fs::copy_file(fx::fixture(c.recipe), file, fs::copy_options::overwrite_existing);
    const std::vector<uint8_t> before = bytesOf(file);
    const std::vector<uint64_t> packs = packValues(file);
    ASSERT_FALSE(packs.empty());
    ASSERT_EQ(restripe(file, c.start, c.drop, c.rate), 0);

    const std::vector<uint8_t> after = bytesOf(file);
    ASSERT_EQ(after.size(), before.size());
    const auto [start, end] = [&] {
      mxf::InPlaceHeader h(file);
      return std::pair{h.start(), h.end()};
    }();
    for (size_t i = 0; i < before.size(); ++i) {
      if (before[i] == after[i] || (i >= start && i < end)) continue;
      bool inPack = false;
      for (uint64_t p : packs) inPack = inPack || (i >= p + 41 && i < p + 45);
      ASSERT_TRUE(inPack) << "byte " << i << " changed";
    }
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + long(packs[0] + 41), after.begin() + long(packs[0] + 45)),
              std::vector<uint8_t>(c.firstPack, c.firstPack + 4));
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + long(packs[1] + 41), after.begin() + long(packs[1] + 45)),
              std::vector<uint8_t>(c.secondPack, c.secondPack + 4));
    EXPECT_EQ(fx::ffprobe(file, {"-v", "error", "-show_entries", "format_tags=timecode", "-of", "default=nw=1:nk=1"}),
              std::string(c.after) + "\n");
    const std::string mi = mediainfo(file);
    EXPECT_NE(mi.find(std::string("Time code of first frame                 : ") + c.after), std::string::npos);
    EXPECT_EQ(fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", file.string(), "-f", "null", "-"}).err,
              "");
  }
}

TEST(Op1aRestriper, TheSplitFollowsTheDropFrameRules) {
  struct Row {
    int64_t frames;
    int32_t rate;
    bool drop;
    Smpte12m expected;
  } rows[] = {
      {1800, 30, true, {{0x42, 0x00, 0x01, 0x00}}},
      {17982, 30, true, {{0x40, 0x00, 0x10, 0x00}}},
      {25 * 3600 * 25 + 3, 25, false, {{0x03, 0x00, 0x00, 0x01}}},  // 25 h wraps to 01
      // Above 30 frames per second the second frame of a pair carries the
      // field mark: in the seconds byte at 60, in the hours byte at 50.
      {59, 60, false, {{0x29, 0x80, 0x00, 0x00}}},
      {58, 60, false, {{0x29, 0x00, 0x00, 0x00}}},
      {1, 60, true, {{0x40, 0x80, 0x00, 0x00}}},
      {3600 * 50 + 49, 50, false, {{0x24, 0x00, 0x00, 0x81}}},
      {3600 * 50 + 50, 50, false, {{0x00, 0x01, 0x00, 0x01}}},
  };
  for (const Row& r : rows) {
    const Smpte12m got = smpte12m(r.frames, r.rate, r.drop);
    EXPECT_EQ(std::vector<uint8_t>(got.bytes, got.bytes + 4), std::vector<uint8_t>(r.expected.bytes, r.expected.bytes + 4))
        << r.frames;
  }
}

std::string umidsOf(const fs::path& file) {
  return fx::ffprobe(file, {"-v", "error", "-show_entries",
                            "format_tags=material_package_umid:stream_tags=file_package_umid", "-of",
                            "default=nw=1:nk=1"});
}

TRVStatus rename(const fs::path& file, const char* name, int32_t identification) {
  auto* restriper = new Op1aRestriper();
  restriper->setPath(file.wstring().c_str());
  TRVProperty r;
  r.put(trv::prop::RestripeEntry{kPropRestripeEntry, name, identification});
  const TRVStatus status = restriper->setProperty(&r);
  restriper->release();
  return status;
}

TEST(Op1aRestriper, TheClipTakesANewNameAndNewUmids) {
  fx::TempDir dir;
  const fs::path file = dir / "clip.mxf";
  fs::copy_file(fx::fixture(op1a::test::dnxhdWithTracks({2})), file);
  const std::vector<uint8_t> before = bytesOf(file);
  const std::string old = umidsOf(file);
  ASSERT_EQ(rename(file, "First name", 0), kStatusOk);
  EXPECT_NE(mediainfo(file).find("First name"), std::string::npos);
  EXPECT_NE(umidsOf(file), old);
  EXPECT_EQ(bytesOf(file).size(), before.size());
  // The material package's clip still finds the renewed file package.
  EXPECT_EQ(fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", file.string(), "-f", "null", "-"}).err,
            "");
  EXPECT_EQ(fx::ffprobe(file, {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv"}),
            "stream,dnxhd\nstream,pcm_s24le\n");
}

TEST(Op1aRestriper, TheClipCanCarryThisSystemsIdentification) {
  fx::TempDir dir;
  const fs::path file = dir / "ident.mxf";
  fs::copy_file(fx::fixture(op1a::test::dnxhdWithTracks({2})), file);
  // FFmpeg leaves too little room for another Identification: refused untouched.
  const std::vector<uint8_t> before = bytesOf(file);
  ASSERT_EQ(rename(file, "Named", 1), kStatusNotEnoughSpace);
  EXPECT_EQ(bytesOf(file), before);

  // Our writer leaves room: the first rename adds the Identification, the
  // second refreshes it.
  const fs::path own = dir / "own.mxf";
  op1a::test::WriterJob job;
  job.codec = kCodecProRes;
  job.quality = 3;
  job.width = 320;
  job.height = 180;
  job.frames = op1a::test::framesFromFolder(fx::fixtureSequence(
      {"restripe_hq_%04d.prores", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-frames:v", "3", "-c:v",
                                   "prores_ks", "-profile:v", "3", "-f", "image2"}}));
  ASSERT_EQ(op1a::test::runWriter(job, own).endStatus, 0u);
  for (const char* name : {"First", "Second"}) {
    ASSERT_EQ(rename(own, name, 1), kStatusOk);
    mxf::InPlaceHeader header(own);
    const auto ids = header.metadata().preface()->getRefArray("IdentificationList");
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(toUtf8(ids.back()->getString("ApplicationName")), "fennotools 1.801");
    EXPECT_NE(mediainfo(own).find(name), std::string::npos);
  }
}

TEST(Op1aRestriper, WhatItCannotDoLeavesTheFileUntouched) {
  fx::TempDir dir;
  const fs::path file = dir / "same.mxf";
  fs::copy_file(fx::fixture(op1a::test::dnxhdWithTracks({2})), file);
  const std::vector<uint8_t> before = bytesOf(file);
  TRVSample* sample = nullptr;
  trv::createSample(&sample, nullptr, nullptr, nullptr, nullptr, 0, 0, 1000, 0, 1234);
  {
    // No time-code rate: refused.
    auto* restriper = new Op1aRestriper();
    restriper->setPath(file.wstring().c_str());
    EXPECT_EQ(restriper->process(sample), kStatusWrongData);
    restriper->release();
  }
  {
    // Not asked to restripe: passes the frames on without touching the file.
    auto* restriper = new Op1aRestriper();
    restriper->setPath(file.wstring().c_str());
    TRVProperty r;
    r.put(trv::prop::Int64<kPropInsertType>{kPropInsertType, 1});
    restriper->setProperty(&r);
    r.put(trv::prop::Timecode{kPropTimecode, 25, 0, 0, 0});
    restriper->setProperty(&r);
    EXPECT_EQ(restriper->process(sample), kStatusOk);
    restriper->endOfStream(1, 0);
    restriper->release();
  }
  {
    // A name far larger than the header's room.
    auto* restriper = new Op1aRestriper();
    restriper->setPath(file.wstring().c_str());
    const std::string name(5000, 'n');
    TRVProperty r;
    r.put(trv::prop::RestripeEntry{kPropRestripeEntry, name.c_str(), 1});
    EXPECT_EQ(restriper->setProperty(&r), kStatusNotEnoughSpace);
    restriper->release();
  }
  sample->release();
  EXPECT_EQ(bytesOf(file), before);
}

// A restripe whose writes fail part way (a disk that takes no byte past a
// system item in the middle of the file) fails, and the file keeps its old
// time code: in its header metadata and in every system item.
TEST(Op1aRestriper, APackThatCannotBeWrittenPutsTheFileBack) {
  fx::TempDir dir;
  const fs::path file = dir / "full.mxf";
  fs::copy_file(fx::fixture(op1a::test::dnxhdWithTracks({2}, false, 10)), file);
  const std::vector<uint8_t> before = bytesOf(file);
  const std::vector<uint64_t> packs = packValues(file);
  ASSERT_EQ(packs.size(), 10u);
  const int code = fx::exitCodeUnderFileSizeLimit(packs[5] + 41, [&] {
    auto* restriper = new Op1aRestriper();
    restriper->setPath(file.wstring().c_str());
    TRVProperty r;
    r.put(trv::prop::Timecode{kPropTimecode, 25, 0, 0, 0});
    restriper->setProperty(&r);
    TRVStatus failed = kStatusOk;
    for (int32_t f = 0; f < 10 && failed == kStatusOk; ++f) {
      TRVSample* sample = nullptr;
      trv::createSample(&sample, nullptr, nullptr, nullptr, nullptr, 0, 0, 1000, f, 90000 + f);
      failed = restriper->process(sample);
      sample->release();
    }
    restriper->endOfStream(1, int32_t(failed));
    restriper->release();
    return failed == kStatusWriteError ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(bytesOf(file) == before);
}

// A restripe stopped part way (the job's stop), or whose chain failed behind
// it, leaves the file as it was: no header time code that the packs behind
// the stop do not carry.
TEST(Op1aRestriper, ARunEndedPartWayPutsTheFileBack) {
  for (const TRVStatus end : {kStatusOutOfRange, kStatusWriteError}) {
    fx::TempDir dir;
    const fs::path file = dir / "stopped.mxf";
    fs::copy_file(fx::fixture(op1a::test::dnxhdWithTracks({2}, false, 10)), file);
    const std::vector<uint8_t> before = bytesOf(file);
    auto* restriper = new Op1aRestriper();
    restriper->setPath(file.wstring().c_str());
    TRVProperty r;
    r.put(trv::prop::Timecode{kPropTimecode, 25, 0, 0, 0});
    restriper->setProperty(&r);
    for (int32_t f = 0; f < 5; ++f) {
      TRVSample* sample = nullptr;
      trv::createSample(&sample, nullptr, nullptr, nullptr, nullptr, 0, 0, 1000, f, 90000 + f);
      EXPECT_EQ(restriper->process(sample), kStatusOk);
      sample->release();
    }
    restriper->endOfStream(1, int32_t(end));
    restriper->release();
    EXPECT_TRUE(bytesOf(file) == before) << end;
  }
}

// The end of a metadata job's chain: the frames that reach it and the end.
class FrameCount final : public trv::ChainFilter {
 public:
  FrameCount() : ChainFilter(trv::ChainAnswers{}) {}
  ~FrameCount() override { end_->release(); }
  const char* getName() override { return "frame count"; }
  TRVStatus process(TRVSample*) override {
    ++frames;
    return kStatusOk;
  }
  TRVStatus endOfStream(int32_t flag, int32_t status) override { return end_->endOfStream(flag, status); }
  int32_t wait() { return end_->wait(); }
  std::atomic<int> frames{0};

 private:
  chaintest::Completion* end_ = new chaintest::Completion;
};

// The metadata job runs its loop over the whole file: a header edit that
// reads nothing still hands every frame, empty, to the end of the chain and
// leaves the system items alone; a new start time code reaches every one.
TEST(Op1aMetadataJob, EveryFrameReachesTheEndOfTheChain) {
  const struct {
    const char* name;
    std::function<void(TRVMetadataEditor&)> set;
    int frames;
    const char* timecode;
    uint8_t secondPack[4];
  } cases[] = {
      {"aspect ratio", [](TRVMetadataEditor& j) { EXPECT_EQ(j.setAspectRatio(4, 3), kStatusOk); }, 10, "10:00:00:00",
       {0x01, 0x00, 0x00, 0x10}},
      {"start time code", [](TRVMetadataEditor& j) { j.setStartTimecode(25 * 3600 + 24, 0, 25); }, 10,
       "01:00:00:24", {0x00, 0x01, 0x00, 0x01}},
  };
  fx::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "clip.mxf";
    fs::copy_file(fx::fixture(op1a::test::dnxhdWithTracks({2}, false, 10)), file, fs::copy_options::overwrite_existing);
    const std::vector<uint8_t> before = bytesOf(file);
    auto* sink = new FrameCount;
    TRVMetadataEditor* job = nullptr;
    ASSERT_EQ(core()->createMetadataEditor(&job, file.wstring().c_str(), sink), kStatusOk);
    c.set(*job);
    ASSERT_EQ(job->start(), kStatusOk);
    EXPECT_EQ(sink->wait(), 0);
    job->release();
    EXPECT_EQ(sink->frames.load(), c.frames);
    sink->release();
    const std::vector<uint8_t> after = bytesOf(file);
    EXPECT_NE(after, before);
    const uint64_t second = packValues(file)[1];
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + long(second + 41), after.begin() + long(second + 45)),
              std::vector<uint8_t>(c.secondPack, c.secondPack + 4));
    EXPECT_EQ(fx::ffprobe(file, {"-v", "error", "-show_entries", "format_tags=timecode", "-of", "default=nw=1:nk=1"}),
              std::string(c.timecode) + "\n");
  }
}

}  // namespace
}  // namespace vorlan::op1ainsert
