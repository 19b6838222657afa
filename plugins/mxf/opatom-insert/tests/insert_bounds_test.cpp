// The insert writer and the restriper on small clips our MXF library
// builds: what no insert can carry out is refused with 22 before any byte
// changes, every byte is on disk at the end of the stream, a cross-fade
// longer than a frame is cut to it, and the restriper takes the job's drop
// flag and reports a clip it cannot find.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mini_opatom.h"
#include "opatom_insert_writer.h"
#include "opatom_reader.h"
#include "opatom_restriper.h"
#include "trv/glue/chain_filter.h"
#include "trv/glue/file_info_base.h"
#include "trv/glue/sample.h"
#include "trv/property_payloads.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/testsupport/end_status_filter.h"
#include "vorlan/testsupport/file_size_limit.h"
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
  TargetInfo(int32_t codec, std::vector<int32_t> channels, int32_t duration = 4) {
    v_.codec = codec;
    v_.duration = duration;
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

// Where the essence of an OP-Atom file's element begins.
int64_t essenceStart(const std::string& bytes) {
  static const std::string key("\x06\x0e\x2b\x34\x01\x02\x01\x01\x0d\x01\x03\x01", 12);
  const size_t at = bytes.find(key);
  if (at == std::string::npos || at + 17 > bytes.size()) return -1;
  const auto first = static_cast<uint8_t>(bytes[at + 16]);
  return int64_t(at + 17 + (first & 0x80 ? first & 0x7f : 0));
}

struct InsertSetup {
  int32_t codec = 2;
  std::vector<int32_t> channels{1, 2};
  std::vector<int32_t> soundBits{24, 24};  // the clip's sound files
  int32_t routeChannel = 0;
  uint32_t pictureBytes = 64;
  uint64_t fadeMs = 1;
  int32_t duration = 4;  // the target's frames
  uint32_t imageStartOffset = 0;  // the clip's picture descriptor's
  // The clip's file cut short inside its essence (-1: none; 0: the picture,
  // k: sound file k), as a copy that stopped leaves it.
  int cutFile = -1;
  // The clip's index entries (frames of varying size), when given.
  std::vector<uint64_t> entries;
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
  InsertRun(const fs::path& picture, const InsertSetup& s) : writer_(new OpAtomInsertWriter()), info_(new TargetInfo(s.codec, s.channels, s.duration)) {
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
    // The image begins that far into its edit unit: a picture of the whole
    // unit would run into the next frame.
    {"picture_over_its_image_after_the_start_offset", setup([](InsertSetup& s) {
       s.imageStartOffset = 16;
       s.pictureBytes = 49;
     })},
    {"xdcam_has_no_essence_key", setup([](InsertSetup& s) { s.codec = 1; })},
    {"h264_has_no_essence_key", setup([](InsertSetup& s) { s.codec = 13; })},
    // The sound reaches the writer at the one width the target answers.
    {"sound_files_of_16_and_24_bits", setup([](InsertSetup& s) { s.soundBits = {16, 24}; })},
    {"sound_files_of_24_and_16_bits", setup([](InsertSetup& s) { s.soundBits = {24, 16}; })},
    // The reader reads the frames such a clip holds whole; the insert would
    // write past where its file stops.
    {"picture_file_cut_inside_its_essence", setup([](InsertSetup& s) { s.cutFile = 0; })},
    {"sound_file_cut_inside_its_essence", setup([](InsertSetup& s) { s.cutFile = 2; })},
    // Frames of 64 to 67 bytes (262 in all): the index puts frame 1 at 250
    // and frame 2 at 400, so frame 1 would run on into the footer.
    {"frame_whose_index_entries_run_past_the_essence", setup([](InsertSetup& s) { s.entries = {0, 250, 400, 466}; })},
};

class OpAtomInsertRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(OpAtomInsertRefused, With22AndNothingWritten) {
  vorlan::test::TempDir dir("opatom-refused");
  MiniOpAtom m;
  m.soundChannels = {1, 2};
  m.soundBits = GetParam().setup.soundBits;
  m.imageStartOffset = GetParam().setup.imageStartOffset;
  m.constantSize = GetParam().setup.entries.empty();
  m.entries = GetParam().setup.entries;
  const fs::path picture = vorlan::opatom::test::writeMiniOpAtom(m, dir.path(), "Mini");
  if (const int cut = GetParam().setup.cutFile; cut >= 0) {
    // Ten bytes into the essence's third frame (of the picture, or of the
    // sound file's 1920 samples a frame).
    const std::vector<uint8_t> bytes = vorlan::opatom::test::buildMiniOpAtomFile(m, cut - 1);
    const uint64_t frameBytes = cut == 0 ? 64 : 1920u * 3u * uint64_t(m.soundChannels[size_t(cut - 1)]);
    const std::string all(bytes.begin(), bytes.end());
    const auto first = vorlan::opatom::test::miniFrame(m, 0);
    const int64_t start = cut == 0 ? int64_t(all.find(std::string(first.begin(), first.end()))) : essenceStart(all);
    ASSERT_GT(start, 0);
    fs::resize_file(cut == 0 ? picture : dir / ("Mini_A0" + std::to_string(cut) + ".mxf"), uint64_t(start) + 2 * frameBytes + 10);
  }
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
// is put back byte for byte, no journal stays beside it, and the filter
// behind the writer is told of the failure, never of a complete insert.
struct FailedCase {
  const char* name;
  std::vector<uint32_t> pictureBytes;  // the frames sent, from target frame 1
  TRVStatus lastStatus;                // what the last frame answers
  int32_t endStatus;                   // the status the stream ends with
  // When not -1: no file may grow past this many bytes behind the start of
  // the last frame's sound in the stereo file (a disk that fills there).
  int64_t limitPastLastSound = -1;
  uint32_t clipFrames = 4;  // the clip's and the target's frames
};
void PrintTo(const FailedCase& c, std::ostream* out) { *out << c.name; }

// count frames of 64 bytes, then one of last bytes.
std::vector<uint32_t> framesThen(uint32_t count, uint32_t last) {
  std::vector<uint32_t> sizes(count, 64);
  sizes.push_back(last);
  return sizes;
}

const FailedCase kFailed[] = {
    {"picture_over_its_edit_unit_at_the_third_frame", {64, 64, 65}, 22, 22},
    {"source_failing_after_two_frames", {64, 64}, kStatusOk, int32_t(kStatusReadError)},
    {"stopped_by_the_user", {64, 64, 64}, kStatusOk, int32_t(kStatusAbortedByUser)},
    {"disk_full_at_the_last_frames_sound", {64, 64, 64}, kStatusOk, 0, 100},
    // The stereo file takes over a megabyte of sound before the failure:
    // bytes the writer sent on as one run go back, those it still held never arrive.
    {"picture_over_its_edit_unit_after_a_megabyte_of_sound", framesThen(120, 65), 22, 22, -1, 200},
};

// The filter behind the writer: the end status it is told.
using EndTold = vorlan::test::EndStatusFilter;


class OpAtomInsertFailed : public ::testing::TestWithParam<FailedCase> {};

TEST_P(OpAtomInsertFailed, LeavesEveryFileOfTheClipAsItWas) {
  const FailedCase& c = GetParam();
  vorlan::test::TempDir dir("opatom-failed");
  MiniOpAtom m;
  m.soundChannels = {1, 2};
  m.frames = c.clipFrames;
  const fs::path picture = vorlan::opatom::test::writeMiniOpAtom(m, dir.path(), "Mini");
  const std::vector<std::string> files{"Mini_V01.mxf", "Mini_A01.mxf", "Mini_A02.mxf"};
  std::vector<std::string> before;
  for (const std::string& f : files) before.push_back(readAll(dir / f));
  // 0 when every answer is as expected.
  const auto insert = [&]() -> int {
    InsertSetup s;
    s.channels = {1, 2};
    s.duration = int32_t(c.clipFrames);
    InsertRun run(picture, s);
    auto* behind = new EndTold();
    run.writer().append(behind);
    // Every channel routed: both sound files take the insert.
    for (int32_t channel : {1, 2}) {
      TRVProperty r = trv::makeProperty(kPropAudioRoute);
      r.write<int32_t>(4, channel);
      r.write<int32_t>(8, channel);
      r.write<int32_t>(12, 0);
      run.writer().setProperty(&r);
    }
    int wrong = run.opened() ? 0 : 1;
    for (size_t i = 0; i < c.pictureBytes.size() && wrong == 0; ++i) {
      TRVSample* f = frame(c.pictureBytes[i], 3, uint8_t(0x31 + i));
      if (run.writer().process(f) != (i + 1 == c.pictureBytes.size() ? c.lastStatus : kStatusOk)) wrong = 2;
      f->release();
    }
    if (wrong == 0 && run.writer().endOfStream(1, c.endStatus) == kStatusOk) wrong = 3;
    if (wrong == 0 && trv::isSuccessStatus(TRVStatus(behind->told))) wrong = 4;
    behind->release();
    return wrong;
  };
  const char* meaning = "1: not opened, 2: other process answer, 3: the end succeeded, 4: the chain told of success";
  if (c.limitPastLastSound < 0) {
    EXPECT_EQ(insert(), 0) << meaning;
  } else {
    // Frames 1 to 3 of the insert: the last one's sound goes at the end.
    const int64_t start = essenceStart(before[2]);
    ASSERT_GT(start, 0);
    const auto limit = rlim_t(start + 3 * 1920 * 3 * 2 + c.limitPastLastSound);
    EXPECT_EQ(vorlan::test::exitCodeUnderFileSizeLimit(limit, insert), 0) << meaning;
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

// Restripes the clip at path (a file of it or its folder) to start at 5000.
TRVStatus restripeTo5000(const fs::path& path) {
  auto* restriper = new OpAtomRestriper();
  restriper->setPath(vorlan::fromUtf8(path.string()).c_str());
  TRVSample* s = nullptr;
  trv::createSample(&s, nullptr, nullptr, nullptr, nullptr, 0, 0, 1000, 0, 5000);
  const TRVStatus status = restriper->process(s);
  s->release();
  restriper->release();
  return status;
}

TEST(OpAtomRestriper, AFilePackageIntoItsTapeReadsTheNewStartAndTwoClipsAreRefused) {
  vorlan::test::TempDir dir("opatom-restripe-offset");
  MiniOpAtom m;
  m.fileStartPosition = 250;
  const fs::path picture = vorlan::opatom::test::writeMiniOpAtom(m, dir / "one", "Mini");
  ASSERT_EQ(restripeTo5000(picture), kStatusOk);
  vorlan::opatom::OpAtomReader clip;
  ASSERT_TRUE(clip.open(picture));
  EXPECT_EQ(clip.timecodeComponent()->getInt("StartTimecode"), 5000);

  // A second clip in the folder: neither the restriper nor the insert
  // writer touches the folder.
  MiniOpAtom other;
  other.clipNumber = 7;
  vorlan::opatom::test::writeMiniOpAtom(other, dir / "one", "Other");
  const std::string before = readAll(picture);
  EXPECT_EQ(restripeTo5000(dir / "one"), 22);
  EXPECT_TRUE(readAll(picture) == before);
  auto* writer = new OpAtomInsertWriter();
  EXPECT_FALSE(writer->open(vorlan::fromUtf8((dir / "one").string()).c_str()));
  writer->release();
}

}  // namespace

namespace {

// A restripe whose writes fail part way (a disk that takes no byte past a
// place between where the clip's files change) leaves every file of the
// clip as it was and is not reported done.
TEST(OpAtomRestriper, ARestripeWhoseWritesFailPartWayLeavesEveryFileAsItWas) {
  vorlan::test::TempDir dir("opatom-restripe-full");
  MiniOpAtom m;
  m.soundChannels = {1, 2};
  vorlan::opatom::test::writeMiniOpAtom(m, dir.path(), "Mini");
  const std::vector<std::string> names = {"Mini_A01.mxf", "Mini_A02.mxf", "Mini_V01.mxf"};
  std::vector<std::string> before;
  for (const std::string& f : names) before.push_back(readAll(dir / f));
  auto restripe = [&] { return restripeTo5000(dir.path()); };
  // Where each file changes, from a restripe that succeeds: the disk then
  // fills at the file whose change lies furthest in, the others' changes
  // below it.
  ASSERT_EQ(restripe(), kStatusOk);
  uint64_t limit = 0, lowestEnd = UINT64_MAX;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string after = readAll(dir / names[i]);
    ASSERT_EQ(after.size(), before[i].size());
    const auto first = std::mismatch(after.begin(), after.end(), before[i].begin()).first;
    ASSERT_NE(first, after.end()) << names[i];
    limit = std::max<uint64_t>(limit, uint64_t(first - after.begin()));
    const auto last = std::mismatch(after.rbegin(), after.rend(), before[i].rbegin()).first;
    lowestEnd = std::min<uint64_t>(lowestEnd, uint64_t(after.rend() - last));
  }
  ASSERT_LE(lowestEnd, limit);  // one file is written whole before another fails
  for (size_t i = 0; i < names.size(); ++i) std::ofstream(dir / names[i], std::ios::binary) << before[i];
  EXPECT_EQ(vorlan::test::exitCodeUnderFileSizeLimit(limit, [&] { return restripe() != kStatusOk ? 0 : 1; }), 0);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(readAll(dir / names[i]) == before[i]) << names[i];
}

}  // namespace
