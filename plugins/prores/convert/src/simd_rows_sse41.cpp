// Compiled with -msse4.1; called only when the processor has it.
#include <smmintrin.h>

#include "simd_rows.h"

namespace prconv::simd {

int write2vuy(const uint16_t* y, const uint16_t* cb, const uint16_t* cr, int width, uint8_t* out) {
  // Codes limited to 1-254, as the portable row does.
  const __m128i one = _mm_set1_epi8(1), top = _mm_set1_epi8(char(254));
  auto limit = [&](__m128i v) { return _mm_min_epu8(_mm_max_epu8(v, one), top); };
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i luma = limit(_mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x + 8))));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x / 2));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x / 2));
    const __m128i chroma = limit(_mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_packus_epi16(r, r)));  // Cb Cr pairs
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), _mm_unpacklo_epi8(chroma, luma));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x + 16), _mm_unpackhi_epi8(chroma, luma));
  }
  return x;
}

int read2vuy(const uint8_t* row, int width, uint16_t* y, uint16_t* cb, uint16_t* cr) {
  // Within 16 bytes (four pairs): luma first, then Cb, then Cr.
  const __m128i order = _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, 0, 4, 8, 12, 2, 6, 10, 14);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * x)), order);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * x + 16)), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), _mm_slli_epi16(_mm_cvtepu8_epi16(a), 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x + 8), _mm_slli_epi16(_mm_cvtepu8_epi16(b), 4));
    // Cb of a, Cb of b, Cr of a, Cr of b: eight Cb, then eight Cr.
    const __m128i both = _mm_unpacklo_epi32(_mm_srli_si128(a, 8), _mm_srli_si128(b, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x / 2), _mm_slli_epi16(_mm_cvtepu8_epi16(both), 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x / 2),
                     _mm_slli_epi16(_mm_cvtepu8_epi16(_mm_srli_si128(both, 8)), 4));
  }
  return x;
}

}  // namespace prconv::simd
