// The SSE4.1 build of the row code (compiled with -msse4.1): the component
// stages that the common conversions spend their time in are vector code;
// the rest is the portable row code compiled for this processor. Every
// stage gives exactly the portable stage's result.
#include <smmintrin.h>

#include <cstddef>
#include <cstdint>

#include "conversion_table.h"

namespace pixconv::detail {
namespace sse41 {
#include "conversions.inc"

// A negative s means a right shift, so one runtime argument covers both depth directions: s = 2
// turns 235 into 940 and s = -2 turns it back. The right shift is logical because components are
// unsigned; an arithmetic one would smear the top bit of values from 32768 up.
inline __m128i shift16(__m128i v, int s) {
  return s >= 0 ? _mm_sll_epi16(v, _mm_cvtsi32_si128(s)) : _mm_srl_epi16(v, _mm_cvtsi32_si128(-s));
}

// Four pixels' R, G and B as 32-bit lanes at the reader's depth, for the
// readers that have a vector form.
template <class R>
struct Vec {
  // Readers without a specialisation keep this false and have no load; rgbRow tests it with if
  // constexpr, so the missing load is never compiled for them.
  static constexpr bool kHas = false;
};

// A mask byte of -1 makes the shuffle write zero, so the OR merges the two results. This only
// works while no destination byte is selected by both masks.
inline __m128i pick(__m128i first, __m128i second, __m128i maskFirst, __m128i maskSecond) {
  return _mm_or_si128(_mm_shuffle_epi8(first, maskFirst), _mm_shuffle_epi8(second, maskSecond));
}

// 16-bit words: word `at` (1 R, 2 G, 3 B) of two pixels a vector, low byte
// first when little-endian.
template <bool BigEndian>
void loadArgb16(const uint8_t* row, int x, __m128i* r, __m128i* g, __m128i* b) {
  // The two loads cover 32 bytes, exactly four pixels of 8 bytes, so a caller must have four whole
  // pixels left from x.
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8 * x));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8 * x + 16));
  auto masks = [](int at, __m128i* first, __m128i* second) {
    // For R (at = 1) in little-endian data, lo = 2 and hi = 3, and the next pixel's R lies 8 bytes
    // on at 10 and 11. Big-endian data swaps the pair to lo = 3, hi = 2, which also does the byte
    // swap. The first mask fills lanes 0 and 1, the second lanes 2 and 3, with the upper half of
    // each lane zeroed.
    const char lo = char(2 * at + (BigEndian ? 1 : 0)), hi = char(2 * at + (BigEndian ? 0 : 1));
    *first = _mm_setr_epi8(lo, hi, -1, -1, char(lo + 8), char(hi + 8), -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    *second = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, lo, hi, -1, -1, char(lo + 8), char(hi + 8), -1, -1);
  };
  __m128i f, s;
  masks(1, &f, &s);
  *r = pick(v0, v1, f, s);
  masks(2, &f, &s);
  *g = pick(v0, v1, f, s);
  masks(3, &f, &s);
  *b = pick(v0, v1, f, s);
}

template <>
struct Vec<ReadArgb16> {
  static constexpr bool kHas = true;
  static void load(const uint8_t* row, int x, __m128i* r, __m128i* g, __m128i* b) { loadArgb16<false>(row, x, r, g, b); }
};
template <>
struct Vec<ReadB64a> {
  static constexpr bool kHas = true;
  static void load(const uint8_t* row, int x, __m128i* r, __m128i* g, __m128i* b) { loadArgb16<true>(row, x, r, g, b); }
};
template <>
struct Vec<ReadBgra8> {
  static constexpr bool kHas = true;
  static void load(const uint8_t* row, int x, __m128i* r, __m128i* g, __m128i* b) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x));
    *b = _mm_shuffle_epi8(v, _mm_setr_epi8(0, -1, -1, -1, 4, -1, -1, -1, 8, -1, -1, -1, 12, -1, -1, -1));
    *g = _mm_shuffle_epi8(v, _mm_setr_epi8(1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1));
    *r = _mm_shuffle_epi8(v, _mm_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1));
  }
};
template <>
struct Vec<ReadR210> {
  static constexpr bool kHas = true;
  static void load(const uint8_t* row, int x, __m128i* r, __m128i* g, __m128i* b) {
    // Reversing the bytes of each word first turns the big-endian data into native lanes, so that
    // the fields can be reached by plain shifts. The mask then drops the two bits above R.
    const __m128i w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x)),
                                       _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
    const __m128i mask = _mm_set1_epi32(1023);
    *r = _mm_and_si128(_mm_srli_epi32(w, 20), mask);
    *g = _mm_and_si128(_mm_srli_epi32(w, 10), mask);
    *b = _mm_and_si128(w, mask);
  }
};

