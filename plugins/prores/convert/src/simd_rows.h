#pragma once
// SSE4.1 forms of the busiest row conversions; each handles whole groups of
// 16 pixels and returns how many pixels it did, the portable code the rest.
#include <cstdint>

namespace prconv::simd {

// Whether the SSE4.1 rows may run: the processor has them and the codec's
// switch (prSetSimdEnabled) allows them.
bool enabled();

// 4:2:2 planes of 8-bit codes into 2vuy bytes.
int write2vuy(const uint16_t* y, const uint16_t* cb, const uint16_t* cr, int width, uint8_t* out);
// 2vuy bytes into 12-bit 4:2:2 planes.
int read2vuy(const uint8_t* row, int width, uint16_t* y, uint16_t* cb, uint16_t* cr);
// 4:2:2 planes of 10-bit codes into whole v210 groups of six pixels, the
// groups stored past the caches when the row is 16-byte aligned (a decoded
// picture is read by another thread later, not by this one); returns the
// groups done. Followed by storesDone() before the row is handed on.
int writeV210(const uint16_t* y, const uint16_t* cb, const uint16_t* cr, int width, uint8_t* out);
void storesDone();
// Whole v210 groups of six pixels into 12-bit 4:2:2 planes (the 10-bit
// codes times four), stopping while a whole group is left for the portable
// code: the stores of a group run into the next one's first samples.
// Returns the groups done.
int readV210(const uint8_t* row, int width, uint16_t* y, uint16_t* cb, uint16_t* cr);

}  // namespace prconv::simd
