// The audio playback filter on a device that the test thread drives: what
// the device plays of ffmpeg-made PCM (16 and 24 bits, 1 to 8 channels)
// against ffmpeg's own 16-bit conversion of the same samples, with channel
// pairs, volumes, mutes and reverse play; when frames reach the sink; how
// the producer is held and paced; and the pacing form without a device.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "player_test_support.h"
#include "trv/identifiers.h"
#include "vorlan/player/audio_playback_filter.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

using namespace playertest;
using vorlan::player::AudioLayout;
using vorlan::player::createAudioPlaybackFilter;
using vorlan::player::playbackStateRecord;

constexpr int32_t kFrameSamples = 1920;  // 25 fps at 48 kHz

struct Pcm {
  Bytes source;                 // interleaved, bits / 8 bytes per sample
  std::vector<int16_t> ffmpeg;  // ffmpeg's s16le of the same samples
};

// 0.48 s of a different tone on every channel, as ffmpeg writes it raw.
Pcm tones(int32_t channels, int32_t bits) {
  std::string expression;
  for (int32_t c = 0; c < channels; ++c)
    expression += (c ? "|" : "") + std::string("0.4*sin(2*PI*") + std::to_string(250 + 130 * c) + "*t)";
  const std::string format = bits == 16 ? "s16le" : "s24le";
  const std::string name = "player_tones_" + std::to_string(channels) + "ch_" + std::to_string(bits);
  const auto source = vorlan::test::fixture(
      {name + ".raw",
       {"-f", "lavfi", "-i", "aevalsrc=" + expression + ":s=48000:d=0.48", "-c:a", "pcm_" + format, "-f", format}});
  const auto reference = vorlan::test::fixture(
      {name + "_s16.raw",
       {"-f", format, "-ar", "48000", "-ac", std::to_string(channels), "-i", source.string(), "-f", "s16le"}});
  const std::string bytes = vorlan::test::readFile(source);
  return {Bytes(bytes.begin(), bytes.end()), toSamples(vorlan::test::readFile(reference))};
}

struct Harness {
  explicit Harness(AudioLayout layout = {2, 2, 48000, 25, 1}, bool opens = true) {
    device->opens = opens;
    createAudioPlaybackFilter(&filter, layout, testDevice(device), sleeper);
    filter->append(sink);
  }
  ~Harness() {
    filter->release();
    sink->release();
  }
  void send(TRVSample* sample) {
    filter->process(sample);
    sample->release();
  }
  std::shared_ptr<DeviceState> device = std::make_shared<DeviceState>();
  TestSleeper sleeper;
  TRVFilter* filter = nullptr;
  RecordingSink* sink = new RecordingSink;
};

struct PlayCase {
  int32_t channels, bits, pair;
  double volume;
  int32_t muteLeft, muteRight;
  int32_t reverseFrom;  // frames from this one on are sent after {30, -1}; -1 never
};

void PrintTo(const PlayCase& c, std::ostream* os) {
  *os << c.channels << " channels of " << c.bits << " bits, pair " << c.pair << ", volume " << c.volume;
}

class Playback : public ::testing::TestWithParam<PlayCase> {};

// What the device should play of ffmpeg's samples for a case.
Stereo expected(const PlayCase& c, const Pcm& pcm, int32_t frames) {
  Stereo out;
  for (int32_t f = 0; f < frames; ++f) {
    const bool reverse = c.reverseFrom >= 0 && f >= c.reverseFrom;
    for (int32_t i = 0; i < kFrameSamples; ++i) {
      const int32_t s = f * kFrameSamples + (reverse ? kFrameSamples - 1 - i : i);
      for (int32_t side = 0; side < 2; ++side) {
        const int32_t channel = 2 * c.pair + side;
        const bool muted = side == 0 ? c.muteLeft : c.muteRight;
        int16_t v = 0;
        if (!muted && channel < c.channels && c.volume > 0) v = pcm.ffmpeg[static_cast<size_t>(s) * c.channels + channel];
        if (c.volume > 0 && c.volume < 1 && !(c.muteLeft && c.muteRight))
          v = static_cast<int16_t>(static_cast<float>(v) * static_cast<float>(c.volume));
        out.push_back(v);
      }
    }
  }
  return withoutSilence(out);
}

