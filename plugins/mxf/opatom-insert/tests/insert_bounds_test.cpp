// The insert writer and the restriper on small clips our MXF library
// builds: what no insert can carry out is refused with 22 before any byte
// changes, every byte is on disk at the end of the stream, a cross-fade
// longer than a frame is cut to it, and the restriper takes the job's drop
// flag and reports a clip it cannot find.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mini_opatom.h"
#include "opatom_insert_writer.h"
#include "opatom_reader.h"
#include "opatom_restriper.h"
#include "trv/glue/file_info_base.h"
#include "trv/glue/sample.h"
#include "trv/property_payloads.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vorlan::opatom::OpAtomInsertWriter;
using vorlan::opatom::OpAtomRestriper;
using vorlan::opatom::test::MiniOpAtom;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The target's description as an insert job hands it over.
class TargetInfo final : public trv::FileInfoBase {
 public:
  TargetInfo(int32_t codec, std::vector<int32_t> channels) {
    v_.codec = codec;
    v_.duration = 4;
    v_.rateNumerator = 25000;
    v_.rateDenominator = 1000;
    v_.timebase = 25;
    v_.bitsPerSample = 24;
    v_.channelsPerTrack = channels;
    v_.audioTracks = static_cast<int32_t>(channels.size());
    for (int32_t c : channels) v_.audioChannels += c;
  }
  const char* getName() override { return "target"; }
  bool open(const wchar_t*) override { return true; }
};

TRVSample* frame(uint32_t pictureBytes, uint32_t channels, uint8_t value) {
  TRVDataSample* video = nullptr;
  TRVDataSample* audio = nullptr;
  const uint32_t audioBytes = 1920 * 3 * channels, one = 1;
  trv::createDataSample(&video, nullptr, &pictureBytes, &one, 1, nullptr, nullptr);
  trv::createDataSample(&audio, nullptr, &audioBytes, &one, 1, nullptr, nullptr);
  std::memset(video->getBuffer(0), value, pictureBytes);
  std::memset(audio->getBuffer(0), value, audioBytes);
  TRVSample* s = nullptr;
  trv::createSample(&s, video, audio, nullptr, nullptr, 0, 0, 1000, 0, 0);
  video->release();
  audio->release();
  return s;
}

struct InsertSetup {
  int32_t codec = 2;
  std::vector<int32_t> channels{1, 2};
  std::vector<int32_t> soundBits{24, 24};  // the clip's sound files
  int32_t routeChannel = 0;
  uint32_t pictureBytes = 64;
  uint64_t fadeMs = 1;
};

struct RefusedCase {
  const char* name;
  InsertSetup setup;
};
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

InsertSetup setup(void (*change)(InsertSetup&)) {
  InsertSetup s;
  change(s);
  return s;
}

class InsertRun {
 public:
  InsertRun(const fs::path& picture, const InsertSetup& s) : writer_(new OpAtomInsertWriter()), info_(new TargetInfo(s.codec, s.channels)) {
    opened_ = writer_->open(vorlan::fromUtf8(picture.string()).c_str());
    send(trv::prop::FileInfo{.value = info_});
    TRVProperty r = trv::makeProperty(kPropAudioRoute);
    r.write<int32_t>(4, s.routeChannel);
    r.write<int32_t>(8, s.routeChannel);
    r.write<int32_t>(12, 1);
    writer_->setProperty(&r);
    r = trv::makeProperty(kPropInsertParameter);
    r.write<uint64_t>(4, s.fadeMs);
    writer_->setProperty(&r);
    r = trv::makeProperty(kPropInsertPosition);
    r.write<int32_t>(4, 1);
    writer_->setProperty(&r);
    r = trv::makeProperty(kPropInsertType);
    r.write<int32_t>(4, 3);
    writer_->setProperty(&r);
  }
  ~InsertRun() {
    writer_->release();
    info_->release();
  }
  template <typename P>
  void send(const P& payload) {
    TRVProperty r = trv::makeProperty(payload);
    writer_->setProperty(&r);
  }
  bool opened() const { return opened_; }
  OpAtomInsertWriter& writer() { return *writer_; }

 private:
  OpAtomInsertWriter* writer_;
  TargetInfo* info_;
  bool opened_ = false;
};

const RefusedCase kRefused[] = {
    {"route_of_channel_64", setup([](InsertSetup& s) { s.routeChannel = 64; })},
    {"more_tracks_than_sound_files", setup([](InsertSetup& s) { s.channels = {1, 2, 1}; })},
    {"more_than_64_channels", setup([](InsertSetup& s) { s.channels = {65}; })},
    {"picture_over_its_edit_unit", setup([](InsertSetup& s) { s.pictureBytes = 65; })},
    {"xdcam_has_no_essence_key", setup([](InsertSetup& s) { s.codec = 1; })},
    {"h264_has_no_essence_key", setup([](InsertSetup& s) { s.codec = 13; })},
    // The sound reaches the writer at the one width the target answers.
    {"sound_files_of_16_and_24_bits", setup([](InsertSetup& s) { s.soundBits = {16, 24}; })},
    {"sound_files_of_24_and_16_bits", setup([](InsertSetup& s) { s.soundBits = {24, 16}; })},
};

class OpAtomInsertRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(OpAtomInsertRefused, With22AndNothingWritten) {
  vorlan::test::TempDir dir("opatom-refused");
  MiniOpAtom m;
  m.soundChannels = {1, 2};
  m.soundBits = GetParam().setup.soundBits;
  const fs::path picture = vorlan::opatom::test::writeMiniOpAtom(m, dir.path(), "Mini");
  std::vector<std::string> before;
  for (const char* f : {"Mini_V01.mxf", "Mini_A01.mxf", "Mini_A02.mxf"}) before.push_back(readAll(dir / f));
  {
    InsertRun run(picture, GetParam().setup);
    ASSERT_TRUE(run.opened());
    TRVSample* s = frame(GetParam().setup.pictureBytes, 3, 0x5a);
    EXPECT_EQ(run.writer().process(s), 22);
    run.writer().endOfStream(1, 22);
    s->release();
  }
  int i = 0;
  for (const char* f : {"Mini_V01.mxf", "Mini_A01.mxf", "Mini_A02.mxf"}) EXPECT_TRUE(readAll(dir / f) == before[i++]) << f;
}

INSTANTIATE_TEST_SUITE_P(Settings, OpAtomInsertRefused, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// An insert that fails after frames were written: every file of the clip
// is put back byte for byte and no journal stays beside it.
struct FailedCase {
  const char* name;
  std::vector<uint32_t> pictureBytes;  // the frames sent, from target frame 1
  TRVStatus lastStatus;                // what the last frame answers
  int32_t endStatus;                   // the status the stream ends with
};
void PrintTo(const FailedCase& c, std::ostream* out) { *out << c.name; }

const FailedCase kFailed[] = {
    {"picture_over_its_edit_unit_at_the_third_frame", {64, 64, 65}, 22, 22},
    {"source_failing_after_two_frames", {64, 64}, kStatusOk, int32_t(kStatusReadError)},
    {"stopped_by_the_user", {64, 64, 64}, kStatusOk, int32_t(kStatusAbortedByUser)},
};

class OpAtomInsertFailed : public ::testing::TestWithParam<FailedCase> {};

TEST_P(OpAtomInsertFailed, LeavesEveryFileOfTheClipAsItWas) {
  const FailedCase& c = GetParam();
  vorlan::test::TempDir dir("opatom-failed");
  MiniOpAtom m;
  m.soundChannels = {1, 2};
  const fs::path picture = vorlan::opatom::test::writeMiniOpAtom(m, dir.path(), "Mini");
  const std::vector<std::string> files{"Mini_V01.mxf", "Mini_A01.mxf", "Mini_A02.mxf"};
  std::vector<std::string> before;
  for (const std::string& f : files) before.push_back(readAll(dir / f));
  {
    InsertSetup s;
    s.channels = {1, 2};
    InsertRun run(picture, s);
    // Every channel routed: both sound files take the insert.
    for (int32_t channel : {1, 2}) {
      TRVProperty r = trv::makeProperty(kPropAudioRoute);
      r.write<int32_t>(4, channel);
      r.write<int32_t>(8, channel);
      r.write<int32_t>(12, 0);
      run.writer().setProperty(&r);
    }
    ASSERT_TRUE(run.opened());
    for (size_t i = 0; i < c.pictureBytes.size(); ++i) {
      TRVSample* f = frame(c.pictureBytes[i], 3, uint8_t(0x31 + i));
      EXPECT_EQ(run.writer().process(f), i + 1 == c.pictureBytes.size() ? c.lastStatus : kStatusOk) << i;
      f->release();
    }
    EXPECT_NE(run.writer().endOfStream(1, c.endStatus), kStatusOk);
  }
  for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(readAll(dir / files[i]) == before[i]) << files[i];
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, files.size());
}

INSTANTIATE_TEST_SUITE_P(Inserts, OpAtomInsertFailed, ::testing::ValuesIn(kFailed),
                         [](const ::testing::TestParamInfo<FailedCase>& info) { return std::string(info.param.name); });

