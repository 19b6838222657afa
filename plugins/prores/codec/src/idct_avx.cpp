// AVX form of the single-precision full-size inverse transform (each
// operation rounded to single precision, in the documented order).
#include "idct_rows.h"
#include "transforms.h"

#include <cmath>

namespace prores::simd {

namespace {
// 2^(p - 28) and 2^(p - 1) + 0.5 for precisions 0-15.
struct Scales {
  // The bias joins the level offset 2^(p - 1) with the 0.5 for rounding. It lifts samples above
  // zero, where the truncating conversion rounds down, and the offset is taken off again
  // afterwards: at precision 10, -3.7 + 512.5 = 508.8 becomes 508, then 508 - 512 = -4.
  float scale[16], bias[16];
  Scales() {
    for (int p = 0; p < 16; ++p) {
      scale[p] = std::ldexp(1.0f, p - 28);
      bias[p] = std::ldexp(1.0f, p - 1) + 0.5f;
    }
  }
};
const Scales kScales;
}  // namespace

namespace {

// Output of one row of eight samples: a 16-bit block row, or clamped codes
// written to a plane.
struct BlockOut {
  int16_t* out;
  inline void row(int y, __m128i v) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * y), v); }
};
// The stride counts 16-bit samples, not bytes. The clamp compares signed values, so lo and hi must
// fit in int16_t.
struct PlaneOut {
  uint16_t* dst;
  ptrdiff_t stride;
  __m128i offset, lo, hi;
  inline void row(int y, __m128i v) const {
    v = _mm_min_epi16(_mm_max_epi16(_mm_adds_epi16(v, offset), lo), hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * stride), v);
  }
};