// The stage set is a template argument of findIn, so the choice is made at compile time and
// nothing is virtual: a stage defined here hides the scalar one of the same name, and the others
// are inherited. A changed scalar signature has to be repeated here.
struct VectorStages : ScalarStages {
  // Converts four pixels at a time to WD-bit components and leaves the remainder to the scalar
  // code. K is the rounding term added before the shift by 8; Mean selects averaged chroma for a
  // pair instead of the first pixel's.
  template <class R, int WD, int K, bool Mean>
  static void rgbRow(const uint8_t* in, uint16_t* c, int width) {
    if constexpr (!Vec<R>::kHas) {
      rgbToComponents<R, WD, K, Mean>(in, c, width);
    } else {
      // Samples are brought to the target depth before the matrix. From 8 bits to WD = 10, s is 2
      // and 255 becomes 1020; going down, the low bits are cut off without rounding.
      constexpr int s = WD - R::kDepth;
      const __m128i k = _mm_set1_epi32(K);
      const __m128i y0 = _mm_set1_epi32(WD == 8 ? 16 : 64), c0 = _mm_set1_epi32(WD == 8 ? 128 : 512);
      constexpr int32_t top = (1 << WD) - 1;
      auto mul = [](__m128i v, int32_t f) { return _mm_mullo_epi32(v, _mm_set1_epi32(f)); };
      int x = 0;
      for (; x + 4 <= width; x += 4) {
        __m128i r, g, b;
        Vec<R>::load(in, x, &r, &g, &b);
        if constexpr (s > 0) {
          r = _mm_slli_epi32(r, s), g = _mm_slli_epi32(g, s), b = _mm_slli_epi32(b, s);
        } else if constexpr (s < 0) {
          r = _mm_srli_epi32(r, -s), g = _mm_srli_epi32(g, -s), b = _mm_srli_epi32(b, -s);
        }
        // The luma weights sum to 220 of 256. At WD = 8 with K = 128, white gives (220 * 255 +
        // 128) >> 8 = 219, plus 16 is 235.
        const __m128i y = clamp(
            _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(mul(r, 66), mul(g, 129)), _mm_add_epi32(mul(b, 25), k)), 8), y0),
            top);
        // The chroma weights cancel (112 - 38 - 74 = 0), so a grey pixel lands on c0 for a K of 0
        // to 255. The sum can be negative, hence the arithmetic shift, which rounds towards minus
        // infinity.
        __m128i cb = clamp(
            _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(mul(b, 112), _mm_add_epi32(mul(r, 38), mul(g, 74))), k), 8), c0),
            top);
        __m128i cr = clamp(
            _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(mul(r, 112), _mm_add_epi32(mul(g, 94), mul(b, 18))), k), 8), c0),
            top);
        if constexpr (Mean) {
          // The horizontal add puts the sums of pixels 0+1 and 2+3 in the low two lanes. The
          // halving rounds down: 100 and 103 give 101. Both values are already clamped, so the
          // logical shift is enough.
          cb = _mm_srli_epi32(_mm_hadd_epi32(cb, cb), 1);
          cr = _mm_srli_epi32(_mm_hadd_epi32(cr, cr), 1);
        } else {
          // Keeps lanes 0 and 2, the even pixel of each pair; the odd pixel's chroma is dropped.
          cb = _mm_shuffle_epi32(cb, _MM_SHUFFLE(2, 0, 2, 0));
          cr = _mm_shuffle_epi32(cr, _MM_SHUFFLE(2, 0, 2, 0));
        }
        const __m128i chroma = _mm_unpacklo_epi32(cb, cr);  // Cb0 Cr0 Cb1 Cr1
        // Luma goes into the upper half of each 32-bit lane, which in memory gives the words Cb0
        // Y0 Cr0 Y1 Cb1 Y2 Cr1 Y3. The OR relies on the clamps above: a chroma value wider than 16
        // bits would run into the luma.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c + 2 * x), _mm_or_si128(chroma, _mm_slli_epi32(y, 16)));
      }
      // The scalar code gets the unmoved row pointers and the start x. As x is a multiple of 4, it
      // resumes on a pair boundary.
      rgbToComponents<R, WD, K, Mean>(in, c, width, x);
    }
  }

  static void unpack2vuy(const uint8_t* in, uint16_t* c, int pairs, int s) {
    const int n = 4 * pairs;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i), shift16(_mm_cvtepu8_epi16(v), s));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i + 8), shift16(_mm_cvtepu8_epi16(_mm_srli_si128(v, 8)), s));
    }
    // The up to 12 components left over go one by one, so no load or store passes the last pair.
    for (; i < n; ++i) c[i] = uint16_t(shifted(in[i], s));
  }

  static void pack2vuy(const uint16_t* c, uint8_t* out, int pairs, int s) {
    const int n = 4 * pairs;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
      const __m128i a = shift16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i)), s);
      const __m128i b = shift16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i + 8)), s);
      // The portable stage keeps the low byte; so does this mask and pack.
      const __m128i m = _mm_set1_epi16(0xFF);
      // Without the mask the pack would saturate: a shifted value of 300 would be stored as 255,
      // where the scalar cast stores 44.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(_mm_and_si128(a, m), _mm_and_si128(b, m)));
    }
    for (; i < n; ++i) out[i] = uint8_t(shifted(c[i], s));
  }

  // Component 3j + k of a group is field k of word j, fields counted from the low bits. The
  // shuffles interleave the three field vectors into that order, eight components in first and
  // four in last.
  static void unpackV210(const uint8_t* in, uint16_t* c, int groups, int s) {
    const __m128i mask = _mm_set1_epi32(1023);
    // Words w0..w3 of fields f0 (packed first), f1, f2 into component order.
    const __m128i order01 = _mm_setr_epi8(0, 1, 8, 9, -1, -1, 2, 3, 10, 11, -1, -1, 4, 5, 12, 13);
    const __m128i order2 = _mm_setr_epi8(-1, -1, -1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1);
    const __m128i tail01 = _mm_setr_epi8(-1, -1, 6, 7, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i tail2 = _mm_setr_epi8(4, 5, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    for (int g = 0; g < groups; ++g) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * g));
      const __m128i f0 = _mm_and_si128(v, mask);
      const __m128i f1 = _mm_and_si128(_mm_srli_epi32(v, 10), mask);
      const __m128i f2 = _mm_and_si128(_mm_srli_epi32(v, 20), mask);
      // The pack narrows lanes to 16 bits with saturation, which changes nothing here since each
      // field is at most 1023.
      const __m128i p01 = _mm_packus_epi32(f0, f1);  // f0 w0..w3, f1 w0..w3
      const __m128i p2 = _mm_packus_epi32(f2, f2);
      const __m128i first = _mm_or_si128(_mm_shuffle_epi8(p01, order01), _mm_shuffle_epi8(p2, order2));
      const __m128i last = _mm_or_si128(_mm_shuffle_epi8(p01, tail01), _mm_shuffle_epi8(p2, tail2));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(c + 12 * g), shift16(first, s));
      // Only 8 bytes are stored, so the group ends at component 12; a full store would write four
      // components past the last group.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(c + 12 * g + 8), shift16(last, s));
    }
  }

  // The inverse of unpackV210, with spare ORed into every word; its low 30 bits must be clear or
  // they would corrupt the fields. Black from 8 bits with s = 2 and spare 0 gives 512 | 64 << 10 |
  // 512 << 20 = 0x20010200, stored as 00 02 01 20.
  static void packV210(const uint16_t* c, uint8_t* out, int groups, int s, uint32_t spare) {
    const __m128i mask = _mm_set1_epi32(1023);
    const __m128i sp = _mm_set1_epi32(int32_t(spare));
    // Components 3j, 3j+1, 3j+2 of word j from the first 8 and the next 4.
    const __m128i a0 = _mm_setr_epi8(0, 1, -1, -1, 6, 7, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1);
    const __m128i a1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, -1, -1);
    const __m128i b0 = _mm_setr_epi8(2, 3, -1, -1, 8, 9, -1, -1, 14, 15, -1, -1, -1, -1, -1, -1);
    const __m128i b1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, -1, -1);
    const __m128i d0 = _mm_setr_epi8(4, 5, -1, -1, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i d1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, -1, -1, 6, 7, -1, -1);
    for (int g = 0; g < groups; ++g) {
      const __m128i lo = shift16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 12 * g)), s);
      const __m128i hi = shift16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + 12 * g + 8)), s);
      // The mask follows the shift, so a component above 1023 loses its high bits instead of
      // spilling into the neighbouring field.
      const __m128i fa = _mm_and_si128(_mm_or_si128(_mm_shuffle_epi8(lo, a0), _mm_shuffle_epi8(hi, a1)), mask);
      const __m128i fb = _mm_and_si128(_mm_or_si128(_mm_shuffle_epi8(lo, b0), _mm_shuffle_epi8(hi, b1)), mask);
      const __m128i fd = _mm_and_si128(_mm_or_si128(_mm_shuffle_epi8(lo, d0), _mm_shuffle_epi8(hi, d1)), mask);
      const __m128i w = _mm_or_si128(_mm_or_si128(fa, _mm_slli_epi32(fb, 10)), _mm_or_si128(_mm_slli_epi32(fd, 20), sp));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * g), w);
    }
  }

  // Four pixels (two pairs) of components as 32-bit lanes: Y, Cb, Cr.
  static void lanes(const uint16_t* c, __m128i* y, __m128i* cb, __m128i* cr) {
    // Reads eight components. Each chroma sample is repeated for both pixels of its pair, without
    // interpolation, and the zeroed upper bytes keep 16-bit values positive.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    *y = _mm_shuffle_epi8(v, _mm_setr_epi8(2, 3, -1, -1, 6, 7, -1, -1, 10, 11, -1, -1, 14, 15, -1, -1));
    *cb = _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, -1, -1, 0, 1, -1, -1, 8, 9, -1, -1, 8, 9, -1, -1));
    *cr = _mm_shuffle_epi8(v, _mm_setr_epi8(4, 5, -1, -1, 4, 5, -1, -1, 12, 13, -1, -1, 12, 13, -1, -1));
  }

  static __m128i clamp(__m128i v, int32_t high) {
    return _mm_min_epi32(_mm_max_epi32(v, _mm_setzero_si128()), _mm_set1_epi32(high));
  }

  // Expects components at 8-bit depth, with chroma centred on 128; luma is used as it stands, with
  // no offset taken off.
  static void yuvToRgb8(const uint16_t* c, uint8_t* out, int pixels, bool rgba) {
    int x = 0;
    for (; x + 4 <= pixels; x += 4) {
      __m128i y, cbi, cri;
      lanes(c + 2 * x, &y, &cbi, &cri);
      const __m128 cb = _mm_cvtepi32_ps(_mm_sub_epi32(cbi, _mm_set1_epi32(128)));
      const __m128 cr = _mm_cvtepi32_ps(_mm_sub_epi32(cri, _mm_set1_epi32(128)));
      // The conversion truncates towards zero, as a C++ cast does: Cr = 118 gives 1.4065 * -10 =
      // -14.065 and so -14, where a shift-style floor would give -15.
      const __m128i r = clamp(_mm_add_epi32(y, _mm_cvttps_epi32(_mm_mul_ps(_mm_set1_ps(1.4065f), cr))), 255);
      // Both products are summed before the one truncation. With cr and cb both 1 the sum 1.0624
      // gives 1; truncating each product first would give 0.
      const __m128 gSum = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.7169f), cr), _mm_mul_ps(_mm_set1_ps(0.3455f), cb));
      const __m128i g = clamp(_mm_sub_epi32(y, _mm_cvttps_epi32(gSum)), 255);
      const __m128i b = clamp(_mm_add_epi32(y, _mm_cvttps_epi32(_mm_mul_ps(_mm_set1_ps(1.779f), cb))), 255);
      const __m128i first = rgba ? r : b, third = rgba ? b : r;
      const __m128i px = _mm_or_si128(_mm_or_si128(first, _mm_slli_epi32(g, 8)),
                                      _mm_or_si128(_mm_slli_epi32(third, 16), _mm_set1_epi32(int32_t(0xFF000000u))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), px);
    }
    if (x < pixels) ScalarStages::yuvToRgb8(c + 2 * x, out + 4 * x, pixels - x, rgba);
  }

  // Works in integers with factors scaled by 16384 (23044 / 16384 is about 1.4065). With chroma
  // centred on 32768 the largest product stays below 2^30, so 32-bit lanes do not overflow. The
  // arithmetic shift rounds down: a cr of -1 gives -2.
  static void yuvToRgb16(const uint16_t* c, uint8_t* out, int pixels, int32_t target) {
    const __m128i half = _mm_set1_epi32(32768);
    const __m128i swap32 = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m128i swap16 = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    int x = 0;
    for (; x + 4 <= pixels; x += 4) {
      __m128i y, cb, cr;
      lanes(c + 2 * x, &y, &cb, &cr);
      cb = _mm_sub_epi32(cb, half);
      cr = _mm_sub_epi32(cr, half);
      const __m128i r = clamp(_mm_add_epi32(y, _mm_srai_epi32(_mm_mullo_epi32(cr, _mm_set1_epi32(23044)), 14)), 65535);
      const __m128i gSum = _mm_add_epi32(_mm_mullo_epi32(cb, _mm_set1_epi32(5560)), _mm_mullo_epi32(cr, _mm_set1_epi32(11745)));
      const __m128i g = clamp(_mm_sub_epi32(y, _mm_srai_epi32(gSum, 14)), 65535);
      const __m128i b = clamp(_mm_add_epi32(y, _mm_srai_epi32(_mm_mullo_epi32(cb, _mm_set1_epi32(29147)), 14)), 65535);
      // Target 3 (kCodeR210) keeps the top 10 of 16 bits, so 65535 becomes 1023, and takes 4 bytes
      // a pixel. The other targets take 8, which is why this branch stores and continues on its
      // own.
      if (target == 3) {
        const __m128i w = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_srli_epi32(r, 6), 20), _mm_slli_epi32(_mm_srli_epi32(g, 6), 10)),
                                       _mm_srli_epi32(b, 6));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_shuffle_epi8(w, swap32));
        continue;
      }
      // A = 65535 (opaque), R | G, B as 16-bit words, two 32-bit halves a pixel.
      const __m128i ar = _mm_or_si128(_mm_slli_epi32(r, 16), _mm_set1_epi32(0xFFFF));
      const __m128i gb = _mm_or_si128(g, _mm_slli_epi32(b, 16));
      // Interleaving the halves gives each pixel the words A R G B in memory, pixels 0 and 1 in
      // first, 2 and 3 in second.
      __m128i first = _mm_unpacklo_epi32(ar, gb), second = _mm_unpackhi_epi32(ar, gb);
      // Target 14 (kCodeB64a) wants big-endian words; any other target reaching this point keeps
      // the little-endian ones.
      if (target == 14) {
        first = _mm_shuffle_epi8(first, swap16);
        second = _mm_shuffle_epi8(second, swap16);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * x), first);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * x + 16), second);
    }
    // The output offset must use the same pixel size as the loop, 4 bytes for target 3 and 8
    // otherwise.
    if (x < pixels) ScalarStages::yuvToRgb16(c + 2 * x, out + (target == 3 ? 4 : 8) * x, pixels - x, target);
  }
};

}  // namespace sse41

// Returns null for a pair the table lacks. The entry's run needs SSE4.1; PixelConverter asks here
// only when bestIsa has reported it. Including the shared row code inside namespace sse41 gives
// its functions their own names, so the linker cannot merge them with the portable build's.
const Entry* findSse41(int32_t source, int32_t target) {
  return sse41::findIn<sse41::VectorStages>(source, target);
}

}  // namespace pixconv::detail
