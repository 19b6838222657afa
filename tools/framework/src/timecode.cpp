/*
 * Converts between frame counts and timecode text, with or without drop-frame counting. Drop-frame
 * leaves out frame numbers, not pictures: some numbers are skipped at the start of each minute
 * except every tenth. framesToTimecode adds the skipped numbers back before splitting the count
 * into fields, and timecodeTextToFrames subtracts them again; both take the amount from
 * droppedFramesPerMinute. A ';' before the frames field marks drop-frame text.
 */
#include "vorlan/tools/timecode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vorlan::tools {

namespace {

constexpr size_t kTimecodeLength = 11;
constexpr double kDropFactor = 0.066666;

// Out-of-range numbers are clamped, not refused: minutes "75" become 59. A field that does not
// begin with a number makes stoi throw, and the exception reaches the caller.
int32_t field(const std::string& text, size_t at, int32_t highest) {
  const int32_t value = std::stoi(text.substr(at, 2));
  return std::clamp(value, 0, std::max(highest, 0));
}

}  // namespace

int32_t droppedFramesPerMinute(uint32_t fps) {
  if (fps == 30) return 2;
  if (fps == 60) return 4;
  return static_cast<int32_t>(std::floor(fps * kDropFactor + 0.5));
}

Timecode framesToTimecode(int32_t frames, bool dropFrame, int32_t fps) {
  Timecode tc;
  tc.fps = fps;
  if (fps == 0) return tc;
  int64_t n = std::max(frames, 0);
  if (dropFrame) {
    const int64_t d = droppedFramesPerMinute(static_cast<uint32_t>(fps));
    // Ten minutes hold nine drops: at 30 fps 18000 - 9 * 2 = 17982 frames, and a minute with a
    // drop holds 1800 - 2 = 1798.
    const int64_t block = int64_t{fps} * 600 - 9 * d;
    const int64_t perMinute = int64_t{fps} * 60 - d;
    if (block > 0 && perMinute > 0) {
      const int64_t q = n / block;
      const int64_t r = n % block;
      n += 9 * d * q;
      // The first minute of each block drops nothing, hence r - d. At 30 fps frame 1799 adds 0 and
      // reads 00:00:59;29; frame 1800 adds 2 and reads 00:01:00;02.
      if (r > d) n += d * ((r - d) / perMinute);
    }
  }
  tc.dropFrame = dropFrame ? 1 : 0;
  tc.hours = static_cast<int32_t>((n / (int64_t{fps} * 3600)) % 24);
  tc.minutes = static_cast<int32_t>((n / (int64_t{fps} * 60)) % 60);
  tc.seconds = static_cast<int32_t>((n / fps) % 60);
  tc.frames = static_cast<int32_t>(n % fps);
  return tc;
}

std::string timecodeToString(const Timecode& tc) {
  char text[64];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", tc.hours, tc.minutes, tc.seconds,
                tc.dropFrame != 0 ? ';' : ':', tc.frames);
  return text;
}

int32_t timecodeTextToFrames(const std::string& text, int32_t fps) {
  if (text.size() != kTimecodeLength || fps < 0) return -1;
  const int64_t hours = field(text, 0, 23);
  const int64_t minutes = field(text, 3, 59);
  const int64_t seconds = field(text, 6, 59);
  const int64_t frames = field(text, 9, fps == 0 ? 0 : fps - 1);
  const int64_t totalMinutes = hours * 60 + minutes;
  // In 64 bits: at high rates a day of frames does not fit 32.
  int64_t result = frames + (totalMinutes * 60 + seconds) * fps;
  // The reverse of the correction above: "00:01:00;02" at 30 fps is 1802 - 2 * (1 - 0) = 1800.
  if (text[8] == ';') result -= int64_t{droppedFramesPerMinute(static_cast<uint32_t>(fps))} * (totalMinutes - totalMinutes / 10);
  if (result < 0 || result > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(result);
}

bool isDropFrameTimecode(const std::string& text) { return text.size() == kTimecodeLength && text[8] == ';'; }

int32_t dropFrameFromText(const std::string& word) {
  if (word == "DF") return 1;
  if (word == "NDF") return 0;
  return -1;
}

}  // namespace vorlan::tools
