#pragma once
// What the vector forms of the inverse DCT share: the row tables as
// coefficient pairs and the column pass on all eight columns at once in
// saturating 16-bit arithmetic. The inline parts have internal linkage, so
// that each form's file compiles them for its own instruction set.
#include <emmintrin.h>

#include <cstdint>

#include "idct.h"

namespace xdcam_decoder {

// The row tables are symmetric: T[7 - x][u] = (-1)^u T[x][u]. For each group
// and x = 0 to 3, the even part sums u = 0, 2, 4, 6 and the odd part
// u = 1, 3, 5, 7; outputs x and 7 - x are their sum and difference. Vectors
// of {T[x][a], T[x][b]} for the four x: pairs (0, 2), (4, 6), (1, 3), (5, 7).
struct IdctPairTables {
  alignas(16) int16_t v[4][4][8];
};
// Filled at start-up from the row tables.
extern const IdctPairTables kIdctPairTables;

namespace {

inline __m128i idctLoad(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

inline __m128i idctMulHigh(__m128i x, int16_t c) { return _mm_mulhi_epi16(x, _mm_set1_epi16(c)); }

// x: the eight rows after the row pass; out: the transform's rows.
inline void idctColumns(const __m128i* x, __m128i* out) {
  const __m128i tp17 = _mm_adds_epi16(x[1], idctMulHigh(x[7], 13036));
  const __m128i tm17 = _mm_subs_epi16(idctMulHigh(x[1], 13036), x[7]);
  const __m128i tp35 = _mm_adds_epi16(_mm_adds_epi16(x[3], idctMulHigh(x[5], -21746)), x[5]);
  const __m128i tm35 = _mm_subs_epi16(_mm_adds_epi16(x[3], idctMulHigh(x[3], -21746)), x[5]);
  const __m128i b0 = _mm_adds_epi16(tp17, tp35);
  const __m128i b3 = _mm_subs_epi16(tm17, tm35);
  const __m128i u12 = _mm_subs_epi16(tp17, tp35);
  const __m128i v12 = _mm_adds_epi16(tm17, tm35);
  const __m128i s12 = _mm_adds_epi16(u12, v12);
  const __m128i d12 = _mm_subs_epi16(u12, v12);
  const __m128i b1 = _mm_adds_epi16(s12, idctMulHigh(s12, -19195));
  const __m128i b2 = _mm_adds_epi16(d12, idctMulHigh(d12, -19195));
  const __m128i tp26 = _mm_adds_epi16(x[2], idctMulHigh(x[6], 27146));
  const __m128i tm26 = _mm_subs_epi16(idctMulHigh(x[2], 27146), x[6]);
  const __m128i tp04 = _mm_adds_epi16(x[0], x[4]);
  const __m128i tm04 = _mm_subs_epi16(x[0], x[4]);
  const __m128i a0 = _mm_adds_epi16(tp04, tp26);
  const __m128i a3 = _mm_subs_epi16(tp04, tp26);
  const __m128i a1 = _mm_adds_epi16(tm04, tm26);
  const __m128i a2 = _mm_subs_epi16(tm04, tm26);
  const __m128i y[8] = {_mm_adds_epi16(a0, b0), _mm_adds_epi16(a1, b1), _mm_adds_epi16(a2, b2),
                        _mm_adds_epi16(a3, b3), _mm_subs_epi16(a3, b3), _mm_subs_epi16(a2, b2),
                        _mm_subs_epi16(a1, b1), _mm_subs_epi16(a0, b0)};
  for (int k = 0; k < 8; ++k) out[k] = _mm_srai_epi16(_mm_adds_epi16(y[k], _mm_set1_epi16(kIdctColumnRounding[k])), 5);
}

inline void idctStoreRows(const __m128i* rows, int16_t* block) {
  for (int k = 0; k < 8; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(block + 8 * k), rows[k]);
}

// The transform's rows as samples: clamp(128 + residual) for intra blocks,
// else clamp(prediction + residual); the block is left cleared for its next
// coefficients.
inline void idctStoreSamples(const __m128i* rows, int16_t* block, uint8_t* destination, int32_t stride, bool intra) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i offset = _mm_set1_epi16(128);
  for (int row = 0; row < 8; row += 2, destination += 2 * stride) {
    __m128i a, b;
    if (intra) {
      a = _mm_adds_epi16(rows[row], offset);
      b = _mm_adds_epi16(rows[row + 1], offset);
    } else {
      const __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(destination));
      const __m128i p1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(destination + stride));
      a = _mm_adds_epi16(_mm_unpacklo_epi8(p0, zero), rows[row]);
      b = _mm_adds_epi16(_mm_unpacklo_epi8(p1, zero), rows[row + 1]);
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(block + 8 * row), zero);
    _mm_store_si128(reinterpret_cast<__m128i*>(block + 8 * row + 8), zero);
    const __m128i packed = _mm_packus_epi16(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(destination), packed);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + stride), _mm_srli_si128(packed, 8));
  }
}



}  // namespace

}  // namespace xdcam_decoder
