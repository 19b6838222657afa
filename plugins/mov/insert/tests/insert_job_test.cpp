// The engine's file-to-file insert job over ProRes movies made by ffmpeg:
// the source's frames, its sound or both go over a range of the target
// through the MOV insert writer, the rest of the target stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "completion_sink.h"
#include "engine.h"
#include "insert_checks.h"
#include "trv/sdk.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;
using movinserttest::core;
using movinserttest::pcm;
using movinserttest::pictures;

constexpr uint32_t kFirst = 3, kCount = 4;

// Inserts kCount source frames from 0 at target frame kFirst; the status the
// job's sink got (or the core's refusal).
int32_t insertJob(const fs::path& source, const fs::path& target, int32_t flags) {
  auto* sink = new chaintest::Completion;
  TRVInserter* job = nullptr;
  int32_t status = int32_t(core()->insert(&job, sink, source.wstring().c_str(), target.wstring().c_str(), flags, 1));
  if (status == kStatusOk) {
    EXPECT_EQ(job->setSourceStart(0), kStatusOk);
    EXPECT_EQ(job->setTargetPosition(kFirst), kStatusOk);
    EXPECT_EQ(job->setLastOffset(kCount - 1), kStatusOk);
    job->setAudioRoute(0, 0, 0);
    status = job->start() == kStatusOk ? sink->wait() : -3;
    job->release();
  }
  sink->release();
  return status;
}

TEST(InsertJob, TheRangeTakesTheSourceAndTheRestStays) {
  ASSERT_NE(core(), nullptr);
  const fs::path target = movinserttest::targetMovie();
  const fs::path source = movinserttest::sourceMovie();
  const struct {
    const char* name;
    int32_t flags;
  } cases[] = {{"video", kInsertVideo}, {"sound", kInsertAudio}, {"both", kInsertVideo | kInsertAudio}};
  const auto before = pictures(target), inserted = pictures(source);
  const std::string a = pcm(target), s = pcm(source);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir("movinsert_job");
    const fs::path file = dir / "target.mov";
    fs::copy_file(target, file);
    ASSERT_EQ(insertJob(source, file, c.flags), kStatusOk);
    EXPECT_EQ(fs::file_size(file), fs::file_size(target));
    const auto after = pictures(file);
    ASSERT_EQ(after.size(), before.size());
    for (size_t f = 0; f < after.size(); ++f) {
      const bool replaced = (c.flags & kInsertVideo) && f >= kFirst && f < kFirst + kCount;
      EXPECT_EQ(after[f], replaced ? inserted[f - kFirst] : before[f]) << "frame " << f;
    }
    // 1920 samples of 3 bytes a frame at 25 fps.
    const std::string b = pcm(file);
    const size_t frame = 1920 * 3, from = kFirst * frame, n = kCount * frame;
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.compare(0, from, b, 0, from), 0);
    EXPECT_EQ(b.compare(from, n, (c.flags & kInsertAudio) ? s : a, (c.flags & kInsertAudio) ? 0 : from, n), 0);
    EXPECT_EQ(a.compare(from + n, std::string::npos, b, from + n, std::string::npos), 0);
    EXPECT_EQ(fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", file.string(), "-f", "null", "-"}).err,
              "");
  }
}

TEST(InsertJob, RefusalsLeaveTheTargetAsItWas) {
  const fs::path target = movinserttest::targetMovie();
  const fs::path faster = movinserttest::fasterMovie();
  fx::TempDir dir("movinsert_job");
  const fs::path file = dir / "target.mov";
  fs::copy_file(target, file);
  TRVInserter* job = nullptr;
  EXPECT_EQ(insertJob(faster, file, kInsertVideo), int32_t(kStatusIncompatibleFiles));
  EXPECT_EQ(core()->insert(&job, nullptr, nullptr, file.wstring().c_str(), 1, 1), kStatusWrongPointer);
  EXPECT_EQ(core()->insert(&job, nullptr, (dir / "none.mov").wstring().c_str(), file.wstring().c_str(), 1, 1),
            kStatusUnsupportedFile);
  EXPECT_EQ(job, nullptr);
  EXPECT_EQ(fx::readFile(file), fx::readFile(target));
}

