#pragma once
// Inverse and forward transforms, the quantiser and the scan tables.
#include <cstddef>
#include <cstdint>

namespace prores {

extern const uint8_t kProgressiveScan[64];
extern const uint8_t kInterlacedScan[64];
inline const uint8_t* prSelectScanTable(int interlace) { return interlace ? kInterlacedScan : kProgressiveScan; }

// Full-size inverse transforms: coefficients in natural order, factors the
// 64 dequantisation factors, out 8 rows of 8 samples (code - 2^(P-1)).
using PrInverseTransform = void (*)(const int16_t* coefficients, int16_t* out, int precision,
                                    const int16_t* factors);
void prInverseDct8x8(const int16_t* coefficients, int16_t* out, int precision, const int16_t* factors);
void prInverseDct8x8Avx(const int16_t* coefficients, int16_t* out, int precision, const int16_t* factors);
// Portable forms of both, the reference for the vector kernels.
void prInverseDct8x8C(const int16_t* coefficients, int16_t* out, int precision, const int16_t* factors);
void prInverseDct8x8FloatC(const int16_t* coefficients, int16_t* out, int precision, const int16_t* factors);

// Reduced-size inverse transforms: coefficient (v, u) of a W x H block at
// index v * W + u, factors in natural 8x8 order; out H rows of W samples.
void prInverseDct8x4(const int16_t* coefficients, int16_t* out, int precision, const int16_t* factors);
void prInverseDct4x8(const int16_t* coefficients, int16_t* out, int precision, const int16_t* factors);
void prInverseDct4x4(const int16_t* coefficients, int16_t* out, int precision, const int16_t* factors);
// The variant for the shifts (hs, vs), null for sizes without one here.
PrInverseTransform prSelectReducedTransform(int hs, int vs);
// Scan table of reduced blocks: interlace mode and hs.
const uint8_t* prSelectReducedScanTable(int interlace, int hs);

// Forward transform: 64 samples (12-bit code - 2048), row-major, in place.
void prForwardDct(int16_t* block);
void prForwardDctC(int16_t* block);

// 64 coefficients to signed levels (magnitudes limited to 16383) with the
// 64 reciprocals of the quantiser table.
void prQuantizeBlock(const int16_t* coefficients, int16_t* levels, const int16_t* reciprocals);
void prQuantizeBlockC(const int16_t* coefficients, int16_t* levels, const int16_t* reciprocals);

// Reciprocal of one quantiser-table entry (0 for a dropped coefficient).
int16_t prQuantReciprocal(int matrixEntry, int scale);

// Inverse transform straight into a plane: clamped codes of a whole 8x8
// block at dst (stride in samples); the coefficients are cleared.
using PrInverseTransformPut = void (*)(int16_t* coefficients, uint16_t* dst, ptrdiff_t stride, int precision,
                                       const int16_t* factors, int lo, int hi);
// The put form of prInverseDct8x8 or prInverseDct8x8Avx for this processor
// and the SIMD switch; null when only the portable form is available.
PrInverseTransformPut prSelectInverseTransformPut(bool avx);

namespace simd {
void inverseDct8x8Sse41Put(int16_t* c, uint16_t* dst, ptrdiff_t stride, int precision, const int16_t* f, int lo, int hi);
void inverseDct8x8AvxPut(int16_t* c, uint16_t* dst, ptrdiff_t stride, int precision, const int16_t* f, int lo, int hi);
// Vector forms, compiled with their own instruction-set flags.
void inverseDct8x8Sse41(const int16_t* coefficients, int16_t* out, int precision, const int16_t* factors);
void inverseDct8x8Avx(const int16_t* coefficients, int16_t* out, int precision, const int16_t* factors);
void forwardDctSse41(int16_t* block);
void quantizeBlockSse41(const int16_t* coefficients, int16_t* levels, const int16_t* reciprocals);
}  // namespace simd

}  // namespace prores
