#pragma once
// Motion-compensated prediction of one block from a reference field or
// frame, with half-sample interpolation by rounding averages of 8-bit
// samples (the diagonal position averages the two rows' horizontal
// averages), optionally averaged into what the destination already holds.
#include <cstddef>
#include <cstdint>

namespace xdcam_decoder {

struct ReferencePlane {
  const uint8_t* base;  // first sample of the field or frame
  int32_t stride;       // between its lines
  int32_t width;        // samples per line
  int32_t lines;
};

// The samples a prediction reads: the top-left one and the half-sample flags.
struct BlockSource {
  const uint8_t* samples;
  int32_t stride;
  int32_t halfX, halfY;
};

// (x, y): the block's own position in the reference; (vx, vy): the vector in
// half samples. A component that would take the block outside the reference
// is dropped (treated as 0).
inline BlockSource locateBlock(const ReferencePlane& r, int32_t x, int32_t y, int32_t vx, int32_t vy, int32_t width,
                        int32_t height) {
  int32_t halfX = vx & 1, halfY = vy & 1;
  int32_t ix = x + (vx >> 1), iy = y + (vy >> 1);
  if (ix < 0 || ix + width + halfX > r.width) {
    ix = x;
    halfX = 0;
  }
  if (iy < 0 || iy + height + halfY > r.lines) {
    iy = y;
    halfY = 0;
  }
  return BlockSource{r.base + iy * r.stride + ix, r.stride, halfX, halfY};
}


// width 16 or 8. predictRows is the SSE2 form (motion_sse2.h); the portable
// form gives the same bits.
void predictRowsPortable(const BlockSource& source, int32_t width, int32_t height, uint8_t* destination,
                         int32_t destinationStride, bool average);
// The portable form of predictChromaRows (motion_sse2.h): the Cb and the Cr block one after the other.
void predictChromaRowsPortable(const BlockSource& source, ptrdiff_t sourceGap, int32_t height, uint8_t* destination,
                               ptrdiff_t destinationGap, int32_t destinationStride, bool average);

}  // namespace xdcam_decoder

#include "motion_sse2.h"

namespace xdcam_decoder {

// The Cb and Cr blocks (width 8) of one prediction: the Cr plane lies
// crGap bytes after the Cb plane in the reference, and destinationGap bytes
// after it at the destination.
inline void predictChromaBlocks(const ReferencePlane& cb, ptrdiff_t crGap, int32_t x, int32_t y, int32_t vx,
                                int32_t vy, int32_t height, uint8_t* destination, ptrdiff_t destinationGap,
                                int32_t destinationStride, bool average) {
  predictChromaRows(locateBlock(cb, x, y, vx, vy, 8, height), crGap, height, destination, destinationGap,
                    destinationStride, average);
}

inline void predictBlock(const ReferencePlane& reference, int32_t x, int32_t y, int32_t vx, int32_t vy,
                         int32_t width, int32_t height, uint8_t* destination, int32_t destinationStride,
                         bool average) {
  predictRows(locateBlock(reference, x, y, vx, vy, width, height), width, height, destination, destinationStride,
              average);
}

}  // namespace xdcam_decoder
