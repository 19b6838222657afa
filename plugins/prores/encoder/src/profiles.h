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
// 2vuy when no format was set; 0 for a format the codec cannot read.
uint32_t sourceLayout(int32_t pixelFormat);
// Formats 4 and 5 hold little-endian A R G B words: the encoder swaps them
// into "b64a" rows first.
bool swapsToB64a(int32_t pixelFormat);
// Format 10 holds little-endian DPX words: the encoder reverses each word's
// bytes into big-endian ones ("r10k") first.
bool swapsToR10k(int32_t pixelFormat);
// 0 progressive (also for a single row); 1 top field first; 2 bottom field
// first (an interlace code that shows the bottom field first, and 720 x 486).
int32_t interlaceMode(int32_t interlaced, int32_t width, int32_t height);

}  // namespace trvpr
