// The caller's pixel layouts into the 12-bit planes the encoder codes.
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "colour.h"
#include "layout_rows.h"
#include "simd_rows.h"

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
  // Times 16 makes the 12-bit code: black luma 16 becomes 256 and white 235 becomes 3760.
  for (int i = 0; i < 4; ++i) out[i] = uint32_t(row[4 * k + i]) << 4;
}
void pairYuvs(const uint8_t* row, int k, uint32_t out[4]) {
  const uint8_t* p = row + 4 * k;  // Y0 Cb Y1 Cr
  // The bytes are reordered because readPairs expects Cb Y0 Cr Y1 from every pair reader.
  out[0] = uint32_t(p[1]) << 4; out[1] = uint32_t(p[0]) << 4; out[2] = uint32_t(p[3]) << 4; out[3] = uint32_t(p[2]) << 4;
}
void pairV216(const uint8_t* row, int k, uint32_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = code12From16(le16(row + 8 * k + 2 * i));
}
void pairV210(const uint8_t* row, int k, uint32_t out[4]) {
  // Twelve 10-bit values per 16-byte group, three to a word from bit 0 up.
  const int group = k / 3, first = 4 * (k % 3);
  // Pair 4 lies in group 1 with first = 4, so it takes fields 4 to 7: Cb and Y0 from bits 10 and
  // 20 of word 1, Cr and Y1 from bits 0 and 10 of word 2.
  for (int i = 0; i < 4; ++i) {
    const int f = first + i;
    out[i] = ((le32(row + 16 * group + 4 * (f / 3)) >> (10 * (f % 3))) & 1023) << 2;
  }
}

// Whole groups of a row at once, returning how many pixels were read (the
// pair reader does the rest).
using BulkReader = int (*)(const uint8_t* row, int width, uint16_t* y, uint16_t* cb, uint16_t* cr);

int bulk2vuy(const uint8_t* row, int width, uint16_t* y, uint16_t* cb, uint16_t* cr) {
  return simd::enabled() ? simd::read2vuy(row, width, y, cb, cr) : 0;
}
int bulkV210(const uint8_t* row, int width, uint16_t* y, uint16_t* cb, uint16_t* cr) {
  // The vector reader returns groups, whereas this function returns pixels, hence the factors of
  // 6, 16 and 3 that follow.
  const int groups = simd::enabled() ? simd::readV210(row, width, y, cb, cr) : 0;
  int x = 6 * groups;
  row += 16 * groups;
  y += 6 * groups;
  cb += 3 * groups;
  cr += 3 * groups;
  // Stops before a partial group, leaving up to five pixels to readPairs. The result is thus a
  // multiple of 6, which prReadLayoutRows needs to find the byte where the rest starts.
  for (; x + 6 <= width; x += 6, row += 16, y += 6, cb += 3, cr += 3) {
    static_assert(std::endian::native == std::endian::little);
    uint32_t words[4], f[12];
    std::memcpy(words, row, 16);
    for (int w = 0; w < 4; ++w)
      for (int i = 0; i < 3; ++i) f[3 * w + i] = ((words[w] >> (10 * i)) & 1023) << 2;
    // f holds the fields in stored order, so f[4k] to f[4k + 3] are Cb Y0 Cr Y1 of pair k.
    for (int k = 0; k < 3; ++k) {
      cb[k] = uint16_t(f[4 * k]);
      y[2 * k] = uint16_t(f[4 * k + 1]);
      cr[k] = uint16_t(f[4 * k + 2]);
      y[2 * k + 1] = uint16_t(f[4 * k + 3]);
    }
  }
  return x;
}

void readPairs(const uint8_t* row, const PlaneRow& r, PairReader read) {
  uint32_t v[4];
  for (int k = 0; 2 * k < r.width; ++k) {
    read(row, k, v);
    r.c[0][k] = uint16_t(v[0]);
    r.y[2 * k] = uint16_t(v[1]);
    r.c[1][k] = uint16_t(v[2]);
    // With an odd width the source still holds a whole last pair; its second luma is dropped so
    // that nothing is written past the row's width.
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
// `shift` is the position of blue's lowest bit: 2 when the two spare bits are at the bottom of the
// word, 0 when they are at the top.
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
  // Taking off 4096 puts black at 0, which matches this layout's fullScale of 56064 = 219 * 256,
  // the distance from black to white. Values below black stay negative.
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
    // The constants add up to 256, the 12-bit black code: a sum of 0 gives 256 and white's 3504
    // gives 3760. Chroma below is centred on 2048 instead.
    r.y[x] = uint16_t(sat16(roundEven(s.y)) - 1792 + 2048);
    r.c[0][x] = uint16_t(sat16(roundEven(s.cb)) + 2048);
    r.c[1][x] = uint16_t(sat16(roundEven(s.cr)) + 2048);
  }
}

