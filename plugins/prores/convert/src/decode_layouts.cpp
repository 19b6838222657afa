// Decoded planes into the caller's pixel layouts.
#include <algorithm>
#include <bit>
#include <cstring>

#include "colour.h"
#include "layout_rows.h"
#include "simd_rows.h"

using namespace prconv;

namespace {

inline void putLe16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void putBe16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void putLe32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
inline void putBe32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i)); }

// Chroma sample of pixel pair k: the pair's own (4:2:2) or its even pixel's.
inline uint16_t pairChroma(const PlaneRow& r, int plane, int k) { return r.c[plane][r.chroma == 3 ? 2 * k : k]; }

// 4:2:2 rows: Cb Y0 Cr Y1 per pair; `word` maps a plane code to the stored
// value, `bytes` 1 or 2 (little-endian).
template <int Bytes, typename Map>
void writePairs(const PlaneRow& r, uint8_t* out, Map word) {
  for (int k = 0; 2 * k < r.width; ++k) {
    // An odd width has no second luma in its last pair, so the first is repeated: width 5 fills
    // three pairs, the last with Y4 twice. The destination row must therefore hold whole pairs.
    const uint16_t y1 = 2 * k + 1 < r.width ? r.y[2 * k + 1] : r.y[2 * k];
    const uint32_t v[4] = {word(pairChroma(r, 0, k)), word(r.y[2 * k]), word(pairChroma(r, 1, k)), word(y1)};
    for (int i = 0; i < 4; ++i) {
      if constexpr (Bytes == 1) out[4 * k + i] = uint8_t(v[i]);
      else putLe16(out + 8 * k + 2 * i, v[i]);
    }
  }
}

// 2vuy and v408 keep 0 and 255 free: codes are limited to 1-254.
inline uint32_t limited8(uint16_t c) { return std::clamp<uint32_t>(c, 1, 254); }

void write2vuy(const PlaneRow& r, uint8_t* out, const RgbOut&) {
  // The vector writer takes one chroma sample per pair, so 4:4:4 planes go through writePairs
  // entirely. `done` counts pixels already written and must be even, as it is halved to advance
  // the chroma pointers.
  const int done = r.chroma == 2 && simd::enabled() ? simd::write2vuy(r.y, r.c[0], r.c[1], r.width, out) : 0;
  const PlaneRow rest{r.y + done, {r.c[0] + done / 2, r.c[1] + done / 2}, r.width - done, r.chroma, nullptr};
  writePairs<1>(rest, out + 2 * done, limited8);
}
void writeV216(const PlaneRow& r, uint8_t* out, const RgbOut&) {
  // Three more bits bring 13-bit codes to 16-bit scale: black luma 512 becomes 4096.
  writePairs<2>(r, out, [](uint16_t c) { return uint32_t(c) << 3; });
}
void writeW216(const PlaneRow& r, uint8_t* out, const RgbOut&) {
  writePairs<2>(r, out, [](uint16_t c) { return uint32_t(c) << 6; });
}

// v210: six pixels in four little-endian words; slots past the width of the
// last group hold black (luma 64, chroma 512).
void writeV210(const PlaneRow& r, uint8_t* out, const RgbOut&) {
  int g = 0;
  if (r.chroma == 2) {
    // Whole groups of 4:2:2 planes, a group of four words at a time.
    if (simd::enabled()) g = simd::writeV210(r.y, r.c[0], r.c[1], r.width, out);
    // A group is six luma and three samples of each chroma, so the pointers skip the g groups the
    // vector writer has finished.
    const uint16_t *y = r.y + 6 * g, *cb = r.c[0] + 3 * g, *cr = r.c[1] + 3 * g;
    const int groups = r.width / 6;
    for (; g < groups; ++g, y += 6, cb += 3, cr += 3) {
      // The fields are ORed without masks, so each code must fit in 10 bits. The plane depth of 10
      // in kDecodeLayouts provides that; 13-bit planes would spill into the neighbouring field.
      const uint32_t w[4] = {cb[0] | uint32_t(y[0]) << 10 | uint32_t(cr[0]) << 20,
                             y[1] | uint32_t(cb[1]) << 10 | uint32_t(y[2]) << 20,
                             cr[1] | uint32_t(y[3]) << 10 | uint32_t(cb[2]) << 20,
                             y[4] | uint32_t(cr[2]) << 10 | uint32_t(y[5]) << 20};
      static_assert(std::endian::native == std::endian::little);
      std::memcpy(out + 16 * g, w, 16);
    }
  }
  // Finishes the partial last group, or for 4:4:4 planes the whole row, since g is then still 0.
  // With width 8 it starts at group 1, where pixels 6 and 7 are real and four slots are filled.
  for (; 6 * g < r.width; ++g) {
    uint32_t f[12];
    for (int p = 0; p < 3; ++p) {
      const int k = 3 * g + p, x = 2 * k;
      // With an odd width the last pair keeps its chroma but gets black as its second luma, unlike
      // writePairs, which repeats the first.
      const bool even = x < r.width, odd = x + 1 < r.width;
      f[4 * p + 0] = even ? pairChroma(r, 0, k) : 512;
      f[4 * p + 1] = even ? r.y[x] : 64;
      f[4 * p + 2] = even ? pairChroma(r, 1, k) : 512;
      f[4 * p + 3] = odd ? r.y[x + 1] : 64;
    }
    for (int w = 0; w < 4; ++w)
      putLe32(out + 16 * g + 4 * w, f[3 * w] | f[3 * w + 1] << 10 | f[3 * w + 2] << 20);
  }
}

