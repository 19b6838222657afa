#pragma once
// The integer 8x8 inverse DCT (Intel AP-922 design): a row pass with 16-bit
// coefficient tables and 32-bit sums, a column pass on tangent constants in
// saturating 16-bit arithmetic. Coefficients in natural (row-major) order.
#include <cstdint>

namespace xdcam_decoder {

// Transforms block (64-byte aligned) in place: the residual (or the intra
// picture minus 128). The vector forms in idct_sse2.cpp and idct_avx2.cpp; the portable form
// gives the same bits.
void idct8x8(int16_t* block);
// The same transform when only the rows in rowMask (bit r for row r) may
// hold non-zero coefficients.
void idct8x8Rows(int16_t* block, uint32_t rowMask);
// The forms idct8x8Rows chooses between; the AVX2 one only where
// idctHasAvx2() says the processor has it.
void idct8x8RowsSse2(int16_t* block, uint32_t rowMask);
void idct8x8RowsAvx2(int16_t* block, uint32_t rowMask);
bool idctHasAvx2();
// The transform of idct8x8Rows written as samples, as idctPutIntraPortable
// (intra) or idctAddResidualPortable would write them, without the rows
// passing through the block; in both forms.
void idct8x8RowsToSamples(int16_t* block, uint32_t rowMask, uint8_t* destination, int32_t stride, bool intra);
void idct8x8RowsToSamplesSse2(int16_t* block, uint32_t rowMask, uint8_t* destination, int32_t stride, bool intra);
void idct8x8RowsToSamplesAvx2(int16_t* block, uint32_t rowMask, uint8_t* destination, int32_t stride, bool intra);
void idct8x8Portable(int16_t* block);
// The same transform of a block whose only non-zero coefficient is block[0]:
// every output row is one value.
void idct8x8DcOnly(int16_t* block);
// The transform of idct8x8DcOnly written as samples, the same way.
void idct8x8DcOnlyToSamples(int16_t* block, uint8_t* destination, int32_t stride, bool intra);
// Zeroes the 64 coefficients.
void idctClear(int16_t* block);

// The portable sample stores after the transform: clamp(128 + residual)
// and clamp(prediction + residual), for an 8x8 area with the given row
// stride. Both leave the block cleared for its next coefficients.
void idctPutIntraPortable(int16_t* block, uint8_t* destination, int32_t stride);
void idctAddResidualPortable(int16_t* block, uint8_t* destination, int32_t stride);

// What both forms share: the row tables of a group ([x][u], 64 entries),
// each row's group, and the final rounding of each output row.
const int16_t* idctRowTable(int32_t group);
extern const int32_t kIdctRowGroup[8];
extern const int16_t kIdctColumnRounding[8];

}  // namespace xdcam_decoder
