// The caller's pixel layouts into the 12-bit planes the encoder codes.
#include "colour.h"
#include "layout_rows.h"

using namespace prconv;

namespace {

inline uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }
inline uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

// A 16-bit code as a 12-bit code: (v + 8) / 16, rounded down, at most 4095.
inline uint16_t code12From16(uint32_t v) { return uint16_t((v + 8 > 65535 ? 65535 : v + 8) >> 4); }

// Pair layouts: the four components of pair k, in Cb Y0 Cr Y1 order.
using PairReader = void (*)(const uint8_t* row, int k, uint32_t out[4]);

void pair2vuy(const uint8_t* row, int k, uint32_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = uint32_t(row[4 * k + i]) << 4;
}
void pairYuvs(const uint8_t* row, int k, uint32_t out[4]) {
  const uint8_t* p = row + 4 * k;  // Y0 Cb Y1 Cr
  out[0] = uint32_t(p[1]) << 4; out[1] = uint32_t(p[0]) << 4; out[2] = uint32_t(p[3]) << 4; out[3] = uint32_t(p[2]) << 4;
}
void pairV216(const uint8_t* row, int k, uint32_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = code12From16(le16(row + 8 * k + 2 * i));
}
void pairV210(const uint8_t* row, int k, uint32_t out[4]) {
  // Twelve 10-bit values per 16-byte group, three to a word from bit 0 up.
  const int group = k / 3, first = 4 * (k % 3);
  for (int i = 0; i < 4; ++i) {
    const int f = first + i;
    out[i] = ((le32(row + 16 * group + 4 * (f / 3)) >> (10 * (f % 3))) & 1023) << 2;
  }
}

void readPairs(const uint8_t* row, const PlaneRow& r, PairReader read) {
  uint32_t v[4];
  for (int k = 0; 2 * k < r.width; ++k) {
    read(row, k, v);
    r.c[0][k] = uint16_t(v[0]);
    r.y[2 * k] = uint16_t(v[1]);
    r.c[1][k] = uint16_t(v[2]);
    if (2 * k + 1 < r.width) r.y[2 * k + 1] = uint16_t(v[3]);
  }
}

// ---- RGB ------------------------------------------------------------------------
struct RgbIn {
  float r, g, b;
};
using RgbReader = RgbIn (*)(const uint8_t* row, int x);

RgbIn rgbArgb32(const uint8_t* row, int x) {
  const uint8_t* p = row + 4 * x;
  return {float(p[1]), float(p[2]), float(p[3])};
}
RgbIn rgbTenBit(uint32_t w, int shift) {
  return {float((w >> (20 + shift)) & 1023), float((w >> (10 + shift)) & 1023), float((w >> shift) & 1023)};
}
RgbIn rgbR10k(const uint8_t* row, int x) { return rgbTenBit(be32(row + 4 * x), 2); }
RgbIn rgbN302(const uint8_t* row, int x) { return rgbTenBit(le32(row + 4 * x), 2); }
RgbIn rgbR210(const uint8_t* row, int x) { return rgbTenBit(be32(row + 4 * x), 0); }
RgbIn rgbB64a(const uint8_t* row, int x) {
  const uint8_t* p = row + 8 * x;
  return {float(be16(p + 2)), float(be16(p + 4)), float(be16(p + 6))};
}
RgbIn rgbB64v(const uint8_t* row, int x) {
  const uint8_t* p = row + 8 * x;
  return {float(int(be16(p + 2)) - 4096), float(int(be16(p + 4)) - 4096), float(int(be16(p + 6)) - 4096)};
}

struct Sums {
  float y, cb, cr;
};
inline Sums sums(const EncodeCoefficients& k, RgbIn c) {
  return {(c.g * k.gY + c.r * k.rY) + c.b * k.bY, (c.g * k.gCb + c.r * k.rCb) + c.b * k.bCb,
          (c.g * k.gCr + c.r * k.rCr) + c.b * k.bCr};
}

// 4:4:4 coding: every pixel's own samples.
void readRgb444(const uint8_t* row, const PlaneRow& r, RgbReader read, const EncodeCoefficients& k) {
  for (int x = 0; x < r.width; ++x) {
    const Sums s = sums(k, read(row, x));
    r.y[x] = uint16_t(sat16(roundEven(s.y)) - 1792 + 2048);
    r.c[0][x] = uint16_t(sat16(roundEven(s.cb)) + 2048);
    r.c[1][x] = uint16_t(sat16(roundEven(s.cr)) + 2048);
  }
}

