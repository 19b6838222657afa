// SSE4.1 forms of the integer inverse transform and the forward transform;
// bit-exact with the portable forms.
#include "idct_rows.h"
#include "transforms.h"

namespace prores::simd {
namespace {

inline __m128i rowOut(__m128i e, __m128i o, int shift) {
  const __m128i lo = _mm_srai_epi32(_mm_add_epi32(e, o), shift);
  const __m128i hi = _mm_shuffle_epi32(_mm_srai_epi32(_mm_sub_epi32(e, o), shift), 0x1B);
  return _mm_packs_epi32(lo, hi);
}

inline __m128i mulhi(__m128i a, int16_t k) { return _mm_mulhi_epi16(a, _mm_set1_epi16(k)); }

}  // namespace

namespace {

struct BlockOut {
  int16_t* out;
  inline void row(int y, __m128i v) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * y), v); }
};
struct PlaneOut {
  uint16_t* dst;
  ptrdiff_t stride;
  __m128i offset, lo, hi;
  inline void row(int y, __m128i v) const {
    v = _mm_min_epi16(_mm_max_epi16(_mm_adds_epi16(v, offset), lo), hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * stride), v);
  }
};

template <class Out>
inline void inverseSse41(const int16_t* c, const Out& sink, int precision, const int16_t* f) {
  __m128i x[8];
  for (int r = 0; r < 8; ++r) x[r] = dequantise(c + 8 * r, f + 8 * r);
  __m128i any = x[1];
  for (int r = 2; r < 8; ++r) any = _mm_or_si128(any, x[r]);
  __m128i e, o;
  if (_mm_testz_si128(any, any)) {
    rowSums(x[0], kT04, 1 << (27 - precision), &e, &o);
    const __m128i row = rowOut(e, o, 28 - precision);
    for (int r = 0; r < 8; ++r) sink.row(r, row);
    return;
  }
  __m128i r_[8];
  for (int r = 0; r < 8; ++r) {
    rowSums(x[r], *kRowSets[r], kRowRounders[r], &e, &o);
    r_[r] = rowOut(e, o, 14);
  }
  const __m128i u35 = _mm_adds_epi16(r_[3], _mm_adds_epi16(r_[5], mulhi(r_[5], -21746)));
  const __m128i v35 = _mm_subs_epi16(r_[5], _mm_adds_epi16(r_[3], mulhi(r_[3], -21746)));
  const __m128i u17 = _mm_adds_epi16(r_[1], mulhi(r_[7], 13036));
  const __m128i v17 = _mm_subs_epi16(mulhi(r_[1], 13036), r_[7]);
  const __m128i u26 = _mm_adds_epi16(r_[2], mulhi(r_[6], 27146));
  const __m128i v26 = _mm_subs_epi16(mulhi(r_[2], 27146), r_[6]);
  const __m128i b0 = _mm_adds_epi16(u17, u35);
  const __m128i b3 = _mm_adds_epi16(v17, v35);
  const __m128i du = _mm_subs_epi16(u17, u35), dv = _mm_subs_epi16(v17, v35);
  const __m128i s1 = _mm_adds_epi16(du, dv), s2 = _mm_subs_epi16(du, dv);
  const __m128i b1 = _mm_adds_epi16(s1, mulhi(s1, -19195));
  const __m128i b2 = _mm_adds_epi16(s2, mulhi(s2, -19195));
  const __m128i u04 = _mm_adds_epi16(r_[0], r_[4]), v04 = _mm_subs_epi16(r_[0], r_[4]);
  const __m128i a0 = _mm_adds_epi16(u04, u26), a3 = _mm_subs_epi16(u04, u26);
  const __m128i a1 = _mm_adds_epi16(v04, v26), a2 = _mm_subs_epi16(v04, v26);
  const __m128i v[8] = {_mm_adds_epi16(a0, b0), _mm_adds_epi16(a1, b1), _mm_adds_epi16(a2, b2),
                        _mm_adds_epi16(a3, b3), _mm_subs_epi16(a3, b3), _mm_subs_epi16(a2, b2),
                        _mm_subs_epi16(a1, b1), _mm_subs_epi16(a0, b0)};
  const int16_t k = int16_t(1 << (13 - precision));
  const __m128i kEven = _mm_setr_epi16(k, k - 1, k, k - 1, k, k - 1, k, k - 1);
  const __m128i kOdd = _mm_setr_epi16(k - 1, k, k - 1, k, k - 1, k, k - 1, k);
  const __m128i shift = _mm_cvtsi32_si128(14 - precision);
  for (int y = 0; y < 8; ++y) sink.row(y, _mm_sra_epi16(_mm_adds_epi16(v[y], (y & 1) ? kOdd : kEven), shift));
}

}  // namespace

void inverseDct8x8Sse41(const int16_t* c, int16_t* out, int precision, const int16_t* f) {
  inverseSse41(c, BlockOut{out}, precision, f);
}

void inverseDct8x8Sse41Put(int16_t* c, uint16_t* dst, ptrdiff_t stride, int precision, const int16_t* f, int lo,
                           int hi) {
  inverseSse41(c, PlaneOut{dst, stride, _mm_set1_epi16(int16_t(1 << (precision - 1))), _mm_set1_epi16(int16_t(lo)),
                           _mm_set1_epi16(int16_t(hi))},
               precision, f);
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(c) + i, zero);
}

void forwardDctSse41(int16_t* block) { prForwardDctC(block); }

}  // namespace prores::simd
