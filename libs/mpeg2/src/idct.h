#pragma once
// The integer 8x8 inverse DCT (Intel AP-922 design): a row pass with 16-bit
// coefficient tables and 32-bit sums, a column pass on tangent constants in
// saturating 16-bit arithmetic. Coefficients in natural (row-major) order.
#include <cstdint>

namespace xdcam_decoder {

// Transforms block in place: the residual (or the intra picture minus 128).
void idct8x8(int16_t* block);

// Sample stores after the transform: clamp(128 + residual) and
// clamp(prediction + residual), for an 8x8 area with the given row stride.
void idctPutIntra(const int16_t* block, uint8_t* destination, int32_t stride);
void idctAddResidual(const int16_t* block, uint8_t* destination, int32_t stride);

}  // namespace xdcam_decoder
