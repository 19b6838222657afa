#pragma once
// The ProRes profiles by the engine's quality index, and the engine's pixel
// formats as the codec's source layouts.
#include <cstdint>

namespace trvpr {

struct ProfileChoice {
  uint32_t codec;      // profile FourCC
  const char* suffix;  // of the compressor name "Apple ProRes <suffix>"
};

ProfileChoice profileByIndex(int32_t index);  // 3 (HQ) for unknown indexes
uint32_t sourceLayout(int32_t pixelFormat);   // 2vuy for unset and unknown
// 0 progressive; 1 top field first; 2 bottom field first (720 x 486 only).
int32_t interlaceMode(int32_t interlaced, int32_t width, int32_t height);

}  // namespace trvpr
