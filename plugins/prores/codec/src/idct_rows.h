#pragma once
// Row pass of the inverse transform on 128-bit vectors (included by the
// vector kernels, each compiled with its own instruction-set flags).
#include <immintrin.h>

#include <cstdint>

namespace prores::simd {

struct alignas(16) RowConstants {
  int16_t k02[8], k46[8], k13[8], k57[8];
};

// Sets T04, T17, T26, T35 laid out for pair-wise multiply-adds of
// (x0, x2), (x4, x6), (x1, x3), (x5, x7).
constexpr RowConstants makeRow(int a, int b, int c, int d, int e, int f, int g) {
  return {{int16_t(a), int16_t(b), int16_t(a), int16_t(c), int16_t(a), int16_t(-c), int16_t(a), int16_t(-b)},
          {int16_t(a), int16_t(c), int16_t(-a), int16_t(-b), int16_t(-a), int16_t(b), int16_t(a), int16_t(-c)},
          {int16_t(d), int16_t(e), int16_t(e), int16_t(-g), int16_t(f), int16_t(-d), int16_t(g), int16_t(-f)},
          {int16_t(f), int16_t(g), int16_t(-d), int16_t(-f), int16_t(g), int16_t(e), int16_t(e), int16_t(-d)}};
}
inline constexpr RowConstants kT04 = makeRow(16384, 21407, 8867, 22725, 19266, 12873, 4520);
inline constexpr RowConstants kT17 = makeRow(22725, 29692, 12299, 31521, 26722, 17855, 6270);
inline constexpr RowConstants kT26 = makeRow(21407, 27969, 11585, 29692, 25172, 16819, 5906);
inline constexpr RowConstants kT35 = makeRow(19266, 25172, 10426, 26722, 22654, 15137, 5315);
inline constexpr const RowConstants* kRowSets[8] = {&kT04, &kT17, &kT26, &kT35, &kT04, &kT35, &kT26, &kT17};
inline constexpr int kRowRounders[8] = {8192, 23212, 18081, 13635, 8192, 3637, 4096, 2988};

// e + rounder (lanes e0..e3) and o (lanes o0..o3), 32-bit.
inline void rowSums(__m128i x, const RowConstants& k, int rounder, __m128i* e, __m128i* o) {
  const __m128i p02 = _mm_shuffle_epi8(x, _mm_setr_epi8(0, 1, 4, 5, 0, 1, 4, 5, 0, 1, 4, 5, 0, 1, 4, 5));
  const __m128i p46 = _mm_shuffle_epi8(x, _mm_setr_epi8(8, 9, 12, 13, 8, 9, 12, 13, 8, 9, 12, 13, 8, 9, 12, 13));
  const __m128i p13 = _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 6, 7, 2, 3, 6, 7, 2, 3, 6, 7, 2, 3, 6, 7));
  const __m128i p57 = _mm_shuffle_epi8(x, _mm_setr_epi8(10, 11, 14, 15, 10, 11, 14, 15, 10, 11, 14, 15, 10, 11, 14, 15));
  const __m128i* kv = reinterpret_cast<const __m128i*>(&k);
  *e = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p02, kv[0]), _mm_madd_epi16(p46, kv[1])), _mm_set1_epi32(rounder));
  *o = _mm_add_epi32(_mm_madd_epi16(p13, kv[2]), _mm_madd_epi16(p57, kv[3]));
}

inline __m128i dequantise(const int16_t* c, const int16_t* f) {
  return _mm_srai_epi16(_mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(f))),
                        1);
}

}  // namespace prores::simd