// y416: A Y' Cb Cr, 16-bit little-endian, 13-bit codes times 8, opaque.
// From 4:2:2 planes an odd pixel takes the mean chroma of its neighbours
// (its left one's at the end of the row).
void writeY416(const PlaneRow& r, uint8_t* out, const RgbOut&) {
  // Rounded up because an odd last pixel still has a chroma sample: width 5 has three. The bound
  // keeps the interpolation below from reading past them.
  const int cw = r.chroma == 3 ? r.width : (r.width + 1) / 2;
  auto chroma = [&](int plane, int x) -> uint32_t {
    if (r.chroma == 3) return uint32_t(r.c[plane][x]) << 3;
    const int k = x / 2;
    const uint32_t a = uint32_t(r.c[plane][k]) << 3;
    if (x % 2 == 0 || k + 1 >= cw) return a;
    return (a + (uint32_t(r.c[plane][k + 1]) << 3) + 1) >> 1;
  };
  for (int x = 0; x < r.width; ++x) {
    uint8_t* p = out + 8 * x;
    putLe16(p, r.alpha16(x));
    putLe16(p + 2, uint32_t(r.y[x]) << 3);
    putLe16(p + 4, chroma(0, x));
    putLe16(p + 6, chroma(1, x));
  }
}

// r408, y408, v408 (8-bit, 4:4:4:4) and r4fl (float): each pixel with its
// pair's chroma (4:2:2 planes); r4fl interpolates the odd pixels.
struct Yuva8 {
  int y, cb, cr, a;  // byte positions
  int lumaOffset;    // 16 for r408
  uint8_t alpha;
  int lo, hi;        // the codes the layout keeps (before the luma offset)
  bool videoAlpha;   // alpha at video levels (16-235), as v408 keeps it
};
template <const Yuva8& L>
void writeYuva8(const PlaneRow& r, uint8_t* out, const RgbOut&) {
  auto code = [](uint16_t c) { return std::clamp<int>(c, L.lo, L.hi); };
  for (int x = 0; x < r.width; ++x) {
    const int k = r.chroma == 3 ? x : x / 2;
    uint8_t* p = out + 4 * x;
    // The offset comes off after the clamp: in r408, luma 16 is stored as 0 and 235 as 219. The
    // max() stops codes below 16 from wrapping round in the byte.
    p[L.y] = uint8_t(std::max(code(r.y[x]) - L.lumaOffset, 0));
    p[L.cb] = uint8_t(code(r.c[0][k]));
    p[L.cr] = uint8_t(code(r.c[1][k]));
    // Without an alpha plane the layout's own opaque value is used, 255 or v408's 235. For v408 a
    // 16-bit alpha is scaled to 0-219 with 24 fraction bits and a half added, then raised by 16: 0
    // gives 16 and 65535 gives 235. Even the largest sum stays below 2^32.
    if (!r.a) p[L.a] = L.alpha;
    else if (L.videoAlpha) p[L.a] = uint8_t(16 + ((uint32_t(r.a[x]) * 56065u + 8388608u) >> 24));
    else p[L.a] = r.alpha8(x);
  }
}
constexpr Yuva8 kR408{1, 2, 3, 0, 16, 255, 0, 255, false}, kY408{1, 2, 3, 0, 0, 255, 0, 255, false},
    kV408{1, 0, 2, 3, 0, 235, 1, 254, true};