// 4:2:2 coding: v216 words with the [1 2 1] chroma filter folded into the
// quarter-scale coefficients, then read as 16-bit codes.
void readRgb422(const uint8_t* row, const PlaneRow& r, RgbReader read, const EncodeCoefficients& k) {
  // Positions past the end repeat the last pixel, which gives the filter a right neighbour when
  // the width is odd.
  auto pixel = [&](int x) { return sums(k, read(row, x < r.width ? x : r.width - 1)); };
  auto word = [](float v) { return uint32_t(sat16(roundEven(v)) + 32768); };
  // Pixel 0 stands in for its missing left neighbour. It is read before the loop tests the width,
  // so the row must have at least one pixel.
  Sums left = pixel(0);
  for (int p = 0; 2 * p < r.width; ++p) {
    const Sums even = pixel(2 * p), odd = pixel(2 * p + 1);
    // -28672 is 4096 - 32768, and word() adds the 32768 back. A luma sum of 0 thus becomes the
    // word 4096 and then the code 256.
    r.y[2 * p] = code12From16(word(even.y + -28672.0f));
    if (2 * p + 1 < r.width) r.y[2 * p + 1] = code12From16(word(odd.y + -28672.0f));
    // The weights 1 2 1 add up to 4 and cancel the quarter in the coefficients. No chroma gives
    // the word 32768, which is code 2048.
    r.c[0][p] = code12From16(word(2 * even.cb + (odd.cb + left.cb)));
    r.c[1][p] = code12From16(word(2 * even.cr + (odd.cr + left.cr)));
    // The odd pixel of this pair is the left neighbour of the next pair's even one.
    left = odd;
  }
}

// The 4:4:4 Y'CbCr layouts: byte offsets of Y', Cb, Cr in a pixel and the
// rule that makes a sample's 12-bit code. 4:2:2 coding low-passes the chroma
// [1 2 1] at the even pixels first (the last pixel of an odd width [1 3]),
// on a copy: the caller's picture is left as it is.
inline float le32f(const uint8_t* p) {
  const uint32_t bits = le32(p);
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}
// r4fl: x 4080, nearest-even, limited, offset taken off, clamped to -2048..2032.
inline uint16_t code12FromFloat(float v, int offset) {
  // 4080 is 255 * 16, so 1.0 corresponds to 8-bit 255 at 12-bit precision.
  const float scaled = v * 4080.0f;
  // Written as a negated "less than" because NaN fails each comparison and so takes this return
  // too.
  if (!(std::fabs(scaled) < 2147483648.0f)) return 0;  // NaN and huge values: -2048
  // For luma the offset is 1792: 0.0 gives -1792 and then code 256, while 1.0 gives 2288, is
  // clamped to 2032 and ends as 4080. With the chroma offset 2048, 0.5 gives 2040 - 2048 = -8 and
  // code 2040.
  const int32_t s = sat16(sat16(roundEven(scaled)) - offset);
  return uint16_t(clampTo(s, -2048, 2032) + 2048);
}

struct Yuv444Layout {
  int bytesPerPixel, y, cb, cr;
  enum Kind { k8, kR408, k16, kFloat } kind;
};

template <typename T>
void filterChroma(std::vector<T>& v, int width) {
  const std::vector<T> x = v;
  for (int e = 0; e < width; e += 2) {
    // At the start of the row the first pixel serves as its own left neighbour.
    const T left = x[size_t(e > 0 ? e - 1 : 0)], mid = x[size_t(e)];
    if constexpr (std::is_floating_point_v<T>) {
      if (e + 1 < width) v[size_t(e)] = T((2.0 * mid + left + x[size_t(e + 1)]) * 0.25);
      else if (width > 1) v[size_t(e)] = T((3.0 * mid + left) * 0.25);
    } else {
      // Adding 2 before the shift rounds halves up: 100, 101, 100 has the mean 100.5 and gives
      // 101. A row of one pixel takes neither branch and stays as it is.
      if (e + 1 < width) v[size_t(e)] = (left + 2 * mid + x[size_t(e + 1)] + 2) >> 2;
      else if (width > 1) v[size_t(e)] = (left + 3 * mid + 2) >> 2;
    }
  }
}

