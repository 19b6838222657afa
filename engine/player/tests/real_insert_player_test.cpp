// The insert player the engine core builds over the real plug-ins: inside
// its range it shows the insert clip's pictures as ffmpeg decodes them and
// carries the insert's sound on the routed channel; an insert of another
// size or frame rate is refused with 10. ALSA's default device, a file over
// the null device, plays exactly the frames' sound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "player_test_support.h"
#include "trv/sdk.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/core/core_impl.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace playertest;

// Makes short clips with ffmpeg, has the engine core build a player from two of them, and compares
// what reaches the recording sink and the capture file with ffmpeg's own decode of the same clips.
// The fixture prepares clips and core, and each test calls make() for the player. Range, routing
// and out point are set before play starts, and results are read once the sink has seen the end.
vorlan::test::FixtureRecipe clip(const std::string& name, const std::string& picture, const std::string& size,
                                 int rate, const std::string& sound) {
  return {name,
          {"-f", "lavfi", "-i", picture + "=size=" + size + ":rate=" + std::to_string(rate) + ":duration=0.8", "-f",
           "lavfi", "-i", "aevalsrc=" + sound + ":s=48000:d=0.8", "-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt",
           "yuv422p10le", "-c:a", "pcm_s16le"}};
}

// A failed run is only recorded as a test failure; whatever ffmpeg had written still comes back,
// as raw bytes held in a string.
std::string ffmpegBytes(const std::vector<std::string>& args) {
  const auto result = vorlan::test::runProgram("/usr/bin/ffmpeg", args);
  EXPECT_EQ(result.rawStatus, 0) << result.err;
  return result.out;
}

class RealInsertPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The four tones differ (330 and 550 Hz here, 770 and 220 Hz in the insert), so a swapped clip
    // or channel cannot pass the sample comparison.
    main_ = vorlan::test::fixture(clip("insert_main.mov", "testsrc2", "320x180", 25, "0.4*sin(2*PI*330*t)|0.3*sin(2*PI*550*t)"));
    insert_ = vorlan::test::fixture(clip("insert_insert.mov", "smptebars", "320x180", 25, "0.2*sin(2*PI*770*t)|0.35*sin(2*PI*220*t)"));
    core_ = std::make_unique<vorlan::core::TRVCoreImpl>(
        vorlan::fromUtf8((dir_ / "engine.log").string()).c_str(),
        (vorlan::test::distDir() / "plugins" / "plugin").string(), vorlan::core::engineStageMakers());
  }
  void TearDown() override {
    trv::safeRelease(&player_);
    core_.reset();
    sink_->release();
  }
  // Returns the status instead of asserting it, because one test expects a refusal.
  TRVStatus make(const fs::path& insert) {
    return core_->createInsertPlayer(&player_, sink_, vorlan::fromUtf8(main_.string()).c_str(),
                                     vorlan::fromUtf8(insert.string()).c_str(), true);
  }

  AlsaHome home_{AlsaHome::kCaptureFile};
  vorlan::test::TempDir dir_{"vorlan-insert-player"};
  fs::path main_, insert_;
  std::unique_ptr<vorlan::core::TRVCoreImpl> core_;
  RecordingSink* sink_ = new RecordingSink;
  TRVPlayer* player_ = nullptr;
};

