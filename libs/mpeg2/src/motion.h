#pragma once
// Motion-compensated prediction of one block from a reference field or
// frame, with half-sample interpolation by rounding averages of 8-bit
// samples (the diagonal position averages the two rows' horizontal
// averages), optionally averaged into what the destination already holds.
#include <cstdint>

namespace xdcam_decoder {

struct ReferencePlane {
  const uint8_t* base;  // first sample of the field or frame
  int32_t stride;       // between its lines
  int32_t width;        // samples per line
  int32_t lines;
};

// (x, y): the block's own position in the reference; (vx, vy): the vector in
// half samples. A component that would take the block outside the reference
// is dropped (treated as 0).
void predictBlock(const ReferencePlane& reference, int32_t x, int32_t y, int32_t vx, int32_t vy, int32_t width,
                  int32_t height, uint8_t* destination, int32_t destinationStride, bool average);

}  // namespace xdcam_decoder
