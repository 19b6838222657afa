// The file player that the engine core builds over the real plug-ins,
// sounding on ALSA's default device made a file over the null device:
// ffmpeg-made ProRes 422 and H.264 (GOP 12 with B-frames) clips with stereo
// PCM play every frame in order, each picture as ffmpeg decodes that frame
// into the display layout, with the audio levels attached, and the device
// plays exactly the clip's sound; H.264 also plays backward through the
// reverse reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <sstream>
#include <thread>

#include "player_test_support.h"
#include "trv/sdk.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/core/core_impl.h"
#include "vorlan/player/audio_playback_filter.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace playertest;

constexpr int32_t kWidth = 320, kHeight = 180, kFrames = 30;

struct Clip {
  const char* name;
  vorlan::test::FixtureRecipe recipe;
  int32_t displayFormat;                  // the pixel format the player shows
  // ffmpeg's output options for that layout. Its scaler is kept to one
  // thread: FFmpeg's fast bilinear chroma comes out differently when its
  // slices are cut for 13 or 16 threads.
  std::vector<std::string> ffmpegPicture;
};

std::vector<std::string> sourceInputs() {
  return {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=1.2", "-f", "lavfi", "-i",
          "aevalsrc=0.4*sin(2*PI*330*t)|0.3*sin(2*PI*550*t):s=48000:d=1.2"};
}

Clip prores() {
  auto args = sourceInputs();
  args.insert(args.end(), {"-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s16le"});
  return {"ProRes422", {"player_prores422.mov", args}, kPixelFormatYuv10, {"-c:v", "v210"}};
}

Clip h264() {
  auto args = sourceInputs();
  args.insert(args.end(), {"-c:v", "libx264", "-g", "12", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "pcm_s24le"});
  return {"H264", {"player_h264_gop12.mov", args}, kPixelFormatYuv8,
          {"-filter_threads", "1", "-sws_flags", "fast_bilinear", "-pix_fmt", "uyvy422", "-c:v", "rawvideo"}};
}

std::string ffmpegBytes(const std::vector<std::string>& args) {
  const auto result = vorlan::test::runProgram("/usr/bin/ffmpeg", args);
  EXPECT_EQ(result.rawStatus, 0) << result.err;
  return result.out;
}

// The component values of one picture row by row (v210 words unpacked).
std::vector<int32_t> components(const uint8_t* picture, int32_t stride, int32_t format) {
  std::vector<int32_t> out;
  for (int32_t y = 0; y < kHeight; ++y) {
    const uint8_t* row = picture + static_cast<size_t>(y) * stride;
    if (format == kPixelFormatYuv8) {
      out.insert(out.end(), row, row + 2 * kWidth);
      continue;
    }
    // v210: three 10-bit values per little-endian word, 48 pixels in 32 words.
    const int32_t values = 2 * kWidth;
    for (int32_t w = 0; 3 * w < values; ++w) {
      uint32_t word;
      std::memcpy(&word, row + 4 * w, 4);
      for (int32_t k = 0; k < 3 && 3 * w + k < values; ++k) out.push_back(static_cast<int32_t>((word >> (10 * k)) & 1023));
    }
  }
  return out;
}

double psnr(const std::vector<int32_t>& a, const std::vector<int32_t>& b, double peak) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += static_cast<double>(a[i] - b[i]) * (a[i] - b[i]);
  if (sum == 0) return 1000;
  return 10 * std::log10(peak * peak * static_cast<double>(a.size()) / sum);
}

// What reached a sink: "3" a frame, "E0" an end with its status.
std::string shown(RecordingSink& sink) {
  std::string out;
  for (const auto& e : sink.events())
    out += (out.empty() ? "" : " ") + (e.end ? "E" + std::to_string(e.status) : std::to_string(e.frameNumber));
  return out;
}