TEST_F(RealInsertPlayer, TheRangeShowsTheInsertsPicturesAndRoutedSound) {
  ASSERT_EQ(make(insert_), kStatusOk);
  TRVProperty range;
  range.reset(kPropPlayRange);
  range.write<int32_t>(4, 5);
  // The value is the distance to the last frame, not a count: 5 + 4 = 9, which makes five frames.
  range.write<int32_t>(12, 4);  // frames 5 to 9
  ASSERT_EQ(player_->setProperty(&range), kStatusOk);
  TRVProperty flags;
  flags.reset(kPropInsertType);
  flags.write<int32_t>(4, 3);
  ASSERT_EQ(player_->setProperty(&flags), kStatusOk);
  TRVProperty route;
  route.reset(kPropAudioRoute);
  route.write<int32_t>(4, 0);
  route.write<int32_t>(8, 1);  // main channel 0 from insert channel 1
  ASSERT_EQ(player_->setProperty(&route), kStatusOk);
  route.write<int32_t>(4, 1);
  route.write<int32_t>(8, 440);  // main channel 1 a 440 Hz tone
  ASSERT_EQ(player_->setProperty(&route), kStatusOk);
  // Frames 0 to 11 play, twelve in all, so main frames are checked on both sides of the range.
  ASSERT_EQ(player_->setOutPoint(12), kStatusOk);
  ASSERT_EQ(player_->play(1), kStatusOk);
  ASSERT_TRUE(waitFor([&] { return sink_->sampleCount() == 12 && sink_->endCount() == 1; }, 60));
  // The device plays exactly the frames' sound as they reach the sink.
  Stereo sent;
  for (const auto& e : sink_->events()) {
    const auto samples = toSamples(std::string(e.audio.begin(), e.audio.end()));
    sent.insert(sent.end(), samples.begin(), samples.end());
  }
  // Pairs of zeros are dropped from both sides of the comparison, since the clips contain some
  // themselves: every tone starts at sin(0) = 0.
  const Stereo wanted = withoutSilence(sent);
  EXPECT_TRUE(waitFor([&] { return withoutSilence(home_.capture()).size() >= wanted.size(); }, 60));
  trv::safeRelease(&player_);
  EXPECT_TRUE(withoutSilence(home_.capture()) == wanted);

  auto pictures = [](const fs::path& file) {
    return ffmpegBytes({"-v", "error", "-i", file.string(), "-map", "0:v", "-c:v", "v210", "-f", "rawvideo", "-"});
  };
  auto sound = [](const fs::path& file) {
    return toSamples(ffmpegBytes({"-v", "error", "-i", file.string(), "-map", "0:a", "-f", "s16le", "-"}));
  };
  std::vector<int32_t> tone;
  const std::string mainPictures = pictures(main_), insertPictures = pictures(insert_);
  const auto mainSound = sound(main_), insertSound = sound(insert_);
  // 0.8 seconds at 25 frames per second are 20 pictures.
  const size_t pictureBytes = mainPictures.size() / 20;
  const int32_t stride = static_cast<int32_t>(pictureBytes / 180);
  for (const auto& e : sink_->events()) {
    if (e.end) continue;
    const int32_t f = e.frameNumber;
    const bool inside = f >= 5 && f <= 9;
    // Pictures: the decoded rows differ from FFmpeg's by rounding at most.
    const std::string& theirs = inside ? insertPictures : mainPictures;
    // The insert starts from its own first picture at the start of the range: frame 7 is compared
    // with insert picture 2.
    const size_t at = pictureBytes * static_cast<size_t>(inside ? f - 5 : f);
    double squares = 0;
    size_t values = 0;
    // A row has 640 values, three to a word; the division gives 213 whole words, which keeps row
    // padding out of the comparison.
    for (int32_t y = 0; y < 180; ++y)
      for (int32_t w = 0; w < 320 * 2 / 3; ++w) {
        uint32_t a, b;
        std::memcpy(&a, e.video.data() + static_cast<size_t>(y) * e.videoStride + 4 * w, 4);
        std::memcpy(&b, theirs.data() + at + static_cast<size_t>(y) * stride + 4 * w, 4);
        for (int k = 0; k < 3; ++k) {
          // Both fields become double before the subtraction, as an unsigned difference below zero
          // would wrap.
          const double d = double((a >> (10 * k)) & 1023) - double((b >> (10 * k)) & 1023);
          squares += d * d;
          ++values;
        }
      }
    // Identical pictures would divide by zero, so they count as 1000. The 45 dB limit allows a
    // root mean square error of about 5.8 of 1023 steps.
    const double psnr = squares == 0 ? 1000 : 10 * std::log10(1023.0 * 1023.0 * values / squares);
    EXPECT_GE(psnr, 45.0) << "frame " << f;
    // Sound: channel 0 from the insert's channel 1 inside, the main's
    // outside; channel 1 the tone inside, the main's outside.
    const auto left = channelOf(e.audio, 2, 2, 0), right = channelOf(e.audio, 2, 2, 1);
    ASSERT_EQ(left.size(), 1920u);
    // The tone is judged by frequency, not sample by sample, so its five frames are joined into
    // one run.
    if (inside) tone.insert(tone.end(), right.begin(), right.end());
    for (size_t i = 0; i < 1920; ++i) {
      const size_t n = static_cast<size_t>(f) * 1920 + i;
      // Meaningful only inside the range; for an earlier frame f - 5 is negative and wraps, but
      // the index is then not used.
      const size_t fromInsert = static_cast<size_t>(f - 5) * 1920 + i;
      // Frame 7, sample 0 reads insert pair 3840, so element 7681, its channel 1.
      ASSERT_EQ(left[i], inside ? insertSound[2 * fromInsert + 1] : mainSound[2 * n]) << "frame " << f << " " << i;
      if (!inside) ASSERT_EQ(right[i], mainSound[2 * n + 1]) << "frame " << f << " " << i;
    }
  }
  ASSERT_EQ(tone.size(), 5u * 1920);
  EXPECT_NEAR(toneHz(tone), 440.0, 1.0);
}

// Each insert differs from the main clip's picture format in one respect, size or rate, so each
// check is tested alone.
TEST_F(RealInsertPlayer, AnInsertOfAnotherSizeOrRateIsRefused) {
  EXPECT_EQ(make(vorlan::test::fixture(clip("insert_large.mov", "smptebars", "640x360", 25, "0"))),
            kStatusIncompatibleFiles);
  EXPECT_EQ(player_, nullptr);
  EXPECT_EQ(make(vorlan::test::fixture(clip("insert_30fps.mov", "smptebars", "320x180", 30, "0"))),
            kStatusIncompatibleFiles);
  EXPECT_EQ(player_, nullptr);
}

}  // namespace
