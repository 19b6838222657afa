#pragma once
// Colour coefficients and float rounding shared by the RGB conversions.
#include <cstdint>
#include <xmmintrin.h>

namespace prconv {

// (Kr, Kb) of a matrix code: 1 BT.709, 9 BT.2020, anything else BT.601.
struct LumaWeights {
  double kr, kb;
};
LumaWeights lumaWeights(int matrix);

// Y'CbCr (10-bit video range, three fraction bits) to full-range R'G'B' 0..M.
struct DecodeCoefficients {
  float ky, krcr, kgcr, kgcb, kbcb;
};
DecodeCoefficients decodeCoefficients(int matrix, double m, double divisor);

// R'G'B' 0..D to Y'CbCr sums; `scale` 16 gives 12-bit samples, 256 v216 words
// (chroma then a quarter, for the [1 2 1] sum).
struct EncodeCoefficients {
  float rY, gY, bY, rCb, gCb, bCb, rCr, gCr, bCr;
};
EncodeCoefficients encodeCoefficients(int matrix, double d, bool v216);

// Round to nearest, ties to even, under the current MXCSR (see RoundingScope).
inline int32_t roundEven(float v) { return _mm_cvtss_si32(_mm_set_ss(v)); }
inline int32_t sat16(int32_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }
inline int32_t clampTo(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Output value of a channel: nearest-even, then limited to 0..m (the 16-bit
// form through the subtract-saturate-add of the 16-bit layouts).
inline int32_t channel(float v, int32_t m) {
  const int32_t i = roundEven(v);
  if (m == 65535) return sat16(i == INT32_MIN ? -65536 : i - 32768) + 32768;
  return clampTo(sat16(i), 0, m);
}

class RoundingScope {
 public:
  RoundingScope() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ & ~(0x6000u | 0x8000u | 0x0040u)); }
  ~RoundingScope() { _mm_setcsr(saved_); }
  RoundingScope(const RoundingScope&) = delete;
  RoundingScope& operator=(const RoundingScope&) = delete;

 private:
  unsigned saved_;
};

}  // namespace prconv
