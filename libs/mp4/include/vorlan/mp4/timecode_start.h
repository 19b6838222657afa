#pragma once
// Where a movie's time code starts: the frame of the time-code track's
// media the movie's first frame shows. The MOV reader's file info and the
// restriper both place counts by it, so they read and write one frame.
#include <algorithm>
#include <cstdint>

#include "vorlan/mp4/mp4_file.h"
#include "vorlan/mp4/mp4_track.h"

namespace vorlan::mp4 {

// How the values of a time-code track count the video's frames. Video
// frames per value: the video's rate over the track's, at least 1 (a track
// as fast as the video or faster, or rates of 0): a track of 25 beside 50
// or 100 frames a second has each value last a whole number of frames.
inline uint32_t TimecodeMultiple(int32_t videoRate, int32_t timecodeRate) {
  if (videoRate <= 0 || timecodeRate <= 0 || videoRate < timecodeRate) return 1;
  return static_cast<uint32_t>(videoRate / timecodeRate);
}

// Values of the time-code track per video frame: the track's rate over the
// video's, at least 1. A value between two video frames counts as the
// earlier one.
inline uint32_t TimecodeDivisor(int32_t videoRate, int32_t timecodeRate) {
  return TimecodeMultiple(timecodeRate, videoRate);
}

// One video frame (videoFrameTicks of the video's time scale) in the
// time-code track's media time, to the nearest tick; 0 when not known.
inline uint32_t TimecodeTicksPerVideoFrame(const MP4Track& timecode, uint64_t videoFrameTicks, uint64_t videoScale) {
  if (videoScale == 0 || videoFrameTicks == 0) return 0;
  const unsigned __int128 ticks = static_cast<unsigned __int128>(timecode.GetTimeScale()) * videoFrameTicks;
  const unsigned __int128 rounded = (ticks * 2 + videoScale) / (static_cast<unsigned __int128>(videoScale) * 2);
  return rounded > UINT32_MAX ? 0 : static_cast<uint32_t>(rounded);
}

// The media frame (of perFrame ticks) the time code's first edit that shows
// media begins at, less the frames an empty edit before it puts into the
// movie (a time code that starts late: below 0); 0 when perFrame is 0.
inline int32_t TimecodeStartFrame(const MP4File& file, const MP4Track& timecode, uint32_t perFrame) {
  if (perFrame == 0) return 0;
  int64_t frame = static_cast<int64_t>(std::min<uint64_t>(timecode.GetFirstShownMediaTime(), INT64_MAX / 2) / perFrame);
  const uint64_t lead = timecode.GetLeadingEmptyDuration(), movieScale = file.GetTimeScale();
  if (lead != 0 && movieScale != 0 && lead < (uint64_t{1} << 40)) {
    const unsigned __int128 leadTicks = static_cast<unsigned __int128>(lead) * timecode.GetTimeScale();
    const unsigned __int128 unit = static_cast<unsigned __int128>(movieScale) * perFrame;
    frame -= static_cast<int64_t>(std::min<unsigned __int128>((leadTicks + unit / 2) / unit, INT32_MAX));
  }
  return static_cast<int32_t>(std::clamp<int64_t>(frame, INT32_MIN, INT32_MAX));
}

}  // namespace vorlan::mp4
