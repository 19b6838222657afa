// The streamer the engine core builds over a live source test plug-in (the
// only reader of kind 19), sounding on ALSA's default device made a file
// over the null device: the source gets its pixel format, name and value,
// frames reach the sink and their sound the device in order; a source
// without frames gives empty samples at the frame pace.
#include <gtest/gtest.h>

#include "player_test_support.h"
#include "trv/sdk.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/core/core_impl.h"
#include "vorlan/core/dynamic_library.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

using namespace playertest;

struct SourceState {
  int32_t pixelFormat = 0, value = 0, frames = 0;
  std::string name;
};

class RealStreamer : public ::testing::Test {
 protected:
  void SetUp() override {
    core_ = std::make_unique<vorlan::core::TRVCoreImpl>(vorlan::fromUtf8((dir_ / "engine.log").string()).c_str(),
                                                        PLAYER_LIVE_TREE "/plugin", vorlan::core::engineStageMakers());
  }
  void TearDown() override {
    trv::safeRelease(&streamer_);
    core_.reset();
    sink_->release();
  }
  // What the loaded plug-in was told (the same library the loader holds).
  SourceState source() {
    vorlan::core::DynamicLibrary library(PLAYER_LIVE_TREE "/plugin/trvplayerlivesource.so");
    using StateFunction = void (*)(int32_t*, char*, size_t, int32_t*, int32_t*);
    SourceState s;
    auto get = library.function<StateFunction>("liveSourceState");
    if (!get) return s;
    char name[1100] = {};
    get(&s.pixelFormat, name, sizeof name, &s.value, &s.frames);
    s.name = name;
    return s;
  }

  AlsaHome home_{AlsaHome::kCaptureFile};
  vorlan::test::TempDir dir_{"vorlan-streamer"};
  std::unique_ptr<vorlan::core::TRVCoreImpl> core_;
  RecordingSink* sink_ = new RecordingSink;
  TRVStream* streamer_ = nullptr;
};

TEST_F(RealStreamer, FramesReachTheSinkAndTheirSoundTheDeviceInOrder) {
  ASSERT_EQ(core_->createStreamer(&streamer_, sink_, "studio feed", 42, kPixelFormatYuv10), kStatusOk);
  const SourceState told = source();
  EXPECT_EQ(told.pixelFormat, kPixelFormatYuv10);
  EXPECT_EQ(told.name, "studio feed");
  EXPECT_EQ(told.value, 42);
  ASSERT_EQ(streamer_->play(1), kStatusOk);
  constexpr int32_t kSamples = 2002, kPlayed = 15;
  ASSERT_TRUE(waitFor([&] { return sink_->sampleCount() >= kPlayed + 1; }, 60));
  // Stopped first: on the unpaced device a live source plays on without
  // end, and the capture with it.
  EXPECT_EQ(streamer_->stop(), kStatusOk);
  ASSERT_TRUE(waitFor([&] { return withoutSilence(home_.capture()).size() >= 2u * kSamples * kPlayed; }, 60));
  const Stereo played = withoutSilence(home_.capture());
  for (size_t i = 0; i < 2u * kSamples * kPlayed; i += 2) {
    const auto n = static_cast<int16_t>((i / 2) % 30000 + 1);
    ASSERT_EQ(played[i], n) << i;
    ASSERT_EQ(played[i + 1], -n) << i;
  }
  const auto frames = sink_->frames();
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], static_cast<int32_t>(i));
  for (const auto& e : sink_->events()) EXPECT_GT(e.peak0, 30.0f);  // levels attached
}

TEST_F(RealStreamer, ASourceWithoutFramesGivesEmptySamplesAtTheFramePace) {
  ASSERT_EQ(core_->createStreamer(&streamer_, sink_, "failing", 0, 0), kStatusOk);
  ASSERT_EQ(streamer_->play(1), kStatusOk);
  ASSERT_TRUE(waitFor([&] { return sink_->sampleCount() >= 3; }, 60));
  EXPECT_EQ(streamer_->stop(), kStatusOk);
  for (const auto& e : sink_->events()) {
    EXPECT_TRUE(e.video.empty());
    EXPECT_TRUE(e.audio.empty());
  }
  EXPECT_EQ(source().frames, 0);
}

}  // namespace