// Frames the target cannot take end the job with a write error, not with the
// end-of-target status that a tool counts as success, and leave the target
// as it was: a picture larger than the target's (nothing is written) and
// sound past the end of the target's sound track (from frame 5 on: frames
// 3 and 4, written before it, go back).
TEST(InsertJob, FramesTheTargetCannotTakeEndWithAWriteError) {
  fx::FixtureRecipe shortSound = movinserttest::movie("insert_short_sound.mov", "testsrc2", "1000", "pcm_s24le");
  shortSound.ffmpegArgs[7] += ":duration=0.2";
  const struct {
    const char* name;
    fs::path source, target;
    int32_t flags;
  } cases[] = {
      {"larger picture", movinserttest::targetMovie(), movinserttest::sourceMovie(), kInsertVideo},
      {"sound past the track", movinserttest::sourceMovie(), fx::fixture(shortSound), kInsertVideo | kInsertAudio},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir("movinsert_job");
    const fs::path file = dir / "target.mov";
    fs::copy_file(c.target, file);
    EXPECT_EQ(insertJob(c.source, file, c.flags), int32_t(kStatusWriteError));
    EXPECT_EQ(fs::file_size(file), fs::file_size(c.target));
    EXPECT_TRUE(fx::readFile(file) == fx::readFile(c.target));
  }
}

// A WAV file's sound over a range of the target's first track.
TEST(InsertJob, WavSoundOverTheRange) {
  const fs::path target = movinserttest::targetMovie();
  const fs::path wav = fx::fixture(
      {"insert_tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "0.4", "-c:a", "pcm_s24le"}});
  fx::TempDir dir("movinsert_job");
  const fs::path file = dir / "target.mov";
  fs::copy_file(target, file);
  auto* sink = new chaintest::Completion;
  TRVInserter* job = nullptr;
  // The WAV starts at target frame 3 (the target's time code is 0).
  ASSERT_EQ(core()->getWavInserter(&job, sink, wav.wstring().c_str(), file.wstring().c_str(), 0, 0, kFirst, 0),
            kStatusOk);
  job->setSourceStart(kFirst);
  job->setTargetPosition(kFirst);
  job->setLastOffset(kCount - 1);
  ASSERT_EQ(job->start(), kStatusOk);
  EXPECT_EQ(sink->wait(), kStatusOk);
  job->release();
  sink->release();
  const std::string a = pcm(target), b = pcm(file), w = pcm(wav);
  const size_t frame = 1920 * 3, from = kFirst * frame, n = kCount * frame;
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(a.compare(0, from, b, 0, from), 0);
  EXPECT_EQ(b.compare(from, n, w, 0, n), 0);
  EXPECT_EQ(a.compare(from + n, std::string::npos, b, from + n, std::string::npos), 0);
  EXPECT_EQ(pictures(file), pictures(target));
}

// A stop while the insert runs finishes the chain as stopped, and the job
// can run again.
TEST(InsertJob, StopAndRestart) {
  const fs::path target = movinserttest::targetMovie();
  const fs::path source = movinserttest::sourceMovie();
  fx::TempDir dir("movinsert_job");
  const fs::path file = dir / "target.mov";
  fs::copy_file(target, file);
  auto* sink = new chaintest::Completion;
  TRVInserter* job = nullptr;
  ASSERT_EQ(core()->insert(&job, sink, source.wstring().c_str(), file.wstring().c_str(), kInsertVideo, 1), kStatusOk);
  EXPECT_STREQ(job->getName(), "file 2 file inserter");
  EXPECT_EQ(job->stop(), kStatusOk);  // idle: nothing
  job->setLastOffset(0);
  ASSERT_EQ(job->start(), kStatusOk);
  const int32_t first = sink->wait();
  EXPECT_TRUE(first == kStatusOk || first == int32_t(kStatusOutOfRange)) << first;
  // The job turns idle once its end has left the chain, a moment after the
  // sink heard it: until then the range and a new start are refused.
  while (job->setTargetPosition(1) == kStatusFileIsBusy) std::this_thread::yield();
  ASSERT_EQ(job->start(), kStatusOk);
  job->stop();
  const int32_t second = sink->wait();
  EXPECT_TRUE(second == kStatusOk || second == int32_t(kStatusOutOfRange)) << second;
  job->release();
  sink->release();
}

}  // namespace
