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

int writeV210(const uint16_t* y, const uint16_t* cb, const uint16_t* cr, int width, uint8_t* out) {
  // The words' three slots: slot s of word w takes the sample the
  // shuffles below pick (Cb Cr from one register, Y' from the other).
  constexpr char z = char(0x80);
  const __m128i lowChroma = _mm_setr_epi8(0, 1, z, z, z, z, z, z, 10, 11, z, z, z, z, z, z);
  const __m128i lowLuma = _mm_setr_epi8(z, z, z, z, 2, 3, z, z, z, z, z, z, 8, 9, z, z);
  const __m128i midChroma = _mm_setr_epi8(z, z, z, z, 2, 3, z, z, z, z, z, z, 12, 13, z, z);
  const __m128i midLuma = _mm_setr_epi8(0, 1, z, z, z, z, z, z, 6, 7, z, z, z, z, z, z);
  const __m128i highChroma = _mm_setr_epi8(8, 9, z, z, z, z, z, z, 4, 5, z, z, z, z, z, z);
  const __m128i highLuma = _mm_setr_epi8(z, z, z, z, 4, 5, z, z, z, z, z, z, 10, 11, z, z);
  const bool aligned = (reinterpret_cast<uintptr_t>(out) & 15) == 0;
  int g = 0;
  for (; 6 * g + 12 <= width; ++g) {
    const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 6 * g));
    const __m128i chroma = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + 3 * g)),
                                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + 3 * g)));
    const __m128i low = _mm_or_si128(_mm_shuffle_epi8(chroma, lowChroma), _mm_shuffle_epi8(luma, lowLuma));
    const __m128i mid = _mm_or_si128(_mm_shuffle_epi8(chroma, midChroma), _mm_shuffle_epi8(luma, midLuma));
    const __m128i high = _mm_or_si128(_mm_shuffle_epi8(chroma, highChroma), _mm_shuffle_epi8(luma, highLuma));
    const __m128i words = _mm_or_si128(low, _mm_or_si128(_mm_slli_epi32(mid, 10), _mm_slli_epi32(high, 20)));
    __m128i* to = reinterpret_cast<__m128i*>(out + 16 * g);
    if (aligned) _mm_stream_si128(to, words);
    else _mm_storeu_si128(to, words);
  }
  return g;
}

int readV210(const uint8_t* row, int width, uint16_t* y, uint16_t* cb, uint16_t* cr) {
  // A group's four words hold f0..f11 (Cb Y Cr Y Cb Y Cr Y Cb Y Cr Y), word
  // w's slot k being f(3w + k). Slots 0 and 1 of the words packed together
  // give P = f0 f3 f6 f9 f1 f4 f7 f10, slot 2 gives Q = f2 f5 f8 f11.
  constexpr char z = char(0x80);
  const __m128i lumaOfP = _mm_setr_epi8(8, 9, 2, 3, z, z, 12, 13, 6, 7, z, z, z, z, z, z);
  const __m128i lumaOfQ = _mm_setr_epi8(z, z, z, z, 2, 3, z, z, z, z, 6, 7, z, z, z, z);
  const __m128i chromaOfP = _mm_setr_epi8(0, 1, 10, 11, z, z, z, z, z, z, 4, 5, 14, 15, z, z);
  const __m128i chromaOfQ = _mm_setr_epi8(z, z, z, z, 4, 5, z, z, 0, 1, z, z, z, z, z, z);
  const __m128i mask = _mm_set1_epi32(1023);
  int g = 0;
  // Each group's stores run two luma and one chroma sample into the next
  // group, which the caller's portable loop then writes.
  for (; 6 * g + 12 <= width; ++g) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * g));
    const __m128i s0 = _mm_and_si128(words, mask);
    const __m128i s1 = _mm_and_si128(_mm_srli_epi32(words, 10), mask);
    const __m128i s2 = _mm_and_si128(_mm_srli_epi32(words, 20), mask);
    const __m128i p = _mm_slli_epi16(_mm_packus_epi32(s0, s1), 2);
    const __m128i q = _mm_slli_epi16(_mm_packus_epi32(s2, s2), 2);
    const __m128i luma = _mm_or_si128(_mm_shuffle_epi8(p, lumaOfP), _mm_shuffle_epi8(q, lumaOfQ));
    const __m128i chroma = _mm_or_si128(_mm_shuffle_epi8(p, chromaOfP), _mm_shuffle_epi8(q, chromaOfQ));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + 6 * g), luma);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + 3 * g), chroma);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + 3 * g), _mm_srli_si128(chroma, 8));
  }
  return g;
}

void storesDone() { _mm_sfence(); }

}  // namespace prconv::simd
