// SSE4.1 forms of the integer inverse transform and the forward transform;
// bit-exact with the portable forms.
#include "idct_rows.h"
#include "transforms.h"

namespace prores::simd {
namespace {

// Turns the even and odd sums into eight samples: e + o gives 0 to 3, and e - o gives 7 down to 4,
// hence the lane reversal. The final pack saturates to 16 bits.
inline __m128i rowOut(__m128i e, __m128i o, int shift) {
  const __m128i lo = _mm_srai_epi32(_mm_add_epi32(e, o), shift);
  const __m128i hi = _mm_shuffle_epi32(_mm_srai_epi32(_mm_sub_epi32(e, o), shift), 0x1B);
  return _mm_packs_epi32(lo, hi);
}

// Gives a * k / 65536 rounded down, so k is a fraction in units of 1/65536 and has to stay below
// one half.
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
    // The saturating add stops a large sample at 32767 instead of letting it wrap negative, so it
    // ends up at hi.
    v = _mm_min_epi16(_mm_max_epi16(_mm_adds_epi16(v, offset), lo), hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * stride), v);
  }
};

// Both passes stay in 16-bit samples, with saturating sums in the column pass. Precision can be at
// most 13, since the final rounding shifts 1 by 13 - precision.
template <class Out>
inline void inverseSse41(const int16_t* c, const Out& sink, int precision, const int16_t* f) {
  __m128i x[8];
  for (int r = 0; r < 8; ++r) x[r] = dequantise(c + 8 * r, f + 8 * r);
  __m128i any = x[1];
  // This tests dequantised rows, so a coefficient whose product with its factor is 1 counts as
  // zero (1 >> 1 = 0), while a product of -1 stays -1 and forces the full path.
  for (int r = 2; r < 8; ++r) any = _mm_or_si128(any, x[r]);
  __m128i e, o;
  if (_mm_testz_si128(any, any)) {
    // With only row 0 left, one shift does the work of both passes: 14 + (14 - precision) = 28 -
    // precision, with half of that step as rounder. At precision 10 a lone dequantised 64 gives
    // (64 * 16384 + 131072) >> 18 = 4 in all 64 samples.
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
  // tan(3 * pi / 16) is 43790 / 65536, too large for a signed 16-bit factor. It is stored as 43790
  // - 65536 = -21746 and the input is added back: for 1000, mulhi gives -332 and the sum is 668.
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
  // The same add-back for cos(pi / 4): 46341 - 65536 = -19195.
  const __m128i b1 = _mm_adds_epi16(s1, mulhi(s1, -19195));
  const __m128i b2 = _mm_adds_epi16(s2, mulhi(s2, -19195));
  const __m128i u04 = _mm_adds_epi16(r_[0], r_[4]), v04 = _mm_subs_epi16(r_[0], r_[4]);
  const __m128i a0 = _mm_adds_epi16(u04, u26), a3 = _mm_subs_epi16(u04, u26);
  const __m128i a1 = _mm_adds_epi16(v04, v26), a2 = _mm_subs_epi16(v04, v26);
  const __m128i v[8] = {_mm_adds_epi16(a0, b0), _mm_adds_epi16(a1, b1), _mm_adds_epi16(a2, b2),
                        _mm_adds_epi16(a3, b3), _mm_subs_epi16(a3, b3), _mm_subs_epi16(a2, b2),
                        _mm_subs_epi16(a1, b1), _mm_subs_epi16(a0, b0)};
  // The rounding term alternates between k and k - 1 like a chessboard, so an exact half goes up
  // in one sample and down in its neighbour. At precision 10, k is 8 and the shift 4: a value of 8
  // becomes 16 >> 4 = 1 or 15 >> 4 = 0.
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
  // Cleared only after the transform has read the coefficients; eight 16-byte stores cover the 64
  // values.
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(c) + i, zero);
}

