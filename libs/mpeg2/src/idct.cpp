#include "idct.h"

#include <cmath>

namespace xdcam_decoder {

namespace {

// Row tables: entry [group][x][u] = round(2^15 * k * c(u) * cos((2x + 1) u pi / 16)),
// with c(0) = 1/sqrt(2), c(u) = 1 otherwise, and k the column pass's input
// scale of the row: cos(4 pi/16) for rows 0 and 4, cos(pi/16) for 1 and 7,
// cos(2 pi/16) for 2 and 6, cos(3 pi/16) for 3 and 5.
struct RowTables {
  int16_t t[4][8][8];
};

const RowTables& rowTables() {
  static const RowTables tables = [] {
    RowTables r{};
    const double pi = 3.14159265358979323846;
    const double k[4] = {std::cos(4 * pi / 16), std::cos(pi / 16), std::cos(2 * pi / 16), std::cos(3 * pi / 16)};
    for (int g = 0; g < 4; ++g)
      for (int x = 0; x < 8; ++x)
        for (int u = 0; u < 8; ++u) {
          const double c = u == 0 ? std::sqrt(0.5) : 1.0;
          r.t[g][x][u] = int16_t(std::lround(32768.0 * k[g] * c * std::cos((2 * x + 1) * u * pi / 16)));
        }
    return r;
  }();
  return tables;
}

}  // namespace

const int32_t kIdctRowGroup[8] = {0, 1, 2, 3, 0, 3, 2, 1};

namespace {

constexpr const int32_t* kRowGroup = kIdctRowGroup;

// Column constants: tan(pi/16), tan(2 pi/16), tan(3 pi/16) - 1, cos(pi/4) - 1, as 16-bit fractions.
constexpr int32_t kTan1 = 13036;
constexpr int32_t kTan2 = 27146;
constexpr int32_t kTan3Minus1 = -21746;
constexpr int32_t kCos4Minus1 = -19195;

inline int32_t sat(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }
inline int32_t add(int32_t a, int32_t b) { return sat(a + b); }
inline int32_t sub(int32_t a, int32_t b) { return sat(a - b); }
inline int32_t mulHigh(int32_t a, int32_t c) { return (a * c) >> 16; }

// The final rounding of each output, offsetting the floor of the products
// that reach it so that the transform has no mean error.
}  // namespace

const int16_t kIdctColumnRounding[8] = {17, 17, 15, 15, 15, 15, 15, 15};

namespace {

constexpr const int16_t* kColumnRounding = kIdctColumnRounding;

inline uint8_t clampPixel(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

const int16_t* idctRowTable(int32_t group) { return &rowTables().t[group][0][0]; }

void idct8x8Portable(int16_t* block) {
  const RowTables& tables = rowTables();
  for (int row = 0; row < 8; ++row) {
    int16_t* in = block + 8 * row;
    const int16_t(*t)[8] = tables.t[kRowGroup[row]];
    int32_t out[8];
    for (int x = 0; x < 8; ++x) {
      // 32-bit sums wrap as the vector form's do.
      uint32_t sum = 2048;
      for (int u = 0; u < 8; ++u) sum += uint32_t(int32_t(t[x][u]) * in[u]);
      out[x] = sat(int32_t(sum) >> 12);
    }
    for (int x = 0; x < 8; ++x) in[x] = int16_t(out[x]);
  }
  for (int col = 0; col < 8; ++col) {
    int16_t* c = block + col;
    const int32_t x0 = c[0], x1 = c[8], x2 = c[16], x3 = c[24], x4 = c[32], x5 = c[40], x6 = c[48], x7 = c[56];
    const int32_t tp17 = add(x1, mulHigh(x7, kTan1));
    const int32_t tm17 = sub(mulHigh(x1, kTan1), x7);
    const int32_t tp35 = add(add(x3, mulHigh(x5, kTan3Minus1)), x5);
    const int32_t tm35 = sub(add(x3, mulHigh(x3, kTan3Minus1)), x5);
    const int32_t b0 = add(tp17, tp35);
    const int32_t b3 = sub(tm17, tm35);
    const int32_t u12 = sub(tp17, tp35);
    const int32_t v12 = add(tm17, tm35);
    const int32_t s12 = add(u12, v12);
    const int32_t d12 = sub(u12, v12);
    const int32_t b1 = add(s12, mulHigh(s12, kCos4Minus1));
    const int32_t b2 = add(d12, mulHigh(d12, kCos4Minus1));
    const int32_t tp26 = add(x2, mulHigh(x6, kTan2));
    const int32_t tm26 = sub(mulHigh(x2, kTan2), x6);
    const int32_t tp04 = add(x0, x4);
    const int32_t tm04 = sub(x0, x4);
    const int32_t a0 = add(tp04, tp26);
    const int32_t a3 = sub(tp04, tp26);
    const int32_t a1 = add(tm04, tm26);
    const int32_t a2 = sub(tm04, tm26);
    const int32_t y[8] = {add(a0, b0), add(a1, b1), add(a2, b2), add(a3, b3),
                          sub(a3, b3), sub(a2, b2), sub(a1, b1), sub(a0, b0)};
    for (int k = 0; k < 8; ++k) c[8 * k] = int16_t(add(y[k], kColumnRounding[k]) >> 5);
  }
}

void idctPutIntraPortable(int16_t* block, uint8_t* destination, int32_t stride) {
  for (int row = 0; row < 8; ++row, destination += stride)
    for (int x = 0; x < 8; ++x) destination[x] = clampPixel(128 + block[8 * row + x]);
  for (int i = 0; i < 64; ++i) block[i] = 0;
}

void idctAddResidualPortable(int16_t* block, uint8_t* destination, int32_t stride) {
  for (int row = 0; row < 8; ++row, destination += stride)
    for (int x = 0; x < 8; ++x) destination[x] = clampPixel(destination[x] + block[8 * row + x]);
  for (int i = 0; i < 64; ++i) block[i] = 0;
}

}  // namespace xdcam_decoder
