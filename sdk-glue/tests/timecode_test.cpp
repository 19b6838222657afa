#include <gtest/gtest.h>
#include <algorithm>
#include <climits>
#include <cstdint>

extern "C" {
#include <libavutil/timecode.h>
}

#include "trv/glue/timecode.h"

namespace {

trv::TimeFields tc(int h, int m, int s, int f, bool drop) {
  trv::TimeFields t;
  t.hours = h;
  t.minutes = m;
  t.seconds = s;
  t.frames = f;
  t.dropFlag = drop ? 1 : 0;
  return t;
}

TEST(Timecode, FrameCountsOfTimecodes) {
  struct Case {
    trv::TimeFields t;
    int32_t rate;
    int64_t frames;
  };
  const Case cases[] = {
      {tc(1, 0, 0, 0, true), 30, 107892},  {tc(0, 10, 0, 0, true), 30, 17982},
      {tc(0, 1, 0, 2, true), 30, 1800},    {tc(1, 0, 0, 0, false), 30, 108000},
      {tc(0, 10, 0, 0, false), 30, 18000}, {tc(24, 0, 0, 0, false), 24, 2073600},
      {tc(24, 0, 0, 0, false), 25, 2160000}, {tc(24, 0, 0, 0, true), 30, 2589408},
      {tc(24, 0, 0, 0, false), 50, 4320000}, {tc(24, 0, 0, 0, true), 60, 5178816},
      {tc(0, 1, 0, 0, true), 25, 1498},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trv::timecodeToFrames(c.t, c.rate), c.frames) << trv::timecodeText(c.t);
  }
  EXPECT_EQ(trv::framesPerDay(30, false), 2592000);
  EXPECT_EQ(trv::framesPerDay(60, true), 5178816);
}

// Both directions at 29.97 and 59.94 drop frame against libavutil.
TEST(Timecode, DropFrameAgreesWithLibavutil) {
  const struct {
    AVRational rate;
    int32_t nominal;
  } rates[] = {{{30000, 1001}, 30}, {{60000, 1001}, 60}};
  for (const auto& r : rates) {
    AVTimecode avtc;
    ASSERT_EQ(av_timecode_init(&avtc, r.rate, AV_TIMECODE_FLAG_DROPFRAME, 0, nullptr), 0);
    const int64_t day = trv::framesPerDay(r.nominal, true);
    for (int64_t frame = 0; frame < day; frame += (frame < 40000 ? 1 : 997)) {
      char expected[AV_TIMECODE_STR_SIZE];
      av_timecode_make_string(&avtc, expected, static_cast<int>(frame));
      const trv::TimeFields fields = trv::framesToTimecode(frame, r.nominal, true);
      ASSERT_EQ(trv::timecodeText(fields), expected) << frame;
      ASSERT_EQ(trv::timecodeToFrames(fields, r.nominal), frame) << expected;
    }
    AVTimecode parsed;
    ASSERT_EQ(av_timecode_init_from_string(&parsed, r.rate, "10:59:59;29", nullptr), 0);
    EXPECT_EQ(trv::timecodeToFrames(tc(10, 59, 59, 29, true), r.nominal), parsed.start);
  }
}

TEST(Timecode, NonDropRoundTrip) {
  for (int32_t rate : {24, 25, 30, 50, 60}) {
    for (int64_t frame : {0LL, 1LL, 1799LL, 1800LL, 123456LL}) {
      const trv::TimeFields fields = trv::framesToTimecode(frame, rate, false);
      EXPECT_EQ(trv::timecodeToFrames(fields, rate), frame);
    }
  }
  EXPECT_EQ(trv::timecodeText(trv::framesToTimecode(90000, 25, false)), "01:00:00:00");
}