template <typename T>
void readYuv444Typed(const uint8_t* row, const PlaneRow& r, const Yuv444Layout& l) {
  auto raw = [&](int x, int at) -> T {
    const uint8_t* p = row + l.bytesPerPixel * x + at;
    if constexpr (std::is_floating_point_v<T>) return le32f(p);
    else return l.kind == Yuv444Layout::k16 ? T(le16(p)) : T(*p);
  };
  auto code = [&](T v, bool luma) -> uint16_t {
    if constexpr (std::is_floating_point_v<T>) {
      return code12FromFloat(v, luma ? 1792 : 2048);
    } else {
      if (l.kind == Yuv444Layout::k16) return code12From16(uint32_t(v));
      // This equals v * 16 + 256, since r408 stores black as 0: 0 gives 256 and 219 gives 3760.
      // The limit of 127 holds bytes from 239 up at code 4080.
      if (luma && l.kind == Yuv444Layout::kR408) return uint16_t(std::min(int(v) - 112, 127) * 16 + 2048);
      return uint16_t(v * 16);
    }
  };
  for (int x = 0; x < r.width; ++x) r.y[x] = code(raw(x, l.y), true);
  std::vector<T> c(static_cast<size_t>(r.width));
  for (int plane = 0; plane < 2; ++plane) {
    for (int x = 0; x < r.width; ++x) c[size_t(x)] = raw(x, plane == 0 ? l.cb : l.cr);
    if (r.chroma == 3) {
      for (int x = 0; x < r.width; ++x) r.c[plane][x] = code(c[size_t(x)], false);
      continue;
    }
    // The filter works on raw samples at the source's own precision; only the even ones it
    // produces are then reduced to 12-bit codes. Width 5 keeps pixels 0, 2 and 4.
    filterChroma(c, r.width);
    for (int e = 0; e < r.width; e += 2) r.c[plane][e / 2] = code(c[size_t(e)], false);
  }
}

void readYuv444(const uint8_t* row, const PlaneRow& r, const Yuv444Layout& l) {
  // The integer kinds share uint32_t, which has room for the filter's weighted sum of four 16-bit
  // samples.
  if (l.kind == Yuv444Layout::kFloat) readYuv444Typed<float>(row, r, l);
  else readYuv444Typed<uint32_t>(row, r, l);
}

constexpr Yuv444Layout kReadR408{4, 1, 2, 3, Yuv444Layout::kR408}, kReadY408{4, 1, 2, 3, Yuv444Layout::k8},
    kReadV408{4, 1, 0, 2, Yuv444Layout::k8}, kReadY416{8, 2, 4, 6, Yuv444Layout::k16},
    kReadR4fl{16, 4, 8, 12, Yuv444Layout::kFloat};

// Exactly one of `pairs`, `rgb` and `yuv444` is set in each entry, and prReadLayoutRows picks the
// reading path by it.
struct EncodeLayout {
  uint32_t fourcc;
  // Zero for v210, whose row size follows from its six-pixel groups.
  int bytesPerPixel;
  double fullScale;  // RGB layouts; 0 for the pair layouts
  PairReader pairs;
  RgbReader rgb;
  BulkReader bulk;  // pair layouts: whole groups first
  // Also set for the yuv444 layouts, as prEncodeChroma consults it for everything that is not a
  // pair layout.
  bool rgb422;  // RGB layouts that can be coded 4:2:2
  const Yuv444Layout* yuv444 = nullptr;
};

const EncodeLayout kEncodeLayouts[] = {
    {kPr2vuy, 2, 0, pair2vuy, nullptr, bulk2vuy, false},
    {kPrYuvs, 2, 0, pairYuvs, nullptr, nullptr, false},
    {kPrV216, 4, 0, pairV216, nullptr, nullptr, false},
    {kPrV210, 0, 0, pairV210, nullptr, bulkV210, false},
    {kPrArgb32, 4, 255, nullptr, rgbArgb32, nullptr, true},
    {kPrR10k, 4, 1023, nullptr, rgbR10k, nullptr, true},
    {kPrN302, 4, 1023, nullptr, rgbN302, nullptr, false},
    {kPrR210, 4, 1023, nullptr, rgbR210, nullptr, true},
    {kPrB64a, 8, 65535, nullptr, rgbB64a, nullptr, true},
    {kPrB64v, 8, 56064, nullptr, rgbB64v, nullptr, true},
    {kPrY416, 8, 0, nullptr, nullptr, nullptr, true, &kReadY416},
    {kPrR408, 4, 0, nullptr, nullptr, nullptr, true, &kReadR408},
    {kPrY408, 4, 0, nullptr, nullptr, nullptr, true, &kReadY408},
    {kPrV408, 4, 0, nullptr, nullptr, nullptr, true, &kReadV408},
    {kPrR4fl, 16, 0, nullptr, nullptr, nullptr, true, &kReadR4fl},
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
  // Pair layouts have no chroma for each pixel, so they are coded 4:2:2 even under a 4:4:4
  // profile.
  if (l->pairs) return 2;
  if (!prIsProfile422(profile)) return 3;
  // kPrN302 is the entry that ends with 0 here: it can be read only for 4:4:4 coding.
  return l->rgb422 ? 2 : 0;
}