namespace {

// Interleaves 16-bit, then 32-bit, then 64-bit units, after which lane j of v[i] holds the former
// lane i of v[j]. Works in place, as the inputs are read into temporaries first.
inline void transpose8x8(__m128i* v) {
  const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
  const __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
  const __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
  const __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  v[0] = _mm_unpacklo_epi64(b0, b4);
  v[1] = _mm_unpackhi_epi64(b0, b4);
  v[2] = _mm_unpacklo_epi64(b1, b5);
  v[3] = _mm_unpackhi_epi64(b1, b5);
  v[4] = _mm_unpacklo_epi64(b2, b6);
  v[5] = _mm_unpackhi_epi64(b2, b6);
  v[6] = _mm_unpacklo_epi64(b3, b7);
  v[7] = _mm_unpackhi_epi64(b3, b7);
}

// Per output u of the forward row pass: weights of the four terms for each
// row r (lanes), as interleaved pairs for the multiply-adds, and rounders.
struct ForwardConstants {
  // The alignment is required, because load() uses the aligned load instruction.
  alignas(16) int16_t pairA[8][2][8];  // terms 0,1 for rows 0-3 and 4-7
  alignas(16) int16_t pairB[8][2][8];  // terms 2,3
  alignas(16) int32_t rounder[8][2][4];
  ForwardConstants() {
    struct Set { int a, b, c, d, e, f, g; };
    const Set t04{16384, 21407, 8867, 22725, 19266, 12873, 4520}, t17{22725, 29692, 12299, 31521, 26722, 17855, 6270},
        t26{21407, 27969, 11585, 29692, 25172, 16819, 5906}, t35{19266, 25172, 10426, 26722, 22654, 15137, 5315};
    // Rows that share a cosine share a set, in the same order as kRowSets. The sets make up for
    // the cosine factors that the column pass leaves out.
    const Set* sets[8] = {&t04, &t17, &t26, &t35, &t04, &t35, &t26, &t17};
    const int dcRounders[8] = {131072, 330955, 216699, 28439, 131072, 79581, 216699, 149153};
    for (int u = 0; u < 8; ++u)
      for (int r = 0; r < 8; ++r) {
        const Set& s = *sets[r];
        const bool even = r == 0 || r == 4;
        int w[4];
        switch (u) {
          // The uneven weights of rows 0 and 4 still add up to 65536, so a constant row keeps the
          // gain of four times 16384.
          case 0: if (even) { w[0] = 16384; w[1] = 16385; w[2] = 16384; w[3] = 16383; } else { w[0] = w[1] = w[2] = w[3] = s.a; } break;
          case 4: if (even) { w[0] = 16384; w[1] = -16385; w[2] = -16384; w[3] = 16383; } else { w[0] = s.a; w[1] = -s.a; w[2] = -s.a; w[3] = s.a; } break;
          case 2: w[0] = s.b; w[1] = s.c; w[2] = -s.c; w[3] = -s.b; break;
          case 6: w[0] = s.c; w[1] = -s.b; w[2] = s.b; w[3] = -s.c; break;
          case 1: w[0] = s.d; w[1] = s.e; w[2] = s.f; w[3] = s.g; break;
          case 3: w[0] = s.e; w[1] = -s.g; w[2] = -s.d; w[3] = -s.f; break;
          case 5: w[0] = s.f; w[1] = -s.d; w[2] = s.g; w[3] = s.e; break;
          default: w[0] = s.g; w[1] = -s.f; w[2] = s.e; w[3] = -s.d; break;
        }
        // The multiply-add sums neighbouring products, so a row's two weights sit side by side:
        // row 6 goes to half 1, lane 2, elements 4 and 5.
        const int half = r / 4, lane = r % 4;
        pairA[u][half][2 * lane] = int16_t(w[0]);
        pairA[u][half][2 * lane + 1] = int16_t(w[1]);
        pairB[u][half][2 * lane] = int16_t(w[2]);
        pairB[u][half][2 * lane + 1] = int16_t(w[3]);
        // Output 0 has a rounder for each row; the others use 131072, half of the final step of 1
        // << 18.
        rounder[u][half][lane] = u == 0 ? dcRounders[r] : 131072;
      }
  }
};
const ForwardConstants kForward;

inline __m128i load(const void* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

}  // namespace

void forwardDctSse41(int16_t* block) {
  __m128i r[8];
  for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
  const __m128i first = _mm_set1_epi16(block[0]);
  __m128i diff = _mm_setzero_si128();
  for (int i = 0; i < 8; ++i) diff = _mm_or_si128(diff, _mm_xor_si128(r[i], first));
  // A constant block skips both passes. They would agree on the first value: 100 sums to 800 down
  // a column and 1600 across a mirrored pair, and 1600 * 65536 >> 18 = 400 = 100 * 4. They would
  // not agree everywhere, since row 1 would get 330955 >> 18 = 1 where this path stores 0.
  if (_mm_testz_si128(diff, diff)) {
    const int16_t dc = int16_t(block[0] * 4);
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * i), _mm_setzero_si128());
    block[0] = dc;
    return;
  }
  // Column pass: lanes are columns.
  const __m128i s25 = _mm_adds_epi16(r[2], r[5]);
  // Doubling the differences lets 23170 stand for cos(pi / 4), as 2 * 23170 / 65536 = 0.707, and
  // keeps one more bit through mulhi. The shift wraps, so the differences must lie between -16384
  // and 16383.
  const __m128i d25 = _mm_slli_epi16(_mm_subs_epi16(r[2], r[5]), 1);
  const __m128i d16 = _mm_slli_epi16(_mm_subs_epi16(r[1], r[6]), 1);
  const __m128i s34 = _mm_adds_epi16(r[3], r[4]), d34 = _mm_subs_epi16(r[3], r[4]);
  const __m128i s16 = _mm_adds_epi16(r[1], r[6]), s07 = _mm_adds_epi16(r[7], r[0]), d07 = _mm_subs_epi16(r[0], r[7]);
  const __m128i e0 = _mm_adds_epi16(s34, s07), e1 = _mm_adds_epi16(s25, s16);
  const __m128i e2 = _mm_subs_epi16(s16, s25), e3 = _mm_subs_epi16(s07, s34);
  const __m128i t1 = mulhi(_mm_adds_epi16(d25, d16), 23170), t2 = mulhi(_mm_subs_epi16(d16, d25), 23170);
  const __m128i a = _mm_adds_epi16(t1, d07), b = _mm_subs_epi16(d07, t1);
  const __m128i c = _mm_adds_epi16(t2, d34), d = _mm_subs_epi16(d34, t2);
  __m128i col[8];
  col[0] = _mm_adds_epi16(e1, e0);
  col[4] = _mm_subs_epi16(e0, e1);
  col[2] = _mm_adds_epi16(e3, mulhi(e2, 27146));
  col[6] = _mm_subs_epi16(mulhi(e3, 27146), e2);
  col[1] = _mm_adds_epi16(a, mulhi(c, 13036));
  col[7] = _mm_subs_epi16(mulhi(a, 13036), c);
  col[3] = _mm_subs_epi16(b, _mm_adds_epi16(d, mulhi(d, -21746)));
  col[5] = _mm_adds_epi16(_mm_adds_epi16(b, mulhi(b, -21746)), d);
  // Row pass: after the transpose, lanes are rows.
  transpose8x8(col);
  // Each vector now holds one column position for all eight rows, so adding and subtracting
  // mirrored vectors handles the rows together.
  const __m128i rs07 = _mm_adds_epi16(col[0], col[7]), rs16 = _mm_adds_epi16(col[1], col[6]);
  const __m128i rs25 = _mm_adds_epi16(col[2], col[5]), rs34 = _mm_adds_epi16(col[3], col[4]);
  const __m128i rd07 = _mm_subs_epi16(col[0], col[7]), rd16 = _mm_subs_epi16(col[1], col[6]);
  const __m128i rd25 = _mm_subs_epi16(col[2], col[5]), rd34 = _mm_subs_epi16(col[3], col[4]);
  // Interleaved to match the weight tables: index 0 holds rows 0 to 3 and index 1 rows 4 to 7.
  const __m128i sA[2] = {_mm_unpacklo_epi16(rs07, rs16), _mm_unpackhi_epi16(rs07, rs16)};
  const __m128i sB[2] = {_mm_unpacklo_epi16(rs25, rs34), _mm_unpackhi_epi16(rs25, rs34)};
  const __m128i dA[2] = {_mm_unpacklo_epi16(rd07, rd16), _mm_unpackhi_epi16(rd07, rd16)};
  const __m128i dB[2] = {_mm_unpacklo_epi16(rd25, rd34), _mm_unpackhi_epi16(rd25, rd34)};
  __m128i y[8];
  for (int u = 0; u < 8; ++u) {
    // Even outputs depend only on the mirrored sums, odd ones only on the differences.
    const __m128i* pa = (u & 1) ? dA : sA;
    const __m128i* pb = (u & 1) ? dB : sB;
    __m128i half[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(pa[h], load(kForward.pairA[u][h])),
                                                      _mm_madd_epi16(pb[h], load(kForward.pairB[u][h]))),
                                        load(kForward.rounder[u][h]));
      half[h] = _mm_srai_epi32(sum, 18);
    }
    y[u] = _mm_packs_epi32(half[0], half[1]);
  }
  // y[u] holds output u of all rows, so a second transpose restores row order for the store.
  transpose8x8(y);
  for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * i), y[i]);
}

void quantizeBlockSse41(const int16_t* coefficients, int16_t* levels, const int16_t* reciprocals) {
  const __m128i one = _mm_set1_epi16(1), limit = _mm_set1_epi16(16383);
  for (int i = 0; i < 64; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(reciprocals + i));
    // Works on negated magnitudes, so that rounding down in mulhi moves away from zero. Magnitudes
    // may go up to 8192, where four times the value just fits as -32768.
    const __m128i n4 = _mm_slli_epi16(_mm_sub_epi16(_mm_setzero_si128(), _mm_abs_epi16(a)), 2);
    // The level is about a * b / 16384, with exact halves going towards zero: for b = 4096, a =
    // 102 gives -408 * 8192 >> 16 = -51, then (-51 + 1) >> 1 = -25. A reciprocal of 16384 doubles
    // to a saturated 32767, but rounding down makes up for it: -400 * 32767 >> 16 is still -200,
    // so 100 stays 100.
    const __m128i q = _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(n4, _mm_adds_epi16(b, b)), one), 1);
    const __m128i magnitude = _mm_min_epi16(_mm_sub_epi16(_mm_setzero_si128(), q), limit);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + i), _mm_sign_epi16(magnitude, a));
  }
}

}  // namespace prores::simd