// 4:2:2 coding: v216 words with the [1 2 1] chroma filter folded into the
// quarter-scale coefficients, then read as 16-bit codes.
void readRgb422(const uint8_t* row, const PlaneRow& r, RgbReader read, const EncodeCoefficients& k) {
  auto pixel = [&](int x) { return sums(k, read(row, x < r.width ? x : r.width - 1)); };
  auto word = [](float v) { return uint32_t(sat16(roundEven(v)) + 32768); };
  Sums left = pixel(0);
  for (int p = 0; 2 * p < r.width; ++p) {
    const Sums even = pixel(2 * p), odd = pixel(2 * p + 1);
    r.y[2 * p] = code12From16(word(even.y + -28672.0f));
    if (2 * p + 1 < r.width) r.y[2 * p + 1] = code12From16(word(odd.y + -28672.0f));
    r.c[0][p] = code12From16(word(2 * even.cb + (odd.cb + left.cb)));
    r.c[1][p] = code12From16(word(2 * even.cr + (odd.cr + left.cr)));
    left = odd;
  }
}

// y416 (A Y' Cb Cr, 16-bit): 4:4:4 coding reads every pixel; 4:2:2 coding
// low-passes the chroma [1 2 1] at the even pixels first (the last pixel of
// an odd width [1 3]), on a copy: the caller's picture is left as it is.
void readY416(const uint8_t* row, const PlaneRow& r) {
  auto at = [&](int x, int component) { return le16(row + 8 * x + 2 * component); };
  for (int x = 0; x < r.width; ++x) r.y[x] = code12From16(at(x, 1));
  for (int plane = 0; plane < 2; ++plane) {
    const int component = 2 + plane;
    if (r.chroma == 3) {
      for (int x = 0; x < r.width; ++x) r.c[plane][x] = code12From16(at(x, component));
      continue;
    }
    for (int e = 0; e < r.width; e += 2) {
      const uint32_t left = at(e > 0 ? e - 1 : 0, component), mid = at(e, component);
      uint32_t v = mid;
      if (e + 1 < r.width) v = (left + 2 * mid + at(e + 1, component) + 2) >> 2;
      else if (r.width > 1) v = (left + 3 * mid + 2) >> 2;
      r.c[plane][e / 2] = code12From16(v);
    }
  }
}

struct EncodeLayout {
  uint32_t fourcc;
  int bytesPerPixel;
  double fullScale;  // RGB layouts; 0 for the pair layouts
  PairReader pairs;
  RgbReader rgb;
  bool rgb422;  // RGB layouts that can be coded 4:2:2
  bool yuv444 = false;
};

const EncodeLayout kEncodeLayouts[] = {
    {kPr2vuy, 2, 0, pair2vuy, nullptr, false},     {kPrYuvs, 2, 0, pairYuvs, nullptr, false},
    {kPrV216, 4, 0, pairV216, nullptr, false},     {kPrV210, 0, 0, pairV210, nullptr, false},
    {kPrArgb32, 4, 255, nullptr, rgbArgb32, true}, {kPrR10k, 4, 1023, nullptr, rgbR10k, true},
    {kPrN302, 4, 1023, nullptr, rgbN302, false},   {kPrR210, 4, 1023, nullptr, rgbR210, true},
    {kPrB64a, 8, 65535, nullptr, rgbB64a, true},   {kPrB64v, 8, 56064, nullptr, rgbB64v, true},
    {kPrY416, 8, 0, nullptr, nullptr, true, true},
};

const EncodeLayout* findEncodeLayout(uint32_t fourcc) {
  for (const auto& l : kEncodeLayouts)
    if (l.fourcc == fourcc) return &l;
  return nullptr;
}

}  // namespace

int prEncodeChroma(uint32_t layout, uint32_t profile) {
  const EncodeLayout* l = findEncodeLayout(layout);
  if (!l || !prIsKnownProfile(profile)) return 0;
  if (l->pairs) return 2;
  if (!prIsProfile422(profile)) return 3;
  return l->rgb422 ? 2 : 0;
}

int64_t prSourceRowBytes(uint32_t layout, int32_t width) {
  const EncodeLayout* l = findEncodeLayout(layout);
  if (!l || width < 0) return 0;
  if (layout == kPrV210) return (int64_t(width) + 5) / 6 * 16;
  if (l->pairs) return (int64_t(width) + 1) / 2 * 2 * l->bytesPerPixel;
  return int64_t(width) * l->bytesPerPixel;
}

void prReadLayoutRows(const PrImageBuffer& src, const PrPlanarImage& planes, int firstRow, int rows, int matrix) {
  const EncodeLayout* l = findEncodeLayout(src.fourcc);
  if (!l) return;
  const RoundingScope rounding;
  const EncodeCoefficients k = l->rgb ? encodeCoefficients(matrix, l->fullScale, planes.chroma == 2)
                                      : EncodeCoefficients{};
  for (int y = firstRow; y < firstRow + rows; ++y) {
    const uint8_t* row = src.base + int64_t(y) * src.stride;
    const PlaneRow r = planeRow(planes, y);
    if (l->yuv444) readY416(row, r);
    else if (l->pairs) readPairs(row, r, l->pairs);
    else if (planes.chroma == 3) readRgb444(row, r, l->rgb, k);
    else readRgb422(row, r, l->rgb, k);
  }
}