TEST_P(Playback, DevicePlaysTheChosenPairOfFfmpegsSamples) {
  const PlayCase c = GetParam();
  const Pcm pcm = tones(c.channels, c.bits);
  const int32_t bytes = c.bits / 8;
  const int32_t frameBytes = kFrameSamples * c.channels * bytes;
  const int32_t frames = static_cast<int32_t>(pcm.source.size()) / frameBytes;
  ASSERT_GE(frames, 12);
  Harness h({bytes, c.channels, 48000, 25, 1});
  TRVProperty state = playbackStateRecord(c.pair, c.muteLeft, c.muteRight, c.volume);
  h.filter->setProperty(&state);
  h.sleeper.during = [&h] { h.device->awaitNextPull(); };
  std::thread producer([&] {
    for (int32_t f = 0; f < frames; ++f) {
      if (f == c.reverseFrom) {
        TRVProperty reverse;
        reverse.reset(kPropDirection);
        reverse.write<int32_t>(4, -1);
        h.filter->setProperty(&reverse);
      }
      const auto* at = pcm.source.data() + static_cast<size_t>(f) * frameBytes;
      h.send(pcmSample(f, Bytes(at, at + frameBytes)));
    }
    h.filter->endOfStream(1, 0);
  });
  // The sound card's side: buffers while the stream runs, until every
  // frame has reached the sink and the starved stream has stopped.
  while (!(h.sink->endCount() == 1 && h.sink->sampleCount() == static_cast<size_t>(frames) && !h.device->active)) {
    if (!h.device->pull()) std::this_thread::yield();
  }
  producer.join();
  EXPECT_EQ(h.sink->frames().size(), static_cast<size_t>(frames));
  const Stereo played = withoutSilence(h.device->capture);
  const Stereo wanted = expected(c, pcm, frames);
  if (played.size() != wanted.size()) {
    size_t i = 0;
    while (i < played.size() && played[i] == wanted[i]) ++i;
    ADD_FAILURE() << "first difference at " << i << ": " << (i < played.size() ? played[i] : 0) << " vs " << wanted[i];
  }
  ASSERT_EQ(played.size(), wanted.size());
  EXPECT_TRUE(played == wanted);
}

