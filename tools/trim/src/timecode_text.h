#pragma once
// Time-code texts of the editing tools: "HH:MM:SS:FF", ";" before the frames
// for drop frame. The parser never fails: a text that is not 11 UTF-16 units
// long reads as 00:00:00:00, and fields are limited to their ranges.
#include <cstdint>
#include <string>

namespace vorlan::tools {

struct TimecodeText {
  int32_t hours = 0;
  int32_t minutes = 0;
  int32_t seconds = 0;
  int32_t frames = 0;
  int32_t dropFrame = 0;
  int32_t fps = 0;

  // The frame count from 00:00:00:00 (unsigned 32-bit, wrapping).
  uint32_t toFrames() const;

  // False for a label that drop-frame counting skips, which names no frame:
  // the first frame numbers of second 0 of every minute that is not a
  // multiple of ten (00:01:00;00 and ;01 at 30, ;00 to ;03 at 60). Its count
  // would be that of an earlier frame.
  bool namesAFrame() const;
};

// Parses UTF-8 text; lengths and positions count UTF-16 code units.
TimecodeText timecodeFromString(const std::string& text, int32_t fps);

// (h * 60 + m) * 60 + s) * fps + f, less the frame labels drop frame skips,
// in unsigned 32-bit arithmetic.
uint32_t timecodeFieldsToFrames(int32_t hours, int32_t minutes, int32_t seconds, int32_t frames, int32_t fps,
                                bool dropFrame);

}  // namespace vorlan::tools