class RealPlayer : public ::testing::TestWithParam<Clip> {
 protected:
  void SetUp() override {
    clip_ = vorlan::test::fixture(GetParam().recipe);
    core_ = std::make_unique<vorlan::core::TRVCoreImpl>(
        vorlan::fromUtf8((dir_ / "engine.log").string()).c_str(),
        (vorlan::test::distDir() / "plugins" / "plugin").string(), vorlan::core::engineStageMakers());
  }
  void TearDown() override {
    trv::safeRelease(&player_);
    core_.reset();
    sink_->release();
  }
  // The engine log's lines about the sound device so far.
  std::string deviceLines() {
    std::string out;
    std::istringstream log(vorlan::test::readFile(dir_ / "engine.log"));
    for (std::string line; std::getline(log, line);)
      if (line.find("AudioPlaybackFilter") != std::string::npos) out += line + "\n";
    return out;
  }
  void makePlayer() {
    ASSERT_EQ(core_->createPlayer(&player_, sink_, vorlan::fromUtf8(clip_.string()).c_str()), kStatusOk);
  }
  // Every picture the sink got, against ffmpeg's decode of its frame.
  void expectPicturesAsFfmpegDecodes() {
    const Clip& c = GetParam();
    std::vector<std::string> args = {"-v", "error", "-i", clip_.string(), "-map", "0:v"};
    args.insert(args.end(), c.ffmpegPicture.begin(), c.ffmpegPicture.end());
    args.insert(args.end(), {"-f", "rawvideo", "-"});
    const std::string decoded = ffmpegBytes(args);
    const size_t frameBytes = decoded.size() / kFrames;
    ASSERT_EQ(frameBytes * kFrames, decoded.size());
    const int32_t ffmpegStride = static_cast<int32_t>(frameBytes / kHeight);
    const double peak = c.displayFormat == kPixelFormatYuv10 ? 1023 : 255;
    for (const auto& e : sink_->events()) {
      if (e.end) continue;
      ASSERT_GE(e.frameNumber, 0);
      ASSERT_LT(e.frameNumber, kFrames);
      ASSERT_GE(e.video.size(), static_cast<size_t>(e.videoStride) * kHeight);
      const auto ours = components(e.video.data(), e.videoStride, c.displayFormat);
      const auto theirs = components(reinterpret_cast<const uint8_t*>(decoded.data()) + frameBytes * e.frameNumber,
                                     ffmpegStride, c.displayFormat);
      EXPECT_GE(psnr(ours, theirs, peak), 45.0) << "frame " << e.frameNumber;
    }
  }

  AlsaHome home_{AlsaHome::kCaptureFile};
  vorlan::test::TempDir dir_{"vorlan-player"};
  fs::path clip_;
  std::unique_ptr<vorlan::core::TRVCoreImpl> core_;
  RecordingSink* sink_ = new RecordingSink;
  TRVPlayer* player_ = nullptr;
};

TEST_P(RealPlayer, PlaysEveryFrameAsFfmpegDecodesItAndTheDeviceTheClipsSound) {
  makePlayer();
  ASSERT_EQ(player_->play(1), kStatusOk);
  ASSERT_TRUE(waitFor([&] { return sink_->endCount() == 1 && sink_->sampleCount() == kFrames; }, 60)) << shown(*sink_);
  // A frame reaches the sink as its sound starts: the player is released
  // (which stops the device) once the device has played all of it.
  const Stereo sound = toSamples(
      ffmpegBytes({"-v", "error", "-i", clip_.string(), "-map", "0:a", "-ac", "2", "-f", "s16le", "-"}));
  const Stereo wanted = withoutSilence(sound);
  EXPECT_TRUE(waitFor([&] { return withoutSilence(home_.capture()).size() >= wanted.size(); }, 60));
  trv::safeRelease(&player_);
  std::vector<int32_t> all(kFrames);
  for (int32_t f = 0; f < kFrames; ++f) all[f] = f;
  EXPECT_EQ(sink_->frames(), all);
  for (const auto& e : sink_->events()) {
    if (e.end) {
      EXPECT_EQ(e.status, 0);
    } else {
      EXPECT_EQ(e.type, 0);
      EXPECT_GT(e.peak0, 40.0f) << "levels attached to frame " << e.frameNumber;
    }
  }
  expectPicturesAsFfmpegDecodes();
  const Stereo played = withoutSilence(home_.capture());
  EXPECT_EQ(played.size(), wanted.size());
  EXPECT_TRUE(played == wanted);
}