void writeR4fl(const PlaneRow& r, uint8_t* out, const RgbOut&) {
  // 8160 is 8-bit 255 at 13-bit precision (255 * 32) and maps to 1.0; value() cuts higher codes
  // down to it.
  const float k = float(1.0 / 8160);
  const int cw = r.chroma == 3 ? r.width : (r.width + 1) / 2;
  auto value = [](uint16_t code) { return int(std::min<uint16_t>(code, 8160)); };
  auto chroma = [&](int plane, int x) {
    if (r.chroma == 3) return float(value(r.c[plane][x])) * k;
    const int j = x / 2;
    const float a = float(value(r.c[plane][j])) * k;
    if (x % 2 == 0 || j + 1 >= cw) return a;
    return (a + float(value(r.c[plane][j + 1])) * k) * 0.5f;
  };
  for (int x = 0; x < r.width; ++x) {
    // Luma loses its black code 512, so black is 0.0 and anything below it goes negative. Chroma
    // keeps its offset, so the neutral code 4096 comes out near 0.502.
    const float v[4] = {r.a ? float(r.a[x]) / 65535.0f : 1.0f, float(value(r.y[x]) - 512) * k, chroma(0, x), chroma(1, x)};
    std::memcpy(out + 16 * x, v, sizeof v);
  }
}

// ---- RGB ----------------------------------------------------------------------
struct Rgb {
  int32_t r, g, b;
};

// Relies on channel() having limited c to 0..m: the ten-bit cases shift and OR without masks, so a
// negative or larger value would run into another channel.
void packPixel(uint32_t layout, uint8_t* p, Rgb c, const PlaneRow& r, int x) {
  switch (layout) {
    case kPrArgb32: p[0] = r.alpha8(x); p[1] = uint8_t(c.r); p[2] = uint8_t(c.g); p[3] = uint8_t(c.b); break;
    case kPrBgra: p[0] = uint8_t(c.b); p[1] = uint8_t(c.g); p[2] = uint8_t(c.r); p[3] = r.alpha8(x); break;
    // R10k and N302 build the same word, with blue from bit 2 up, and differ only in byte order;
    // R210 has blue at bit 0.
    case kPrR10k: putBe32(p, uint32_t(c.r) << 22 | uint32_t(c.g) << 12 | uint32_t(c.b) << 2); break;
    case kPrN302: putLe32(p, uint32_t(c.r) << 22 | uint32_t(c.g) << 12 | uint32_t(c.b) << 2); break;
    case kPrR210: putBe32(p, uint32_t(c.r) << 20 | uint32_t(c.g) << 10 | uint32_t(c.b)); break;
    default:  // b64a
      putBe16(p, r.alpha16(x)); putBe16(p + 2, uint32_t(c.r)); putBe16(p + 4, uint32_t(c.g)); putBe16(p + 6, uint32_t(c.b));
  }
}

// 4:4:4 frame: every pixel has its own chroma (samples at 13-bit precision).
void writeRgbFrom444(const PlaneRow& r, uint8_t* out, const RgbOut& o) {
  const DecodeCoefficients& k = o.k;
  for (int x = 0; x < r.width; ++x) {
    // The two constants amount to taking off black, 512. White, 940 * 8 = 7520, leaves 7008 = 876
    // * 8, which ky turns into m.
    const float yf = float(int(r.y[x]) - 4096 + 3584) * k.ky;
    const float cb = float(int(r.c[0][x]) - 4096), cr = float(int(r.c[1][x]) - 4096);
    const float R = yf + cr * k.krcr;
    // Float addition is not associative: regrouping these terms can change the last bit, and with
    // it a channel that lies near a rounding tie.
    const float G = (yf + cb * k.kgcb) + cr * k.kgcr;
    const float B = yf + cb * k.kbcb;
    packPixel(o.layout, out + o.bytesPerPixel * x, {channel(R, o.m), channel(G, o.m), channel(B, o.m)}, r, x);
  }
}

// 4:2:2 frame, through v216 words: the odd pixel takes the mean of the chroma
// of its neighbours (its own pair's at the end of the row).
void writeRgbFrom422(const PlaneRow& r, uint8_t* out, const RgbOut& o) {
  const DecodeCoefficients& k = o.k2;
  // The odd pixel multiplies the sum of two chroma words, so halved factors yield their mean.
  const float hrcr = k.krcr / 2, hgcr = k.kgcr / 2, hgcb = k.kgcb / 2, hbcb = k.kbcb / 2;
  // (code << 3) - 32768 is eight times the distance from neutral 4096. That extra factor is why
  // this path needs k2, built with divisor 64 instead of 8.
  auto chromaWord = [&](int plane, int pair) { return float((int(r.c[plane][pair]) << 3) - 32768); };
  for (int p = 0; 2 * p < r.width; ++p) {
    const float cb = chromaWord(0, p), cr = chromaWord(1, p);
    // Keeps the read of pair p + 1 inside the row: with width 6, pair 2 tests 6 < 6 and falls back
    // on its own chroma.
    const bool next = 2 * p + 2 < r.width;
    const float cbn = next ? chromaWord(0, p + 1) : cb, crn = next ? chromaWord(1, p + 1) : cr;
    const float scb = cbn + cb, scr = crn + cr;
    const float y0 = float((int(r.y[2 * p]) << 3) - 4096) * k.ky;
    packPixel(o.layout, out + o.bytesPerPixel * 2 * p,
              {channel(cr * k.krcr + y0, o.m), channel((cb * k.kgcb + cr * k.kgcr) + y0, o.m),
               channel(cb * k.kbcb + y0, o.m)},
              r, 2 * p);
    if (2 * p + 1 >= r.width) break;
    const float y1 = float((int(r.y[2 * p + 1]) << 3) - 4096) * k.ky;
    packPixel(o.layout, out + o.bytesPerPixel * (2 * p + 1),
              {channel(scr * hrcr + y1, o.m), channel((scb * hgcb + scr * hgcr) + y1, o.m),
               channel(scb * hbcb + y1, o.m)},
              r, 2 * p + 1);
  }
}

