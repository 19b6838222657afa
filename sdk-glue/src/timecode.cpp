#include "trv/glue/timecode.h"

#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace trv {

namespace {

// The listed rates keep their cadence tables: samples per frame by frame
// index mod 5, and the samples before each frame of a group of five.
struct RateRow {
  int32_t num, den;        // the rate the row is for
  int32_t samples[5];      // per frame, by frame index mod 5
  int32_t before[5];       // samples before frame n mod 5 within its group
  int32_t group;           // samples in five frames
};

constexpr RateRow kRateRows[] = {
    {24000, 1001, {2002, 2002, 2002, 2002, 2002}, {0, 2002, 4004, 6006, 8008}, 10010},
    {24, 1, {2000, 2000, 2000, 2000, 2000}, {0, 2000, 4000, 6000, 8000}, 10000},
    {25, 1, {1920, 1920, 1920, 1920, 1920}, {0, 1920, 3840, 5760, 7680}, 9600},
    {30000, 1001, {1602, 1601, 1602, 1601, 1602}, {0, 1602, 3203, 4805, 6406}, 8008},
    {30, 1, {1600, 1600, 1600, 1600, 1600}, {0, 1600, 3200, 4800, 6400}, 8000},
    {48, 1, {1000, 1000, 1000, 1000, 1000}, {0, 1000, 2000, 3000, 4000}, 5000},
    {50, 1, {960, 960, 960, 960, 960}, {0, 960, 1920, 2880, 3840}, 4800},
    {60000, 1001, {801, 801, 800, 801, 801}, {0, 801, 1602, 2402, 3203}, 4004},
    {60, 1, {800, 800, 800, 800, 800}, {0, 800, 1600, 2400, 3200}, 4000},
    {100, 1, {480, 480, 480, 480, 480}, {0, 480, 960, 1440, 1920}, 2400},
    {120, 1, {400, 400, 400, 400, 400}, {0, 400, 800, 1200, 1600}, 2000},
};

// The row of a listed rate (within a relative 1e-4, so 29.97 and
// 30000/1001 are one rate); null for any other rate.
const RateRow* rowForRate(int32_t rateNumerator, int32_t rateDenominator) {
  const double fps = static_cast<double>(rateNumerator) / rateDenominator;
  for (const RateRow& row : kRateRows) {
    const double listed = static_cast<double>(row.num) / row.den;
    if (fps > listed * (1 - 1e-4) && fps < listed * (1 + 1e-4)) return &row;
  }
  return nullptr;
}

// Samples before frame n >= 0 at any other rate: the exact running sum of
// 48000 x den / num per frame, floor(48000 x den x n / num).
// Samples at 48 kHz before frame n of a rate the cadence tables do not
// list, in 128 bits: at absurd rates (1/INT32_MAX fps) they pass 64 bits.
__int128 exactSamplesBefore(int64_t n, int32_t rateNumerator, int32_t rateDenominator) {
  return static_cast<__int128>(48000) * rateDenominator * n / rateNumerator;
}

}  // namespace

bool rateHasDropFrame(int32_t rate) { return rate > 0 && rate % 30 == 0; }

int32_t droppedFramesPerMinute(int32_t rate, bool drop) {
  if (!drop) return 0;
  return rate == 60 ? 4 : 2;
}

int64_t timecodeToFrames(const TimeFields& t, const int32_t& rate) {
  const int64_t d = droppedFramesPerMinute(rate, t.dropFlag != 0);
  const int64_t blocks = 6 * static_cast<int64_t>(t.hours) + t.minutes / 10;
  return blocks * (600 * static_cast<int64_t>(rate) - 9 * d) +
         (t.minutes % 10) * (60 * static_cast<int64_t>(rate) - d) +
         static_cast<int64_t>(t.seconds) * rate + t.frames;
}