std::string playName(const ::testing::TestParamInfo<PlayCase>& info) {
  const PlayCase& c = info.param;
  return std::to_string(c.channels) + "ch" + std::to_string(c.bits) + "bitPair" + std::to_string(c.pair) + "Volume" +
         std::to_string(static_cast<int>(c.volume * 100 + 1000)) + "Mute" + std::to_string(c.muteLeft) +
         std::to_string(c.muteRight) + "ReverseFrom" + std::to_string(c.reverseFrom + 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, Playback,
                         ::testing::Values(PlayCase{2, 16, 0, 1.0, 0, 0, -1},   // stereo as it is
                                           PlayCase{2, 24, 0, 1.0, 0, 0, -1},   // top two bytes of 24 bits
                                           PlayCase{1, 16, 0, 1.0, 0, 0, -1},   // mono: left only
                                           PlayCase{8, 24, 1, 1.0, 0, 0, -1},   // pair 1: channels 2 and 3
                                           PlayCase{8, 16, 3, 1.0, 0, 0, -1},   // the last pair
                                           PlayCase{6, 24, 3, 1.0, 0, 0, -1},   // a pair beyond the channels
                                           PlayCase{2, 16, 0, 0.5, 0, 0, -1},   // halved toward zero
                                           PlayCase{2, 24, 0, 2.0, 0, 0, -1},   // 1 or more leaves
                                           PlayCase{2, 16, 0, 0.0, 0, 0, -1},   // 0 silences
                                           PlayCase{2, 16, 0, -1.0, 0, 0, -1},  // below 0 silences
                                           PlayCase{2, 16, 0, 0.5, 1, 0, -1},   // left muted
                                           PlayCase{4, 24, 1, 1.0, 0, 1, -1},   // right muted
                                           PlayCase{2, 16, 0, 1.0, 0, 0, 0},    // {30, -1} before every frame
                                           PlayCase{3, 24, 0, 1.0, 0, 0, 5}),  // later frames reversed
                         playName);

TEST(PlaybackFilter, EndMarkersPassAtOnceAndAreNotHeard) {
  Harness h;
  for (int32_t f = 0; f < 12; ++f) h.send(pcmSample(f, Bytes(kFrameSamples * 4, 0x55), 0, 0, kSampleEndMarker));
  EXPECT_EQ(h.sink->sampleCount(), 12u);
  EXPECT_EQ(h.device->restarts.load(), 0);
  EXPECT_TRUE(h.sleeper.sleeps().empty());
}

TEST(PlaybackFilter, TheFirstFrameReachesTheSinkWhenTheSixthIsQueuedAndPlays) {
  Harness h;
  for (int32_t f = 0; f < 5; ++f) h.send(pcmSample(f, Bytes(kFrameSamples * 4, 1)));
  EXPECT_FALSE(h.device->active);
  EXPECT_FALSE(h.device->pull());
  EXPECT_EQ(h.sink->sampleCount(), 0u);
  h.send(pcmSample(5, Bytes(kFrameSamples * 4, 1)));
  EXPECT_EQ(h.device->restarts.load(), 1);
  EXPECT_EQ(h.sink->sampleCount(), 0u);
  ASSERT_TRUE(h.device->pull());
  EXPECT_EQ(h.sink->frames(), std::vector<int32_t>{0});
}

TEST(PlaybackFilter, ProcessHoldsWhileMoreThanTenFramesWait) {
  Harness h;
  h.sleeper.hold(true);
  std::atomic<int32_t> returned{0};
  std::thread producer([&] {
    for (int32_t f = 0; f < 11; ++f) {
      h.send(pcmSample(f, Bytes(kFrameSamples * 4, 1)));
      returned.fetch_add(1);
    }
  });
  ASSERT_TRUE(h.sleeper.waitSleeps(1));
  EXPECT_EQ(returned.load(), 10);
  EXPECT_EQ(h.sleeper.sleeps(), std::vector<int32_t>{10});
  // 1920 frames are 7.5 buffers: the eighth request finishes frame 0.
  for (int32_t i = 0; i < 7; ++i) ASSERT_TRUE(h.device->pull());
  h.sleeper.let();
  ASSERT_TRUE(h.sleeper.waitSleeps(2));
  EXPECT_EQ(returned.load(), 10);
  ASSERT_TRUE(h.device->pull());
  h.sleeper.let();
  producer.join();
  EXPECT_EQ(returned.load(), 11);
  EXPECT_EQ(h.sink->frames(), (std::vector<int32_t>{0, 1}));
}

TEST(PlaybackFilter, EndOfStreamStartsAStoppedStreamForATailAndPassesFirst) {
  Harness h;
  for (int32_t f = 0; f < 3; ++f) h.send(pcmSample(f, Bytes(kFrameSamples * 4, 1)));
  EXPECT_FALSE(h.device->active);
  h.filter->endOfStream(1, 0);
  EXPECT_EQ(h.device->restarts.load(), 1);
  h.device->pullUntilStopped();
  const auto events = h.sink->events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_TRUE(events[0].end);
  EXPECT_EQ(h.sink->frames(), (std::vector<int32_t>{0, 1, 2}));
}

TEST(PlaybackFilter, ThousandStarvedRequestsStopTheStreamAndTheNextBurstRestartsIt) {
  Harness h;
  for (int32_t f = 0; f < 6; ++f) h.send(pcmSample(f, Bytes(kFrameSamples * 4, 1)));
  for (int32_t i = 0; i < 45; ++i) ASSERT_TRUE(h.device->pull());  // 6 frames are 45 buffers
  int32_t starved = 0;
  while (h.device->pull()) ++starved;
  EXPECT_EQ(starved, 1001);
  EXPECT_FALSE(h.device->active);
  EXPECT_EQ(h.sink->sampleCount(), 6u);
  for (int32_t f = 6; f < 12; ++f) h.send(pcmSample(f, Bytes(kFrameSamples * 4, 1)));
  EXPECT_EQ(h.device->restarts.load(), 2);
  EXPECT_TRUE(h.device->pull());
  EXPECT_EQ(h.sink->sampleCount(), 7u);
}

// An unpaced device may play what is queued, starve and complete before
// the restart that started it has returned; a stream that still reads as
// active is then known to be complete and the tail restarts it.
TEST(PlaybackFilter, AStreamThatCompletesWhileStartingIsStartedAgainForTheTail) {
  Harness h;
  h.device->reportsCompletion = false;
  h.device->onStart = [&h] {
    if (h.device->restarts.load() == 1) h.device->pullUntilStopped();
  };
  for (int32_t f = 0; f < 6; ++f) h.send(pcmSample(f, Bytes(kFrameSamples * 4, 1)));
  EXPECT_EQ(h.sink->sampleCount(), 6u);
  for (int32_t f = 6; f < 9; ++f) h.send(pcmSample(f, Bytes(kFrameSamples * 4, 1)));
  h.filter->endOfStream(1, 0);
  EXPECT_EQ(h.device->restarts.load(), 2);
  h.device->pullUntilStopped();
  EXPECT_EQ(h.sink->frames(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(PlaybackFilter, AStalledDeviceIsStoppedAndTheProducerPacesTheSurplus) {
  Harness h;
  for (int32_t f = 0; f < 11; ++f) h.send(pcmSample(f, Bytes(kFrameSamples * 4, 1)));
  // Nobody asks the device for buffers: after 100 waits of 10 ms the
  // filter stops it and plays frame 0 out itself.
  const auto sleeps = h.sleeper.sleeps();
  ASSERT_EQ(sleeps.size(), 101u);
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 10), 100);
  EXPECT_EQ(sleeps.back(), 40);
  EXPECT_EQ(h.device->stops.load(), 1);
  EXPECT_EQ(h.sink->frames(), std::vector<int32_t>{0});
}

// A frame without sound (no audio part, or one without a whole sample
// frame) is paced by sleeping; in the device form it reaches the sink after
// the frames queued before it, whether the stream had started or not.
struct BehindCase {
  int32_t queued;
  bool emptyAudioPart;
};

void PrintTo(const BehindCase& c, std::ostream* os) {
  *os << c.queued << " queued, " << (c.emptyAudioPart ? "an empty audio part" : "no audio part");
}

class FramesWithoutSound : public ::testing::TestWithParam<BehindCase> {};

TEST_P(FramesWithoutSound, ReachTheSinkAfterTheFramesQueuedBeforeThem) {
  const BehindCase c = GetParam();
  Harness h;
  h.sleeper.during = [&h] { h.device->pull(); };  // the device plays while the producer sleeps
  std::vector<int32_t> expected;
  for (int32_t f = 0; f < c.queued; ++f) {
    h.send(pcmSample(f, Bytes(kFrameSamples * 4, 1)));
    expected.push_back(f);
  }
  h.send(c.emptyAudioPart ? pcmSample(c.queued, Bytes{}) : silentSample(c.queued));
  expected.push_back(c.queued);
  EXPECT_EQ(h.sink->frames(), expected);
  EXPECT_EQ(h.sleeper.sleeps().back(), 40);
}

INSTANTIATE_TEST_SUITE_P(Cases, FramesWithoutSound,
                         ::testing::Values(BehindCase{3, false},   // stream not started yet
                                           BehindCase{7, false},   // stream playing
                                           BehindCase{3, true}),   // an audio part of no bytes
                         [](const ::testing::TestParamInfo<BehindCase>& info) {
                           return std::to_string(info.param.queued) + "Queued" +
                                  (info.param.emptyAudioPart ? "EmptyAudioPart" : "NoAudioPart");
                         });

struct PaceCase {
  bool device;
  int32_t rateNumerator, rateDenominator;
  int32_t samples;  // -1: no audio part
  int32_t channels, bytesPerSample;
  int32_t sleepMs;
  int32_t sampleRate = 48000;
};

void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.samples << " samples, " << c.sleepMs << " ms"; }

class Pacing : public ::testing::TestWithParam<PaceCase> {};

TEST_P(Pacing, SleepsTheFramesDurationBeforeHandingItOn) {
  const PaceCase c = GetParam();
  Harness h({c.bytesPerSample, c.channels, c.sampleRate, c.rateNumerator, c.rateDenominator}, c.device);
  if (c.samples < 0)
    h.send(silentSample(0));
  else
    h.send(pcmSample(0, Bytes(static_cast<size_t>(c.samples) * c.channels * c.bytesPerSample, 1)));
  EXPECT_EQ(h.sleeper.sleeps(), std::vector<int32_t>{c.sleepMs});
  EXPECT_EQ(h.sink->sampleCount(), 1u);
  EXPECT_FALSE(h.device->active);
}

INSTANTIATE_TEST_SUITE_P(Cases, Pacing,
                         ::testing::Values(PaceCase{false, 25, 1, 1920, 2, 2, 40},      // no device
                                           PaceCase{false, 25, 1, 1920, 8, 3, 40},
                                           PaceCase{true, 24000, 1001, -1, 2, 2, 41},   // no audio
                                           PaceCase{false, 30000, 1001, -1, 2, 2, 33},  // nominal 1602
                                           PaceCase{true, 25, 1, 1920, 0, 0, 40},       // no layout: nominal
                                           PaceCase{false, 25, 1, 2002, 2, 2, 41},
                                           // rates below half a frame a second (damaged files) pace as that
                                           PaceCase{false, 1, 1000000, -1, 2, 2, 2000},
                                           PaceCase{true, 1, INT32_MAX, -1, 2, 2, 2000},
                                           // so do sound rates of a few hertz, and frames of hours of sound
                                           PaceCase{false, 25, 1, 1920, 2, 2, 2000, 8},
                                           PaceCase{false, 25, 1, -1, 2, 2, 2000, 1},
                                           PaceCase{false, 25, 1, 500000, 1, 1, 2000}),
                         [](const ::testing::TestParamInfo<PaceCase>& info) {
                           return "Case" + std::to_string(info.index) + "Sleeps" + std::to_string(info.param.sleepMs);
                         });

TEST(PlaybackFilter, AudioFormatKeyOfAFrameReplacesTheLayout) {
  Harness h({2, 2, 48000, 25, 1});
  // 6 channels of 24 bits in the frame itself: pair 2 plays 4 and 5.
  TRVProperty state = playbackStateRecord(2, 0, 0, 1.0);
  h.filter->setProperty(&state);
  Bytes pcm(static_cast<size_t>(kFrameSamples) * 6 * 3, 0);
  for (int32_t i = 0; i < kFrameSamples; ++i) {
    pcm[static_cast<size_t>(i) * 18 + 14] = 0x12;  // channel 4, top byte
    pcm[static_cast<size_t>(i) * 18 + 17] = 0x34;  // channel 5, top byte
  }
  for (int32_t f = 0; f < 6; ++f) h.send(pcmSample(f, pcm, 6, 3));
  ASSERT_TRUE(h.device->pull());
  EXPECT_EQ(h.device->capture[0], 0x1200);
  EXPECT_EQ(h.device->capture[1], 0x3400);
}

}  // namespace