TEST_P(RealPlayer, PlaysBackwardFromMidRunFrameByFrame) {
  makePlayer();
  TRVPlayer* player = player_;
  sink_->onProcess = [player](TRVSample* s) {
    // The loop runs at most about 11 frames ahead of the sound, so the
    // run has not reached the last frame yet.
    if (s->getFrameNumber() == 5) player->setDirection(-1);
  };
  ASSERT_EQ(player_->play(1), kStatusOk);
  ASSERT_TRUE(waitFor([&] { return sink_->endCount() == 1 && !sink_->frames().empty() && sink_->frames().back() == 0; }, 60))
      << shown(*sink_) << "\n" << deviceLines();
  trv::safeRelease(&player_);
  // Up to the frame the loop had reached when the sink turned it, then
  // down frame by frame to the first.
  const auto frames = sink_->frames();
  size_t top = 0;
  while (top + 1 < frames.size() && frames[top + 1] == frames[top] + 1) ++top;
  ASSERT_GE(frames[top], 5);
  ASSERT_LT(frames[top], kFrames - 1);
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(frames[i], i <= top ? static_cast<int32_t>(i) : frames[top] - static_cast<int32_t>(i - top)) << i;
  EXPECT_EQ(frames.size(), 2 * static_cast<size_t>(frames[top]) + 1);
  expectPicturesAsFfmpegDecodes();
}

TEST_P(RealPlayer, ShowsSingleFramesSilently) {
  makePlayer();
  player_->showFrame(17);
  ASSERT_TRUE(waitFor([&] { return sink_->sampleCount() == 1; }));
  player_->showFrame(4);
  ASSERT_TRUE(waitFor([&] { return sink_->sampleCount() == 2; }));
  trv::safeRelease(&player_);
  EXPECT_EQ(sink_->frames(), (std::vector<int32_t>{17, 4}));
  for (const auto& e : sink_->events()) EXPECT_EQ(e.type, kSampleEndMarker);
  expectPicturesAsFfmpegDecodes();
  EXPECT_TRUE(withoutSilence(home_.capture()).empty());
}

TEST_P(RealPlayer, TheSoundLibrariesMessagesGoToTheEngineLogNotToStandardError) {
  const fs::path captured = dir_ / "stderr.txt";
  std::fflush(stderr);
  const int saved = dup(2);
  const int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, 2);
  makePlayer();
  trv::safeRelease(&player_);
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(file);
  core_.reset();  // completes the engine log
  EXPECT_EQ(vorlan::test::readFile(captured), "");
  const std::string log = vorlan::test::readFile(dir_ / "engine.log");
  EXPECT_TRUE(log.find("JACK: ") != std::string::npos || log.find("ALSA: ") != std::string::npos) << log;
}

// Filters made and dropped on many threads at once open and close the one
// device through PortAudio's process-wide state one at a time.
TEST(AudioOut, FiltersOnManyThreadsOpenAndCloseTheDeviceInTurn) {
  AlsaHome home(AlsaHome::kCaptureFile);
  std::vector<std::thread> threads;
  std::atomic<int32_t> made{0};
  for (int32_t t = 0; t < 6; ++t)
    threads.emplace_back([&made] {
      for (int32_t i = 0; i < 4; ++i) {
        TRVFilter* filter = nullptr;
        if (vorlan::player::createAudioPlaybackFilter(&filter, {2, 2, 48000, 25, 1}, nullptr) == kStatusOk) {
          made.fetch_add(1);
          filter->release();
        }
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(made.load(), 24);
}

INSTANTIATE_TEST_SUITE_P(Clips, RealPlayer, ::testing::Values(prores(), h264()),
                         [](const ::testing::TestParamInfo<Clip>& info) { return std::string(info.param.name); });

void PrintTo(const Clip& c, std::ostream* os) { *os << c.name; }

}  // namespace