TimeFields framesToTimecode(int64_t frames, int32_t rate, bool drop) {
  TimeFields t;
  t.dropFlag = drop ? 1 : 0;
  if (rate <= 0 || frames < 0) return t;
  const int64_t d = droppedFramesPerMinute(rate, drop);
  const int64_t perBlock = 600 * static_cast<int64_t>(rate) - 9 * d;
  const int64_t perMinute = 60 * static_cast<int64_t>(rate) - d;
  const int64_t blocks = frames / perBlock;
  int64_t rest = frames % perBlock;
  // The first minute of a block keeps all its frame numbers.
  int64_t minute = 0;
  if (rest >= 60 * static_cast<int64_t>(rate)) {
    rest -= 60 * static_cast<int64_t>(rate);
    minute = 1 + rest / perMinute;
    rest = rest % perMinute + d;
  }
  t.hours = static_cast<int32_t>(blocks / 6);
  t.minutes = static_cast<int32_t>((blocks % 6) * 10 + minute);
  t.seconds = static_cast<int32_t>(rest / rate);
  t.frames = static_cast<int32_t>(rest % rate);
  return t;
}

std::string timecodeText(const TimeFields& t) {
  char text[32];
  std::snprintf(text, sizeof(text), "%02d:%02d:%02d%c%02d", t.hours, t.minutes, t.seconds,
                t.dropFlag != 0 ? ';' : ':', t.frames);
  return text;
}

int64_t framesPerDay(int32_t rate, bool drop) {
  TimeFields day;
  day.hours = 24;
  day.dropFlag = drop ? 1 : 0;
  return timecodeToFrames(day, rate);
}

int32_t audioSamplesPerFrame(int32_t frameIndex, int32_t rateNumerator, int32_t rateDenominator) {
  if (rateNumerator <= 0 || rateDenominator <= 0) return 0;
  const int64_t n = std::llabs(static_cast<int64_t>(frameIndex));
  if (const RateRow* row = rowForRate(rateNumerator, rateDenominator)) return row->samples[n % 5];
  // At a rate below 1/44739 fps a frame holds more samples than the result
  // can: it is told as the most the result holds (callers refuse a frame
  // that large) instead of wrapping round.
  const __int128 samples =
      exactSamplesBefore(n + 1, rateNumerator, rateDenominator) - exactSamplesBefore(n, rateNumerator, rateDenominator);
  return static_cast<int32_t>(std::min<__int128>(samples, INT32_MAX));
}

int64_t audioSamplesBeforeFrame(int32_t frame, int32_t rateNumerator, int32_t rateDenominator) {
  if (rateNumerator <= 0 || rateDenominator <= 0 || frame == 0) return 0;
  const int64_t n = frame;
  const RateRow* row = rowForRate(rateNumerator, rateDenominator);
  if (row == nullptr) {
    // Saturated where they pass 64 bits, rather than wrapped to a count
    // of the other sign.
    const auto before = static_cast<int64_t>(
        std::min<__int128>(exactSamplesBefore(std::llabs(n), rateNumerator, rateDenominator), INT64_MAX));
    return n > 0 ? before : -before;
  }
  const int64_t groups = n / 5;  // truncates toward zero
  const int64_t phase = std::llabs(n) % 5;
  return n > 0 ? groups * row->group + row->before[phase] : groups * row->group - row->before[phase];
}

int32_t framesFilledBySamples(int64_t samples, int32_t rateNumerator, int32_t rateDenominator) {
  if (rateNumerator <= 0 || rateDenominator <= 0 || samples <= 0) return 0;
  // A first guess at the exact rate, then the cadence's own count.
  const __int128 exact = static_cast<__int128>(samples) * rateNumerator / (int64_t{48000} * rateDenominator);
  int64_t frames = static_cast<int64_t>(std::min<__int128>(exact, INT32_MAX - 1));
  const auto before = [&](int64_t f) {
    return audioSamplesBeforeFrame(static_cast<int32_t>(f), rateNumerator, rateDenominator);
  };
  while (frames > 0 && before(frames) > samples) --frames;
  while (frames < INT32_MAX - 1 && before(frames + 1) <= samples) ++frames;
  return static_cast<int32_t>(frames);
}

TimeFields localTimeFields() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  TimeFields t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hours = local.tm_hour;
  t.minutes = local.tm_min;
  t.seconds = local.tm_sec;
  t.frames = static_cast<int32_t>(now.tv_nsec / 1000000);
  return t;
}

}  // namespace trv
