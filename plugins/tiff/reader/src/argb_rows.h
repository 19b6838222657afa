#pragma once
// Rows of 8- or 16-bit RGB and RGBA samples into the engine's A R G B
// 16-bit words with the processor's byte shuffles (SSSE3). Each row call
// reads only its own pixels, returns how many it did (the rest is left to
// the portable loop) and writes 16-byte-aligned output past the caches.
#include <cstdint>

namespace vorlan::tiffreader::simd {

// True when the processor has the shuffles.
bool available();

using Row = int64_t (*)(const uint8_t* in, uint16_t* out, int64_t cols);
// The row of `bytes`-wide samples, RGB or RGBA; null for another layout.
Row rowFor(int bytes, bool alpha);

// Makes the rows' stores visible before the picture is handed on.
void storesDone();

}  // namespace vorlan::tiffreader::simd