int64_t prSourceRowBytes(uint32_t layout, int32_t width) {
  const EncodeLayout* l = findEncodeLayout(layout);
  if (!l || width < 0) return 0;
  // Whole groups of 16 bytes: width 8 needs two, 32 bytes.
  if (layout == kPrV210) return (int64_t(width) + 5) / 6 * 16;
  // Rounded up to whole pairs: width 5 of 2vuy needs three pairs, 12 bytes.
  if (l->pairs) return (int64_t(width) + 1) / 2 * 2 * l->bytesPerPixel;
  return int64_t(width) * l->bytesPerPixel;
}

namespace {

// The 16-bit alpha of pixel x of a layout with alpha (8-bit alpha times 257).
uint16_t alphaOf(uint32_t layout, const uint8_t* row, int x) {
  switch (layout) {
    case kPrArgb32: case kPrR408: case kPrY408: return uint16_t(row[4 * x] * 257);
    case kPrV408: {
      // Video levels, 16 transparent to 235 opaque, widened to 0-255.
      const int a = row[4 * x + 3];
      // Computes (a - 16) * 255 / 219 to the nearest integer, doubled throughout so that the half
      // stays whole: 126 gives 56319 / 438 = 128, then 128 * 257 = 32896.
      return uint16_t(a <= 16 ? 0 : a >= 235 ? 65535 : ((a - 16) * 510 + 219) / 438 * 257);
    }
    case kPrB64a: return uint16_t(be16(row + 8 * x));
    case kPrY416: return uint16_t(le16(row + 8 * x));
    case kPrR4fl: {
      const float a = le32f(row + 16 * x) * 65535.0f;
      // The range is tested before rounding, so roundEven sees only 0 to 65535; NaN fails both
      // tests and becomes 0.
      return uint16_t(a >= 0 && a <= 65535 ? roundEven(a) : a > 65535 ? 65535 : 0);
    }
    default: return 65535;
  }
}

}  // namespace

void prReadLayoutRows(const PrImageBuffer& src, const PrPlanarImage& planes, int firstRow, int rows, int matrix) {
  const EncodeLayout* l = findEncodeLayout(src.fourcc);
  if (!l) return;
  const RoundingScope rounding;
  // The scale must match the reader chosen below: readRgb422 expects v216 words with quarter
  // chroma, readRgb444 plain 12-bit sums.
  const EncodeCoefficients k = l->rgb ? encodeCoefficients(matrix, l->fullScale, planes.chroma == 2)
                                      : EncodeCoefficients{};
  for (int y = firstRow; y < firstRow + rows; ++y) {
    const uint8_t* row = src.base + int64_t(y) * src.stride;
    const PlaneRow r = planeRow(planes, y);
    if (l->yuv444) readYuv444(row, r, *l->yuv444);
    else if (l->pairs) {
      // `done` must end on a whole pair, or a whole group for v210, because prSourceRowBytes
      // rounds up: 12 pixels of v210 give exactly 32 bytes, but 8 would give 32 as well.
      const int done = l->bulk ? l->bulk(row, r.width, r.y, r.c[0], r.c[1]) : 0;
      readPairs(row + prSourceRowBytes(src.fourcc, done),
                {r.y + done, {r.c[0] + done / 2, r.c[1] + done / 2}, r.width - done, 2, nullptr}, l->pairs);
    }
    else if (planes.chroma == 3) readRgb444(row, r, l->rgb, k);
    else readRgb422(row, r, l->rgb, k);
    // Alpha is fetched from the start of the row for all pixels, whichever path read the colour; a
    // layout without alpha fills the plane with 65535.
    if (r.a)
      for (int x = 0; x < r.width; ++x) r.a[x] = alphaOf(src.fourcc, row, x);
  }
}