TEST(OpAtomInsertWriter, EveryByteIsOnDiskAtTheEndOfTheStreamAndALongFadeStaysInItsFrame) {
  vorlan::test::TempDir dir("opatom-flush");
  MiniOpAtom m;
  m.soundChannels = {1, 2};
  const fs::path picture = vorlan::opatom::test::writeMiniOpAtom(m, dir.path(), "Mini");
  const std::string soundBefore = readAll(dir / "Mini_A01.mxf");
  const std::string unroutedBefore = readAll(dir / "Mini_A02.mxf");
  InsertSetup s;
  s.fadeMs = 5000;  // five seconds: longer than any frame
  InsertRun run(picture, s);
  ASSERT_TRUE(run.opened());
  for (uint8_t v : {0x11, 0x22}) {
    TRVSample* f = frame(64, 3, v);
    EXPECT_EQ(run.writer().process(f), 0);
    f->release();
  }
  EXPECT_EQ(run.writer().endOfStream(1, 0), 0);
  // Still held by the test: the bytes are in the files already.
  vorlan::opatom::OpAtomReader clip;
  ASSERT_TRUE(clip.open(picture));
  ASSERT_TRUE(vorlan::opatom::locatePictureEssence(clip, vorlan::opatom::kAvidPictureElementKey, {}));
  const std::string after = readAll(picture);
  EXPECT_EQ(after.substr(clip.frameOffset(1), 64), std::string(64, '\x11'));
  EXPECT_EQ(after.substr(clip.frameOffset(2), 64), std::string(64, '\x22'));
  // Channel 0 (track 0) is routed: frames 1 and 2 changed, within their samples.
  const std::string sound = readAll(dir / "Mini_A01.mxf");
  ASSERT_EQ(sound.size(), soundBefore.size());
  const uint64_t start = clip.soundEssenceStarts()[0];
  for (size_t i = 0; i < sound.size(); ++i)
    if (sound[i] != soundBefore[i]) {
      EXPECT_GE(i, start + 1920 * 3);
      EXPECT_LT(i, start + 3 * 1920 * 3);
    }
  // Channels 1 and 2 (track 1) keep the target's sound.
  EXPECT_TRUE(readAll(dir / "Mini_A02.mxf") == unroutedBefore);
  // The journal of the old bytes went with the completed insert.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 3u);
}

TEST(OpAtomRestriper, TakesTheJobsDropFlagAndReportsAMissingClip) {
  vorlan::test::TempDir dir("opatom-restriper");
  MiniOpAtom m;
  m.soundChannels = {1};
  const fs::path picture = vorlan::opatom::test::writeMiniOpAtom(m, dir.path(), "Mini");
  for (const bool drop : {true, false}) {
    auto* restriper = new OpAtomRestriper();
    restriper->setPath(vorlan::fromUtf8(picture.string()).c_str());
    trv::prop::Timecode tc;
    tc.timecodeRate = 30;
    tc.dropFlag = drop ? 1 : 0;
    TRVProperty r = trv::makeProperty(tc);
    restriper->setProperty(&r);
    TRVSample* s = nullptr;
    trv::createSample(&s, nullptr, nullptr, nullptr, nullptr, 0, 0, 1001, 0, 1234);
    EXPECT_EQ(restriper->process(s), kStatusOk);
    s->release();
    restriper->release();
    vorlan::opatom::OpAtomReader clip;
    ASSERT_TRUE(clip.open(dir.path()));
    ASSERT_NE(clip.timecodeComponent(), nullptr);
    EXPECT_EQ(clip.timecodeComponent()->getInt("StartTimecode"), 1234);
    EXPECT_EQ(clip.timecodeComponent()->getBool("DropFrame"), drop);
  }
  auto* restriper = new OpAtomRestriper();
  restriper->setPath(vorlan::fromUtf8((dir / "gone.mxf").string()).c_str());
  TRVSample* s = nullptr;
  trv::createSample(&s, nullptr, nullptr, nullptr, nullptr, 0, 0, 1001, 0, 1234);
  EXPECT_EQ(restriper->process(s), kStatusUnsupportedFile);
  s->release();
  restriper->release();
}

TEST(OpAtomRestriper, AFilePackageIntoItsTapeReadsTheNewStartAndTwoClipsAreRefused) {
  vorlan::test::TempDir dir("opatom-restripe-offset");
  MiniOpAtom m;
  m.fileStartPosition = 250;
  const fs::path picture = vorlan::opatom::test::writeMiniOpAtom(m, dir / "one", "Mini");
  auto restripe = [](const fs::path& path) {
    auto* restriper = new OpAtomRestriper();
    restriper->setPath(vorlan::fromUtf8(path.string()).c_str());
    TRVSample* s = nullptr;
    trv::createSample(&s, nullptr, nullptr, nullptr, nullptr, 0, 0, 1000, 0, 5000);
    const TRVStatus status = restriper->process(s);
    s->release();
    restriper->release();
    return status;
  };
  ASSERT_EQ(restripe(picture), kStatusOk);
  vorlan::opatom::OpAtomReader clip;
  ASSERT_TRUE(clip.open(picture));
  EXPECT_EQ(clip.timecodeComponent()->getInt("StartTimecode"), 5000);

  // A second clip in the folder: neither the restriper nor the insert
  // writer touches the folder.
  MiniOpAtom other;
  other.clipNumber = 7;
  vorlan::opatom::test::writeMiniOpAtom(other, dir / "one", "Other");
  const std::string before = readAll(picture);
  EXPECT_EQ(restripe(dir / "one"), 22);
  EXPECT_TRUE(readAll(picture) == before);
  auto* writer = new OpAtomInsertWriter();
  EXPECT_FALSE(writer->open(vorlan::fromUtf8((dir / "one").string()).c_str()));
  writer->release();
}

}  // namespace