// A null `yuv` marks an RGB layout; its writer is then picked by the frame's chroma format, and
// bytesPerPixel and m come into use.
struct DecodeLayout {
  uint32_t fourcc;
  int bits;
  int bytesPerPixel;  // RGB layouts; 0 for the Y'CbCr ones
  // Largest channel value; 65535 also selects the 16-bit path in channel().
  int32_t m;
  RowWriter yuv;
};

// `bits` is the plane depth each writer's shifts and offsets are built for, so the two must change
// together.
const DecodeLayout kDecodeLayouts[] = {
    {kPr2vuy, 8, 0, 0, write2vuy},       {kPrV210, 10, 0, 0, writeV210},   {kPrW216, 10, 0, 0, writeW216},
    {kPrV216, 13, 0, 0, writeV216},      {kPrY416, 13, 0, 0, writeY416},   {kPrR4fl, 13, 0, 0, writeR4fl},
    {kPrR408, 8, 0, 0, writeYuva8<kR408>}, {kPrY408, 8, 0, 0, writeYuva8<kY408>},
    {kPrV408, 8, 0, 0, writeYuva8<kV408>}, {kPrArgb32, 13, 4, 255, nullptr}, {kPrBgra, 13, 4, 255, nullptr},
    {kPrR10k, 13, 4, 1023, nullptr},     {kPrN302, 13, 4, 1023, nullptr},  {kPrR210, 13, 4, 1023, nullptr},
    {kPrB64a, 13, 8, 65535, nullptr},
};

// kPrYuvs and kPrB64v have no entry, so they yield null here although the encode side reads them.
const DecodeLayout* findDecodeLayout(uint32_t fourcc) {
  for (const auto& l : kDecodeLayouts)
    if (l.fourcc == fourcc) return &l;
  return nullptr;
}

}  // namespace

// Separate from kDecodeLayouts: a new layout with alpha has to be added in both places.
bool prLayoutHasAlpha(uint32_t layout) {
  switch (layout) {
    case kPrArgb32: case kPrBgra: case kPrB64a: case kPrY416: case kPrR408: case kPrY408: case kPrV408: case kPrR4fl:
      return true;
    default: return false;
  }
}

int prDecodePlaneBits(uint32_t layout, int frameChroma) {
  const DecodeLayout* l = findDecodeLayout(layout);
  return l && (frameChroma == 2 || frameChroma == 3) ? l->bits : 0;
}

void prWriteLayoutRows(const PrPlanarImage& planes, const PrImageBuffer& dst, int firstRow, int rows, int matrix) {
  const DecodeLayout* l = findDecodeLayout(dst.fourcc);
  // An unknown layout leaves the destination untouched and reports nothing; prDecodePlaneBits
  // returning 0 is how a caller finds out beforehand.
  if (!l) return;
  // roundEven follows the thread's MXCSR, so nearest-even must be set before the first row; the
  // destructor puts the caller's mode back.
  const RoundingScope rounding;
  RgbOut o{};
  RowWriter write = l->yuv;
  if (!write) {
    o.layout = l->fourcc;
    o.bytesPerPixel = l->bytesPerPixel;
    o.m = l->m;
    o.k = decodeCoefficients(matrix, l->m, 8);
    o.k2 = decodeCoefficients(matrix, l->m, 64);
    write = planes.chroma == 3 ? writeRgbFrom444 : writeRgbFrom422;
  }
  for (int y = firstRow; y < firstRow + rows; ++y) {
    // Rows are numbered from the top of the picture in both planes and destination, not from
    // firstRow. The 64-bit product below keeps large offsets from overflowing.
    const PlaneRow r = planeRow(planes, y);
    write(r, dst.base + int64_t(y) * dst.stride, o);
  }
  // Called once after the last row, before the pixels go back to the caller, and only when the
  // vector v210 writer may have run.
  if (write == writeV210 && simd::enabled()) simd::storesDone();
}
