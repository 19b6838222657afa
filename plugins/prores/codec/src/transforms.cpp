// Portable transforms and the quantiser, and the dispatch to vector forms.
#include "transforms.h"

#include <prores/prores.h>

#include <cmath>
#include <cstring>

namespace prores {

// Entry n is the natural index, 8 * row + column, of the nth coefficient in scan order. The first
// 16 entries stay inside the top left 4x4 corner and the first 32 inside the top four rows, so a
// short prefix is enough for a reduced block.
const uint8_t kProgressiveScan[64] = {
    0,  1,  8,  9,  2,  3,  10, 11, 16, 17, 24, 25, 18, 19, 26, 27, 4,  5,  12, 20, 13, 6,
    7,  14, 21, 28, 29, 22, 15, 23, 30, 31, 32, 33, 40, 48, 41, 34, 35, 42, 49, 56, 57, 50,
    43, 36, 37, 44, 51, 58, 59, 52, 45, 38, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// Goes down the columns sooner than the progressive order. Its first 16 entries also fill the 4x4
// corner, but its first 32 fill the left four columns, not the top four rows.
const uint8_t kInterlacedScan[64] = {
    0,  8,  1,  9,  16, 24, 17, 25, 2,  10, 3,  11, 18, 26, 19, 27, 32, 40, 33, 34, 41, 48,
    56, 49, 42, 35, 43, 50, 57, 58, 51, 59, 4,  12, 5,  6,  13, 20, 28, 21, 14, 7,  15, 22,
    29, 36, 44, 37, 30, 23, 31, 38, 45, 52, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

namespace {

// Row-pass weights in 14-bit fixed point. a weighs x0 and x4, b and c weigh x2 and x6, and d to g
// weigh the odd inputs.
struct RowSet {
  int a, b, c, d, e, f, g;
};
// The other three sets are this one multiplied by sqrt(2) * cos(k * pi / 16) for k = 1, 2, 3:
// 16384 becomes 22725, 21407 and 19266. Folding that scale into the rows lets the column pass work
// with little more than tangents.
constexpr RowSet kT04 = {16384, 21407, 8867, 22725, 19266, 12873, 4520};
constexpr RowSet kT17 = {22725, 29692, 12299, 31521, 26722, 17855, 6270};
constexpr RowSet kT26 = {21407, 27969, 11585, 29692, 25172, 16819, 5906};
constexpr RowSet kT35 = {19266, 25172, 10426, 26722, 22654, 15137, 5315};
// Indexed by row. Rows 1 and 7, 2 and 6, and 3 and 5 share a set because the column pass needs the
// same scale for both.
constexpr const RowSet* kInverseRowSets[8] = {&kT04, &kT17, &kT26, &kT35, &kT04, &kT35, &kT26, &kT17};
constexpr int kInverseRowRounders[8] = {8192, 23212, 18081, 13635, 8192, 3637, 4096, 2988};

inline int16_t sat(int v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
inline int16_t adds(int a, int b) { return sat(a + b); }
inline int16_t subs(int a, int b) { return sat(a - b); }
// High half of a 32-bit product, rounded towards minus infinity, so k acts as the fraction k /
// 65536. Fractions of one half or more do not fit a signed 16-bit k; callers pass k - 65536 and
// add the input back.
inline int16_t mulhi(int a, int k) { return int16_t((a * k) >> 16); }

inline void dequantise(const int16_t* c, const int16_t* f, int16_t* x) {
  // The product is cut to its low 16 bits before the halving, so it wraps instead of saturating:
  // 200 * 200 = 40000 becomes -25536 and then -12768.
  for (int i = 0; i < 64; ++i) x[i] = int16_t(int16_t(c[i] * f[i]) >> 1);
}

// 32-bit sums wrap, as the vector forms do.
inline int32_t wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// The 8-point row sums (e0..e3, o0..o3) of one row.
struct RowSums {
  int32_t e[4], o[4];
};
// Splits the row by symmetry: e depends on the even inputs and o on the odd ones, so rowOutputs
// can form two mirrored samples from each pair. The sums are taken in 64 bits because signed
// 32-bit overflow is undefined, then wrapped once at the end.
inline RowSums rowSums(const int16_t* x, const RowSet& s) {
  const int64_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3], x4 = x[4], x5 = x[5], x6 = x[6], x7 = x[7];
  RowSums r;
  r.e[0] = wrap(s.a * x0 + s.b * x2 + s.a * x4 + s.c * x6);
  r.e[1] = wrap(s.a * x0 + s.c * x2 - s.a * x4 - s.b * x6);
  r.e[2] = wrap(s.a * x0 - s.c * x2 - s.a * x4 + s.b * x6);
  r.e[3] = wrap(s.a * x0 - s.b * x2 + s.a * x4 - s.c * x6);
  r.o[0] = wrap(s.d * x1 + s.e * x3 + s.f * x5 + s.g * x7);
  r.o[1] = wrap(s.e * x1 - s.g * x3 - s.d * x5 - s.f * x7);
  r.o[2] = wrap(s.f * x1 - s.d * x3 + s.g * x5 + s.e * x7);
  r.o[3] = wrap(s.g * x1 - s.f * x3 + s.e * x5 - s.d * x7);
  return r;
}

inline void rowOutputs(const RowSums& r, int rounder, int shift, int16_t* y) {
  for (int i = 0; i < 4; ++i) {
    // The rounder is added inside the wrapped sum, and saturation comes only after the shift.
    y[i] = sat(wrap(int64_t(r.e[i]) + rounder + r.o[i]) >> shift);
    y[7 - i] = sat(wrap(int64_t(r.e[i]) + rounder - r.o[i]) >> shift);
  }
}

}  // namespace

// Dequantises, runs the row pass into 16-bit intermediates and then a saturating column pass.
// precision must not exceed 13, or the rounding shift below would be negative.
void prInverseDct8x8C(const int16_t* coefficients, int16_t* out, int precision, const int16_t* factors) {
  int16_t x[64];
  dequantise(coefficients, factors, x);
  bool acRowsZero = true;
  for (int i = 8; i < 64 && acRowsZero; ++i) acRowsZero = x[i] == 0;
  // With only the first row set, every column is constant, so one row is computed and copied eight
  // times. Both passes' shifts are merged into one, 14 + (14 - precision): at precision 10 a lone
  // x[0] of 64 gives (64 * 16384 + 131072) >> 18 = 4 in all samples.
  if (acRowsZero) {
    int16_t row[8];
    rowOutputs(rowSums(x, kT04), 1 << (27 - precision), 28 - precision, row);
    for (int r = 0; r < 8; ++r) std::memcpy(out + 8 * r, row, sizeof(row));
    return;
  }
  int16_t rows[64];
  for (int r = 0; r < 8; ++r) rowOutputs(rowSums(x + 8 * r, *kInverseRowSets[r]), kInverseRowRounders[r], 14, rows + 8 * r);
  const int shift = 14 - precision;
  const int k = 1 << (13 - precision);
  for (int c = 0; c < 8; ++c) {
    const int r0 = rows[c], r1 = rows[8 + c], r2 = rows[16 + c], r3 = rows[24 + c];
    const int r4 = rows[32 + c], r5 = rows[40 + c], r6 = rows[48 + c], r7 = rows[56 + c];
    // r5 * tan(3 * pi / 16): 0.66818 * 65536 is 43790, passed as 43790 - 65536 = -21746 with r5
    // added back. An r5 of 1000 gives 1000 - 332 = 668. 13036 and 27146 are the tangents of pi /
    // 16 and pi / 8 and fit directly.
    const int u35 = adds(r3, adds(r5, mulhi(r5, -21746)));
    const int v35 = subs(r5, adds(r3, mulhi(r3, -21746)));
    const int u17 = adds(r1, mulhi(r7, 13036));
    const int v17 = subs(mulhi(r1, 13036), r7);
    const int u26 = adds(r2, mulhi(r6, 27146));
    const int v26 = subs(mulhi(r2, 27146), r6);
    const int b0 = adds(u17, u35);
    const int b3 = adds(v17, v35);
    const int du = subs(u17, u35), dv = subs(v17, v35);
    const int s1 = adds(du, dv), s2 = subs(du, dv);
    // Multiplies by cos(pi / 4), 46341 / 65536, in the same add-back form.
    const int b1 = adds(s1, mulhi(s1, -19195));
    const int b2 = adds(s2, mulhi(s2, -19195));
    const int u04 = adds(r0, r4), v04 = subs(r0, r4);
    const int a0 = adds(u04, u26), a3 = subs(u04, u26), a1 = adds(v04, v26), a2 = subs(v04, v26);
    const int v[8] = {adds(a0, b0), adds(a1, b1), adds(a2, b2), adds(a3, b3),
                      subs(a3, b3), subs(a2, b2), subs(a1, b1), subs(a0, b0)};
    // Rounding alternates like a checkerboard so that exact halves do not all go the same way. At
    // precision 10, k is 8 and the shift 4: a v of 24, which stands for 1.5, gives 32 >> 4 = 2
    // where y + c is even and 31 >> 4 = 1 where it is odd.
    for (int y = 0; y < 8; ++y) out[8 * y + c] = int16_t(adds(v[y], ((y + c) & 1) ? k - 1 : k) >> shift);
  }
}

// Shares the integer dequantising and row sums with the form above, but scales the sums to float
// unrounded and runs the columns in float. Its rounding therefore differs from the integer form,
// and the two are not interchangeable where exact output matters.
void prInverseDct8x8FloatC(const int16_t* coefficients, int16_t* out, int precision, const int16_t* factors) {
  int16_t x[64];
  dequantise(coefficients, factors, x);
  const float scale = std::ldexp(1.0f, precision - 28);
  float rows[64];
  for (int r = 0; r < 8; ++r) {
    const RowSums s = rowSums(x + 8 * r, *kInverseRowSets[r]);
    for (int i = 0; i < 4; ++i) {
      rows[8 * r + i] = float(wrap(int64_t(s.e[i]) + s.o[i])) * scale;
      rows[8 * r + 7 - i] = float(wrap(int64_t(s.e[i]) - s.o[i])) * scale;
    }
  }
  const float t1 = float(std::tan(M_PI / 16)), t2 = float(std::tan(M_PI / 8));
  const float t3 = float(std::tan(3 * M_PI / 16)), c4 = float(std::cos(M_PI / 4));
  // The bias lifts samples above zero, so that truncation rounds to nearest, and offset takes the
  // lift away afterwards. At precision 10, -3.6 + 512.5 = 508.9 truncates to 508, and 508 - 512 =
  // -4; truncating -3.6 itself would give -3.
  const float bias = std::ldexp(1.0f, precision - 1) + 0.5f;
  const int offset = 1 << (precision - 1);
  for (int c = 0; c < 8; ++c) {
    const float r0 = rows[c], r1 = rows[8 + c], r2 = rows[16 + c], r3 = rows[24 + c];
    const float r4 = rows[32 + c], r5 = rows[40 + c], r6 = rows[48 + c], r7 = rows[56 + c];
    const float u35 = r5 * t3 + r3, v35 = r5 - r3 * t3;
    const float u17 = r7 * t1 + r1, v17 = r1 * t1 - r7;
    const float b0 = u17 + u35, b3 = v17 + v35;
    const float b1 = ((u17 - u35) + (v17 - v35)) * c4;
    const float b2 = ((u17 - u35) - (v17 - v35)) * c4;
    const float u26 = r6 * t2 + r2, v26 = r2 * t2 - r6;
    // Added to r0 alone, the bias reaches all eight outputs through u04 and v04.
    const float r0b = r0 + bias;
    const float u04 = r4 + r0b, v04 = r0b - r4;
    const float a0 = u04 + u26, a3 = u04 - u26, a1 = v04 + v26, a2 = v04 - v26;
    const float v[8] = {a0 + b0, a1 + b1, a2 + b2, a3 + b3, a3 - b3, a2 - b2, a1 - b1, a0 - b0};
    for (int y = 0; y < 8; ++y) {
      // Truncate like cvttps2dq: out-of-range and NaN give INT32_MIN.
      const float f = v[y];
      const int32_t t = (f >= -2147483648.0f && f < 2147483648.0f) ? int32_t(f) : INT32_MIN;
      out[8 * y + c] = int16_t(uint16_t(sat(t)) - uint16_t(offset));
    }
  }
}

namespace {

// The first 16 progressive entries renumbered for rows of four, 4 * row + column, so natural index
// 8 becomes 4. It covers a 4x4 block only; reading past 16 entries would leave the table.
constexpr uint8_t kProgressiveScan4[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
// The first 32 interlaced entries renumbered the same way, enough for a block 4 wide and 8 high.
constexpr uint8_t kInterlacedScan4[32] = {0,  4,  1,  5,  8,  12, 9,  13, 2,  6,  3,  7,  10, 14, 11, 15,
                                          16, 20, 17, 18, 21, 24, 28, 25, 22, 19, 23, 26, 29, 30, 27, 31};

// Dequantised coefficients of a W x H block.
inline void dequantiseReduced(const int16_t* c, const int16_t* f, int w, int h, int16_t* x) {
  // Coefficients are packed w to a row while factors keep the 8x8 layout: with w = 4, row 1 and
  // column 2 pairs c[6] with f[10].
  for (int v = 0; v < h; ++v)
    for (int u = 0; u < w; ++u) x[v * w + u] = int16_t(int16_t(c[v * w + u] * f[8 * v + u]) >> 1);
}

// A 4-point row is the even half of rowSums with its inputs renumbered, x0, x2, x4, x6 becoming x0
// to x3, so the same weights serve and d to g go unused.
inline void row4(const int16_t* x, const RowSet& s, int rounder, int16_t* y) {
  const int64_t e0 = int64_t(s.a) * (x[0] + x[2]) + rounder, e1 = int64_t(s.a) * (x[0] - x[2]) + rounder;
  const int64_t o0 = int64_t(s.b) * x[1] + int64_t(s.c) * x[3], o1 = int64_t(s.c) * x[1] - int64_t(s.b) * x[3];
  y[0] = sat(wrap(e0 + o0) >> 14);
  y[1] = sat(wrap(e1 + o1) >> 14);
  y[2] = sat(wrap(e1 - o1) >> 14);
  y[3] = sat(wrap(e0 - o0) >> 14);
}

// 4-point column over rows r0..r3 of column c (stride w), into out.
inline void column4(const int16_t* rows, int w, int c, int precision, int16_t* out) {
  const int r0 = rows[c], r1 = rows[w + c], r2 = rows[2 * w + c], r3 = rows[3 * w + c];
  // Adding the rounder to r0 carries it into e0 and e1 and so into all four outputs; unlike
  // column8, every sample gets the same one.
  const int a = adds(r0, 1 << (13 - precision));
  const int e0 = adds(a, r2), e1 = subs(a, r2);
  const int o0 = adds(r1, mulhi(r3, 27146)), o1 = subs(mulhi(r1, 27146), r3);
  const int shift = 14 - precision;
  out[c] = int16_t(adds(e0, o0) >> shift);
  out[w + c] = int16_t(adds(e1, o1) >> shift);
  out[2 * w + c] = int16_t(subs(e1, o1) >> shift);
  out[3 * w + c] = int16_t(subs(e0, o0) >> shift);
}

// 8-point column of rows r0..r7 (stride w) with the checkerboard rounders.
inline void column8(const int16_t* rows, int w, int c, int precision, int16_t* out) {
  int r[8];
  for (int i = 0; i < 8; ++i) r[i] = rows[i * w + c];
  const int u35 = adds(r[3], adds(r[5], mulhi(r[5], -21746)));
  const int v35 = subs(r[5], adds(r[3], mulhi(r[3], -21746)));
  const int u17 = adds(r[1], mulhi(r[7], 13036)), v17 = subs(mulhi(r[1], 13036), r[7]);
  const int u26 = adds(r[2], mulhi(r[6], 27146)), v26 = subs(mulhi(r[2], 27146), r[6]);
  const int b0 = adds(u17, u35), b3 = adds(v17, v35);
  const int du = subs(u17, u35), dv = subs(v17, v35);
  const int s1 = adds(du, dv), s2 = subs(du, dv);
  const int b1 = adds(s1, mulhi(s1, -19195)), b2 = adds(s2, mulhi(s2, -19195));
  const int u04 = adds(r[0], r[4]), v04 = subs(r[0], r[4]);
  const int a0 = adds(u04, u26), a3 = subs(u04, u26), a1 = adds(v04, v26), a2 = subs(v04, v26);
  const int v[8] = {adds(a0, b0), adds(a1, b1), adds(a2, b2), adds(a3, b3),
                    subs(a3, b3), subs(a2, b2), subs(a1, b1), subs(a0, b0)};
  const int k = 1 << (13 - precision), shift = 14 - precision;
  for (int y = 0; y < 8; ++y) out[y * w + c] = int16_t(adds(v[y], ((y + c) & 1) ? k - 1 : k) >> shift);
}

// The last three values equal those of rows 2, 4 and 6 in kInverseRowRounders. Row 0 gets none
// here, and column4 still adds its own rounder.
constexpr int kHalfRounders[4] = {0, 18081, 8192, 4096};

}  // namespace

void prInverseDct8x4(const int16_t* coefficients, int16_t* out, int precision, const int16_t* factors) {
  int16_t x[32], rows[32];
  dequantiseReduced(coefficients, factors, 8, 4, x);
  // Vertical frequency r of a 4-point column matches frequency 2r of an 8-point one, hence the
  // sets of rows 0, 2, 4 and 6.
  const RowSet* sets[4] = {&kT04, &kT26, &kT04, &kT26};
  for (int r = 0; r < 4; ++r) rowOutputs(rowSums(x + 8 * r, *sets[r]), kHalfRounders[r], 14, rows + 8 * r);
  for (int c = 0; c < 8; ++c) column4(rows, 8, c, precision, out);
}

// Only the width is halved, so all eight rows keep their full-size sets and rounders, and the
// columns go through the 8-point pass.
void prInverseDct4x8(const int16_t* coefficients, int16_t* out, int precision, const int16_t* factors) {
  int16_t x[32], rows[32];
  dequantiseReduced(coefficients, factors, 4, 8, x);
  for (int r = 0; r < 8; ++r) row4(x + 4 * r, *kInverseRowSets[r], kInverseRowRounders[r], rows + 4 * r);
  for (int c = 0; c < 4; ++c) column8(rows, 4, c, precision, out);
}

void prInverseDct4x4(const int16_t* coefficients, int16_t* out, int precision, const int16_t* factors) {
  int16_t x[16], rows[16];
  dequantiseReduced(coefficients, factors, 4, 4, x);
  const RowSet* sets[4] = {&kT04, &kT26, &kT04, &kT26};
  for (int r = 0; r < 4; ++r) row4(x + 4 * r, *sets[r], kHalfRounders[r], rows + 4 * r);
  for (int c = 0; c < 4; ++c) column4(rows, 4, c, precision, out);
}

// Null also covers the unreduced size (0, 0), so the caller has to test the result before using
// it.
PrInverseTransform prSelectReducedTransform(int hs, int vs) {
  if (hs == 0 && vs == 1) return prInverseDct8x4;
  if (hs == 1 && vs == 0) return prInverseDct4x8;
  if (hs == 1 && vs == 1) return prInverseDct4x4;
  return nullptr;
}

const uint8_t* prSelectReducedScanTable(int interlace, int hs) {
  // Blocks eight wide keep the index 8 * row + column even at reduced height, so the full table
  // fits them without renumbering.
  if (hs == 0) return prSelectScanTable(interlace);
  return interlace ? kInterlacedScan4 : kProgressiveScan4;
}

// Runs columns first and rows second, in place, using the weight sets of the inverse. The column
// pass leaves its outputs short of the factor that each row's set then supplies.
void prForwardDctC(int16_t* block) {
  bool flat = true;
  for (int i = 1; i < 64 && flat; ++i) flat = block[i] == block[0];
  if (flat) {
    // The full path has a gain of 4 for a constant block, so the shortcut gives the same result:
    // samples of 100 leave 400 at index 0 and zeros elsewhere.
    const int16_t dc = int16_t(block[0] * 4);
    std::memset(block, 0, 64 * sizeof(int16_t));
    block[0] = dc;
    return;
  }
  int16_t col[64];
  for (int c = 0; c < 8; ++c) {
    const int r0 = block[c], r1 = block[8 + c], r2 = block[16 + c], r3 = block[24 + c];
    const int r4 = block[32 + c], r5 = block[40 + c], r6 = block[48 + c], r7 = block[56 + c];
    const int s25 = adds(r2, r5);
    // Doubled before the multiplication by 23170, since 2 * 23170 / 65536 is cos(pi / 4); this
    // keeps one more bit than halving the constant's scale would.
    const int d25 = int16_t(subs(r2, r5) * 2);
    const int d16 = int16_t(subs(r1, r6) * 2);
    const int s34 = adds(r3, r4), d34 = subs(r3, r4);
    const int s16 = adds(r1, r6), s07 = adds(r7, r0), d07 = subs(r0, r7);
    const int e0 = adds(s34, s07), e1 = adds(s25, s16), e2 = subs(s16, s25), e3 = subs(s07, s34);
    const int t1 = mulhi(adds(d25, d16), 23170), t2 = mulhi(subs(d16, d25), 23170);
    const int a = adds(t1, d07), b = subs(d07, t1), cc = adds(t2, d34), d = subs(d34, t2);
    col[c] = adds(e1, e0);
    col[32 + c] = subs(e0, e1);
    col[16 + c] = adds(e3, mulhi(e2, 27146));
    col[48 + c] = subs(mulhi(e3, 27146), e2);
    col[8 + c] = adds(a, mulhi(cc, 13036));
    col[56 + c] = subs(mulhi(a, 13036), cc);
    col[24 + c] = subs(b, adds(d, mulhi(d, -21746)));
    col[40 + c] = adds(adds(b, mulhi(b, -21746)), d);
  }
  static constexpr const RowSet* kRowSets[8] = {&kT04, &kT17, &kT26, &kT35, &kT04, &kT35, &kT26, &kT17};
  static constexpr int kDcRounders[8] = {131072, 330955, 216699, 28439, 131072, 79581, 216699, 149153};
  for (int r = 0; r < 8; ++r) {
    const int16_t* x = col + 8 * r;
    const RowSet& s = *kRowSets[r];
    const int64_t s07 = adds(x[0], x[7]), s16 = adds(x[1], x[6]), s25 = adds(x[2], x[5]), s34 = adds(x[3], x[4]);
    const int64_t d07 = subs(x[0], x[7]), d16 = subs(x[1], x[6]), d25 = subs(x[2], x[5]), d34 = subs(x[3], x[4]);
    const bool evenRow = (r == 0 || r == 4);
    // The four weights still add up to 65536, so a constant row keeps its exact sum. In sum4 they
    // leave -2 times the common value, at most 65536 in size, which the rounder of 131072 brings
    // to 0.
    const int64_t sum0 = evenRow ? 16384 * s07 + 16385 * s16 + 16384 * s25 + 16383 * s34
                                 : int64_t(s.a) * (s07 + s16 + s25 + s34);
    const int64_t sum4 = evenRow ? 16384 * s07 - 16385 * s16 - 16384 * s25 + 16383 * s34
                                 : int64_t(s.a) * (s07 - s16 - s25 + s34);
    const int64_t sums[8] = {sum0,
                         s.d * d07 + s.e * d16 + s.f * d25 + s.g * d34,
                         s.b * s07 + s.c * s16 - s.c * s25 - s.b * s34,
                         s.e * d07 - s.g * d16 - s.d * d25 - s.f * d34,
                         sum4,
                         s.f * d07 - s.d * d16 + s.g * d25 + s.e * d34,
                         s.c * s07 - s.b * s16 + s.b * s25 - s.c * s34,
                         s.g * d07 - s.f * d16 + s.e * d25 - s.d * d34};
    // 131072 is half of 1 << 18, so every output but the first rounds to nearest; the first takes
    // its row's own rounder.
    for (int u = 0; u < 8; ++u) block[8 * r + u] = sat(wrap(sums[u] + (u == 0 ? kDcRounders[r] : 131072)) >> 18);
  }
}

void prQuantizeBlockC(const int16_t* coefficients, int16_t* levels, const int16_t* reciprocals) {
  for (int i = 0; i < 64; ++i) {
    const int a = coefficients[i];
    // Works on the negated magnitude because -32768 has no positive 16-bit counterpart.
    const int16_t n = int16_t(a > 0 ? -a : a);
    // The shift by two wraps for magnitudes above 8192, so coefficients must stay within that
    // range.
    const int16_t n4 = int16_t(uint16_t(n) << 2);
    const int16_t b2 = sat(reciprocals[i] * 2);
    // Yields about 2 * |a| / (entry * scale), undoing the halving in dequantise. With a = 100 and
    // a reciprocal of 4096 (product 8), mulhi(-400, 8192) = -50, (-50 + 1) >> 1 = -25, and q = 25;
    // 25 * 8 >> 1 is 100 again. A reciprocal of 0 gives level 0.
    int q = -((mulhi(n4, b2) + 1) >> 1);
    if (q > 16383) q = 16383;
    levels[i] = int16_t(a < 0 ? -q : q);
  }
}

int16_t prQuantReciprocal(int matrixEntry, int scale) {
  // An entry of 255 marks a coefficient to drop: its reciprocal of 0 makes every level 0.
  if (matrixEntry == 255) return 0;
  const int16_t product = int16_t(matrixEntry * scale);
  if (product == 0) return 0;
  const float r = 32768.0f / float(product);
  // Truncates towards zero, so a product of 3 gives 10922. A product of 1 gives 32768, which sat
  // lowers to 32767.
  return sat(int(r > 40000.0f ? 40000.0f : r < -40000.0f ? -40000.0f : r));
}

// The vector forms when the processor has them and the switch allows them.
namespace {
const bool kHasSse41 = [] {
  __builtin_cpu_init();  // static initialisers may run before the library's own
  return __builtin_cpu_supports("sse4.1") != 0;
}();
const bool kHasAvx = prHasAvx();
}  // namespace

// The switch is read on each call, while the processor test is done once at start-up.
void prInverseDct8x8(const int16_t* coefficients, int16_t* out, int precision, const int16_t* factors) {
  if (kHasSse41 && prSimdEnabled())
    simd::inverseDct8x8Sse41(coefficients, out, precision, factors);
  else
    prInverseDct8x8C(coefficients, out, precision, factors);
}

void prInverseDct8x8Avx(const int16_t* coefficients, int16_t* out, int precision, const int16_t* factors) {
  if (kHasAvx && prSimdEnabled())
    simd::inverseDct8x8Avx(coefficients, out, precision, factors);
  else
    prInverseDct8x8FloatC(coefficients, out, precision, factors);
}

PrInverseTransformPut prSelectInverseTransformPut(bool avx) {
  if (!prSimdEnabled()) return nullptr;
  // A missing AVX form gives null instead of the SSE4.1 one, whose integer arithmetic rounds
  // differently. The caller then has to use the plain transform and store the samples itself.
  if (avx) return kHasAvx ? simd::inverseDct8x8AvxPut : nullptr;
  return kHasSse41 ? simd::inverseDct8x8Sse41Put : nullptr;
}

void prQuantizeBlock(const int16_t* coefficients, int16_t* levels, const int16_t* reciprocals) {
  if (kHasSse41 && prSimdEnabled())
    simd::quantizeBlockSse41(coefficients, levels, reciprocals);
  else
    prQuantizeBlockC(coefficients, levels, reciprocals);
}

void prForwardDct(int16_t* block) {
  if (kHasSse41 && prSimdEnabled())
    simd::forwardDctSse41(block);
  else
    prForwardDctC(block);
}

}  // namespace prores