TEST(AudioCadence, SamplesPerFrame) {
  struct Case {
    int32_t frame, num, den, samples;
  };
  const Case cases[] = {
      {0, 30000, 1001, 1602}, {1, 30000, 1001, 1601}, {2, 30000, 1001, 1602},
      {3, 30000, 1001, 1601}, {4, 30000, 1001, 1602}, {5, 30000, 1001, 1602},
      {-1, 30000, 1001, 1601}, {2, 60000, 1001, 800}, {0, 60000, 1001, 801},
      {0, 60, 1, 800},        {0, 50, 1, 960},        {0, 48, 1, 1000},
      {0, 24000, 1001, 2002}, {0, 24, 1, 2000},       {0, 25, 1, 1920},
      {0, 120, 1, 400},       {0, 100, 1, 480},       {0, 30, 1, 1600},
      {0, 2999, 100, 1600},   {0, 25, 0, 0},          {0, 0, 1, 0},
      // Frames longer than 32 bits of samples saturate rather than wrap.
      {0, 1, 44739, 2147472000}, {0, 1, 44740, INT32_MAX}, {0, 1, 100000, INT32_MAX},
      {INT32_MAX, 1, INT32_MAX, INT32_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trv::audioSamplesPerFrame(c.frame, c.num, c.den), c.samples)
        << c.frame << " " << c.num << "/" << c.den;
  }
  for (auto [num, den, group] : {std::tuple{30000, 1001, 8008}, {60000, 1001, 4004}}) {
    int sum = 0;
    for (int i = 0; i < 5; ++i) sum += trv::audioSamplesPerFrame(i, num, den);
    EXPECT_EQ(sum, group);
  }
}

// Over one minute at every rate ffmpeg writes into MOV, the samples handed
// out frame by frame reach the minute's 2,880,000 samples at the frame where
// the minute ends, never reading past them.
TEST(AudioCadence, OneMinuteAtEveryRate) {
  struct Rate {
    int32_t num, den;
  };
  const Rate rates[] = {{12, 1},    {15, 1}, {24000, 1001}, {24, 1}, {25, 1},  {30000, 1001}, {30, 1},
                        {48000, 1001}, {48, 1}, {50, 1}, {60000, 1001}, {60, 1}, {120000, 1001}, {120, 1}};
  constexpr int64_t kMinute = 48000 * 60;
  for (const Rate& r : rates) {
    SCOPED_TRACE(std::to_string(r.num) + "/" + std::to_string(r.den));
    // The frames that begin within the minute.
    const int32_t frames = static_cast<int32_t>((int64_t{60} * r.num + r.den - 1) / r.den);
    int64_t handed = 0;
    for (int32_t f = 0; f < frames; ++f) {
      ASSERT_EQ(trv::audioSamplesBeforeFrame(f, r.num, r.den), handed) << f;
      const int32_t per = trv::audioSamplesPerFrame(f, r.num, r.den);
      ASSERT_GT(per, 0);
      handed += std::min<int64_t>(per, kMinute - handed);
    }
    EXPECT_EQ(handed, kMinute);
    EXPECT_GE(trv::audioSamplesBeforeFrame(frames, r.num, r.den), kMinute);
    EXPECT_LT(trv::audioSamplesBeforeFrame(frames - 1, r.num, r.den), kMinute);
  }
  EXPECT_EQ(trv::audioSamplesPerFrame(0, 15, 1), 3200);
  EXPECT_EQ(trv::audioSamplesPerFrame(7, 48000, 1001), 1001);
  EXPECT_EQ(trv::audioSamplesBeforeFrame(5, 120000, 1001), 2002);
  EXPECT_EQ(trv::audioSamplesBeforeFrame(-5, 120000, 1001), -2002);
  // Counts past 64 bits (a frame a few billion seconds long) saturate.
  EXPECT_EQ(trv::audioSamplesBeforeFrame(INT32_MAX, 1, INT32_MAX), INT64_MAX);
  EXPECT_EQ(trv::audioSamplesBeforeFrame(-INT32_MAX, 1, INT32_MAX), -INT64_MAX);
}

TEST(AudioCadence, SamplesBeforeFrame) {
  struct Case {
    int32_t frame, num, den;
    int64_t samples;
  };
  const Case cases[] = {
      {5, 30000, 1001, 8008}, {7, 30000, 1001, 11211}, {-1, 30000, 1001, -1602},
      {-6, 30000, 1001, -9610}, {10, 25, 1, 19200},    {3, 60000, 1001, 2402},
      {0, 30000, 1001, 0},    {-3, 25, 1, -5760},      {4, 24000, 1001, 8008},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trv::audioSamplesBeforeFrame(c.frame, c.num, c.den), c.samples) << c.frame;
  }
  // The running sum of the per-frame counts.
  for (auto [num, den] : {std::pair{30000, 1001}, {60000, 1001}, {50, 1}}) {
    int64_t sum = 0;
    for (int n = 0; n < 23; ++n) {
      EXPECT_EQ(trv::audioSamplesBeforeFrame(n, num, den), sum);
      sum += trv::audioSamplesPerFrame(n, num, den);
    }
  }
}

}  // namespace