// Does the row pass in 32-bit integers and the column pass in floats. The sink is a template
// argument so that both outputs share one set of arithmetic. Precision must be at least 1 for the
// offset shift.
template <class Out>
inline void inverseAvx(const int16_t* c, const Out& sink, int precision, const int16_t* f) {
  const __m256 scale = _mm256_set1_ps(kScales.scale[precision & 15]);
  const __m256 bias = _mm256_set1_ps(kScales.bias[precision & 15]);
  const __m128i offset = _mm_set1_epi16(int16_t(1 << (precision - 1)));
  // Rows 1-7 of zero coefficients dequantise to zero; a non-zero row that
  // dequantises to zero takes the full path, which gives the same result.
  __m128i any = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8));
  for (int i = 2; i < 8; ++i) any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8 * i)));
  __m128i x[8];
  x[0] = dequantise(c, f);
  if (_mm_testz_si128(any, any)) {
    __m128i e, o;
    // The rounder is 0 here because the only rounding is the 0.5 inside the bias.
    rowSums(x[0], *kRowSets[0], 0, &e, &o);
    const __m128i lo = _mm_add_epi32(e, o);
    const __m128i hi = _mm_shuffle_epi32(_mm_sub_epi32(e, o), 0x1B);
    const __m256 r0 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_set_m128i(hi, lo)), scale);
    // Every column pass reduces exactly to r0 + bias.
    const __m256i t = _mm256_cvttps_epi32(_mm256_add_ps(r0, bias));
    const __m128i row =
        _mm_sub_epi16(_mm_packs_epi32(_mm256_castsi256_si128(t), _mm256_extractf128_si256(t, 1)), offset);
    for (int y = 0; y < 8; ++y) sink.row(y, row);
    return;
  }
  for (int i = 1; i < 8; ++i) x[i] = dequantise(c + 8 * i, f + 8 * i);
  __m256 r[8];
  for (int i = 0; i < 8; ++i) {
    __m128i e, o;
    rowSums(x[i], *kRowSets[i], 0, &e, &o);
    const __m128i lo = _mm_add_epi32(e, o);
    // Lane k of e - o is sample 7 - k, so 0x1B reverses the lanes to put samples 4 to 7 in order.
    const __m128i hi = _mm_shuffle_epi32(_mm_sub_epi32(e, o), 0x1B);
    r[i] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_set_m128i(hi, lo)), scale);
  }
  // Tangents are enough for the column pass because the row constants already carry the matching
  // cosines: 22725 / 16384 = 1.387 is sqrt(2) * cos(pi / 16) for rows 1 and 7.
  const __m256 t1 = _mm256_set1_ps(float(std::tan(M_PI / 16))), t2 = _mm256_set1_ps(float(std::tan(M_PI / 8)));
  const __m256 t3 = _mm256_set1_ps(float(std::tan(3 * M_PI / 16))), c4 = _mm256_set1_ps(float(std::cos(M_PI / 4)));
  // Products and sums round separately; fusing or regrouping them would change the low bits of the
  // result.
  const __m256 u35 = _mm256_add_ps(_mm256_mul_ps(r[5], t3), r[3]);
  const __m256 v35 = _mm256_sub_ps(r[5], _mm256_mul_ps(r[3], t3));
  const __m256 u17 = _mm256_add_ps(_mm256_mul_ps(r[7], t1), r[1]);
  const __m256 v17 = _mm256_sub_ps(_mm256_mul_ps(r[1], t1), r[7]);
  const __m256 b0 = _mm256_add_ps(u17, u35), b3 = _mm256_add_ps(v17, v35);
  const __m256 du = _mm256_sub_ps(u17, u35), dv = _mm256_sub_ps(v17, v35);
  const __m256 b1 = _mm256_mul_ps(_mm256_add_ps(du, dv), c4);
  const __m256 b2 = _mm256_mul_ps(_mm256_sub_ps(du, dv), c4);
  const __m256 u26 = _mm256_add_ps(_mm256_mul_ps(r[6], t2), r[2]);
  const __m256 v26 = _mm256_sub_ps(_mm256_mul_ps(r[2], t2), r[6]);
  // Added once here, the bias reaches a0 to a3 through u04 and v04, and so each of the eight
  // output rows exactly once.
  const __m256 r0 = _mm256_add_ps(r[0], bias);
  const __m256 u04 = _mm256_add_ps(r[4], r0), v04 = _mm256_sub_ps(r0, r[4]);
  const __m256 a0 = _mm256_add_ps(u04, u26), a3 = _mm256_sub_ps(u04, u26);
  const __m256 a1 = _mm256_add_ps(v04, v26), a2 = _mm256_sub_ps(v04, v26);
  const __m256 v[8] = {_mm256_add_ps(a0, b0), _mm256_add_ps(a1, b1), _mm256_add_ps(a2, b2), _mm256_add_ps(a3, b3),
                       _mm256_sub_ps(a3, b3), _mm256_sub_ps(a2, b2), _mm256_sub_ps(a1, b1), _mm256_sub_ps(a0, b0)};
  for (int y = 0; y < 8; ++y) {
    const __m256i t = _mm256_cvttps_epi32(v[y]);
    // AVX has no 256-bit integer pack, so the halves are split and packed as 128-bit vectors,
    // which also keeps samples 0 to 7 in order.
    const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(t), _mm256_extractf128_si256(t, 1));
    sink.row(y, _mm_sub_epi16(packed, offset));
  }
}

}  // namespace

void inverseDct8x8Avx(const int16_t* c, int16_t* out, int precision, const int16_t* f) {
  inverseAvx(c, BlockOut{out}, precision, f);
}

void inverseDct8x8AvxPut(int16_t* c, uint16_t* dst, ptrdiff_t stride, int precision, const int16_t* f, int lo,
                         int hi) {
  inverseAvx(c, PlaneOut{dst, stride, _mm_set1_epi16(int16_t(1 << (precision - 1))), _mm_set1_epi16(int16_t(lo)),
                         _mm_set1_epi16(int16_t(hi))},
             precision, f);
  // Clears all 128 bytes of the block, as the coefficient decoder expects zeroed blocks. This must
  // follow the transform, which still reads c.
  const __m256i zero = _mm256_setzero_si256();
  for (int i = 0; i < 4; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(c) + i, zero);
}

}  // namespace prores::simd
