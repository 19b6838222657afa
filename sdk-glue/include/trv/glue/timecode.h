// Time codes as frame counts (SMPTE drop-frame counting) and the number of
// 48 kHz audio samples per video frame, with the five-frame cadences of
// the 1001-divided rates.
#pragma once

#include <cstdint>
#include <string>

namespace trv {

// Time code fields; the clock use keeps the date in the first three and
// milliseconds in frames. Time-code users clear all fields first.
struct TimeFields {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int32_t hours = 0;
  int32_t minutes = 0;
  int32_t seconds = 0;
  int32_t frames = 0;
  int32_t dropFlag = 0;
};

// The local clock: the date, hours, minutes, seconds, and milliseconds in
// frames (the drop flag stays 0).
TimeFields localTimeFields();

// Whether time codes at a nominal rate can count drop frame: only the
// 1001-divided rates whose nominal rate is a multiple of 30 (29.97, 59.94).
bool rateHasDropFrame(int32_t rate);

// Frames dropped at the start of each minute not divisible by ten: 0
// without the drop flag, 4 at rate 60, 2 at every other rate.
int32_t droppedFramesPerMinute(int32_t rate, bool drop);

// The frame count of a time code at a nominal integer rate (24, 25, 30 ...).
int64_t timecodeToFrames(const TimeFields& timecode, const int32_t& rate);

// The time code of a frame count (the inverse of timecodeToFrames for
// counts within a day); hours keep counting past 23.
TimeFields framesToTimecode(int64_t frames, int32_t rate, bool drop);

// "HH:MM:SS:FF", with ";" before the frames when drop is set.
std::string timecodeText(const TimeFields& timecode);

// Frames in 24 hours at a rate: where running time codes wrap to 0.
int64_t framesPerDay(int32_t rate, bool drop);

// Audio samples at 48 kHz in video frame frameIndex; 0 for a rate that is
// not positive. The listed rates (23.976, 24, 25, 29.97, 30, 48, 50, 59.94,
// 60, 100, 120) follow their cadence tables; any other rate the exact
// running sum of 48000 x den / num samples per frame, INT32_MAX for a frame
// that holds more.
int32_t audioSamplesPerFrame(int32_t frameIndex, int32_t rateNumerator, int32_t rateDenominator);

// Audio samples at 48 kHz before video frame `frame` (where its audio
// starts); negative frames mirror positive ones.
int64_t audioSamplesBeforeFrame(int32_t frame, int32_t rateNumerator, int32_t rateDenominator);

// The frames from frame 0 whose 48 kHz sound `samples` fill to their end,
// cut by the cadence above (at 29.97, 3203 samples are two frames, 1602 +
// 1601, though short of two at the exact rate); 0 for a rate that is not
// positive, at most INT32_MAX - 1.
int32_t framesFilledBySamples(int64_t samples, int32_t rateNumerator, int32_t rateDenominator);

}  // namespace trv
