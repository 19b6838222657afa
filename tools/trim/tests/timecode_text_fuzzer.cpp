// The time-code text parser over any bytes and rates: fields stay in their
// ranges and counting never traps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "timecode_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  int32_t fps;
  std::memcpy(&fps, data, 4);
  const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
  const vorlan::tools::TimecodeText tc = vorlan::tools::timecodeFromString(text, fps);
  if (tc.hours < 0 || tc.hours > 23 || tc.minutes < 0 || tc.minutes > 59 || tc.seconds < 0 || tc.seconds > 59 ||
      tc.frames < 0 || (fps > 0 && tc.frames >= fps) || tc.fps != fps)
    std::abort();
  (void)tc.toFrames();
  return 0;
}
