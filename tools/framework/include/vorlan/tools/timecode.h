#pragma once
// Time-code text of the tools: "HH:MM:SS:FF", with ';' before the frames
// for drop-frame time code. Frame counts start at 00:00:00:00 and run at the
// whole rate fps (30 for 29.97).
#include <cstdint>
#include <string>

namespace vorlan::tools {

struct Timecode {
  int32_t hours = 0;
  int32_t minutes = 0;
  int32_t seconds = 0;
  int32_t frames = 0;
  int32_t dropFrame = 0;
  int32_t fps = 0;
};

// Frame labels drop-frame time code skips at the start of each minute that
// is not a multiple of ten: 2 at 30, 4 at 60, else floor(fps * 0.066666 + 0.5).
int32_t droppedFramesPerMinute(uint32_t fps);

// The time code of a frame count (negative counts as 0; hours wrap at 24;
// fps 0 gives an all-zero record).
Timecode framesToTimecode(int32_t frames, bool dropFrame, int32_t fps);

std::string timecodeToString(const Timecode& timecode);

// The frame count of an 11-character time code; -1 for any other length, a
// negative rate, or a count that does not fit 32 bits.
// Fields are limited to their ranges; a field without digits throws
// std::invalid_argument, one that overflows std::out_of_range.
int32_t timecodeTextToFrames(const std::string& text, int32_t fps);

// True for 11 characters with ';' at position 8.
bool isDropFrameTimecode(const std::string& text);

// "DF" gives 1, "NDF" 0, anything else -1.
int32_t dropFrameFromText(const std::string& word);

}  // namespace vorlan::tools
