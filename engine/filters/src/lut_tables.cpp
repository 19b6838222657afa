#include "lut_tables.h"

#include <trv/pixel_format.h>

namespace vorlan::filters {
namespace {

// v limited to [low, high]; NaN gives low.
float limit(float v, float low, float high) { return !(v > low) ? low : (v < high ? v : high); }
// A table result written to a pixel: truncated toward zero, within 0..high.
uint32_t code(float v, uint32_t high) { return uint32_t(limit(v, 0.0f, float(high))); }

struct Cell {
  size_t corner[8];
  float f1, f2, f3;
};

Cell cellAt(int32_t n, float c1, float c2, float c3) {
  const float s = float(n - 1);
  c1 = limit(c1, 0, s), c2 = limit(c2, 0, s), c3 = limit(c3, 0, s);
  const int32_t i1 = int32_t(c1), i2 = int32_t(c2), i3 = int32_t(c3);
  const int32_t j1 = i1 + 1 < n ? i1 + 1 : n - 1, j2 = i2 + 1 < n ? i2 + 1 : n - 1, j3 = i3 + 1 < n ? i3 + 1 : n - 1;
  auto at = [n](int32_t a, int32_t b, int32_t c) { return size_t(a) + size_t(n) * (size_t(b) + size_t(n) * c); };
  return {{at(i1, i2, i3), at(j1, i2, i3), at(i1, j2, i3), at(j1, j2, i3), at(i1, i2, j3), at(j1, i2, j3),
           at(i1, j2, j3), at(j1, j2, j3)},
          c1 - i1, c2 - i2, c3 - i3};
}

float lerp(float a, float b, float f) { return a + (b - a) * f; }

// Trilinear: along the first axis on the four edges, then the second, then the third.
float trilinear(const std::vector<float>& t, const Cell& c) {
  const float e0 = lerp(t[c.corner[0]], t[c.corner[1]], c.f1), e1 = lerp(t[c.corner[2]], t[c.corner[3]], c.f1);
  const float e2 = lerp(t[c.corner[4]], t[c.corner[5]], c.f1), e3 = lerp(t[c.corner[6]], t[c.corner[7]], c.f1);
  return lerp(lerp(e0, e1, c.f2), lerp(e2, e3, c.f2), c.f3);
}

// The Y'CbCr scale of a depth: black, luma range, chroma range, the
// studio-range gain, chroma zero, the RGB maximum and the code limits.
struct YuvScale {
  double black, lumaRange, chromaRange, gain, zero, rgbMax, lumaHigh, chromaHigh;
};
constexpr YuvScale kYuv8{16, 219, 224, 1.1643, 128, 255, 235, 240};
constexpr YuvScale kYuv10{64, 876, 896, 1.1678, 512, 1023, 940, 960};

void buildYuv(const YuvScale& k, int32_t n, const std::vector<float>& rgb, LutTables& t) {
  std::vector<float> r(t.first.size()), g(r.size()), b(r.size());
  for (size_t i = 0; i < r.size(); ++i) r[i] = rgb[3 * i], g[i] = rgb[3 * i + 1], b[i] = rgb[3 * i + 2];
  const double s = n - 1;
  const float toLattice = float(k.rgbMax / s);
  for (int32_t cr = 0; cr < n; ++cr) {
    for (int32_t cb = 0; cb < n; ++cb) {
      for (int32_t y = 0; y < n; ++y) {
        const float Y = float(y * k.lumaRange / s + k.black), Cb = float(cb * k.chromaRange / s + k.black),
                    Cr = float(cr * k.chromaRange / s + k.black);
        const float yy = Y - float(k.black), u = Cb - float(k.zero), v = Cr - float(k.zero);
        const float max = float(k.rgbMax), gain = float(k.gain);
        const float R = limit(gain * (yy + 1.5397f * v), 0, max);
        const float G = limit(gain * (yy - 0.1831f * u - 0.4577f * v), 0, max);
        const float B = limit(gain * (yy + 1.8142f * u), 0, max);
        const Cell c = cellAt(n, R / toLattice, G / toLattice, B / toLattice);
        const float r2 = trilinear(r, c) * max, g2 = trilinear(g, c) * max, b2 = trilinear(b, c) * max;
        const size_t at = size_t(y) + size_t(n) * (size_t(cb) + size_t(n) * cr);
        t.first[at] = limit((46.559f * r2 + 156.629f * g2 + 15.812f * b2) / 256 + float(k.black), float(k.black),
                            float(k.lumaHigh));
        t.second[at] = limit((-25.765f * r2 - 86.674f * g2 + 112.439f * b2) / 256 + float(k.zero), float(k.black),
                             float(k.chromaHigh));
        t.third[at] = limit((112.439f * r2 - 102.129f * g2 - 10.31f * b2) / 256 + float(k.zero), float(k.black),
                            float(k.chromaHigh));
      }
    }
  }
}

uint32_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint32_t be32(const uint8_t* p) { return p[3] | p[2] << 8 | p[1] << 16 | uint32_t(p[0]) << 24; }
void putLe16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void putLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}
void putBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// Y'CbCr coordinates of a pair of luma samples with their chroma.
struct YuvCoordinates {
  float lumaStep, chromaStep, black, s;
  float luma(uint32_t y) const { return limit((float(y) - black) / lumaStep, 0, s); }
  float chroma(uint32_t c) const { return limit((float(c) - black) / chromaStep, 0, s); }
};

// One pixel pair (Cb Y0 Cr Y1): the chroma and the first luma looked up at
// the first luma, the second luma at its own with the pair's chroma.
void lookupPair(const LutTables& t, const YuvCoordinates& k, uint32_t cb, uint32_t y0, uint32_t cr, uint32_t y1,
                uint32_t high, uint32_t out[4]) {
  const float u = k.chroma(cb), v = k.chroma(cr);
  const Cell first = cellAt(t.size, k.luma(y0), u, v);
  out[0] = code(trilinear(t.second, first), high);
  out[1] = code(trilinear(t.first, first), high);
  out[2] = code(trilinear(t.third, first), high);
  out[3] = code(trilinear(t.first, cellAt(t.size, k.luma(y1), u, v)), high);
}

void applyYuv8(const LutTables& t, const uint8_t* in, uint8_t* out, ptrdiff_t stride, int32_t width, int32_t height) {
  const float s = float(t.size - 1);
  const YuvCoordinates k{219 / s, 224 / s, 16, s};
  for (int32_t row = 0; row < height; ++row) {
    const uint8_t* p = in + stride * row;
    uint8_t* o = out + stride * row;
    for (int32_t x = 0; x < (width + 1) / 2; ++x, p += 4, o += 4) {
      uint32_t r[4];
      lookupPair(t, k, p[0], p[1], p[2], p[3], 255, r);
      for (int i = 0; i < 4; ++i) o[i] = uint8_t(r[i]);
    }
  }
}

void applyYuv10(const LutTables& t, const uint8_t* in, uint8_t* out, ptrdiff_t stride, int32_t width, int32_t height) {
  const float s = float(t.size - 1);
  const YuvCoordinates k{876 / s, 896 / s, 64, s};
  for (int32_t row = 0; row < height; ++row) {
    const uint8_t* p = in + stride * row;
    uint8_t* o = out + stride * row;
    for (int32_t g = 0; g < (width + 5) / 6; ++g, p += 16, o += 16) {
      uint32_t c[12];
      for (int w = 0; w < 4; ++w) {
        const uint32_t v = le32(p + 4 * w);
        c[3 * w] = v & 1023, c[3 * w + 1] = (v >> 10) & 1023, c[3 * w + 2] = (v >> 20) & 1023;
      }
      uint32_t r[12];
      for (int pair = 0; pair < 3; ++pair) {
        const uint32_t* q = c + 4 * pair;  // Cb Y Cr Y
        lookupPair(t, k, q[0], q[1], q[2], q[3], 1023, r + 4 * pair);
      }
      for (int w = 0; w < 4; ++w) putLe32(o + 4 * w, r[3 * w] | r[3 * w + 1] << 10 | r[3 * w + 2] << 20);
    }
  }
}

void applyRgb10(const LutTables& t, const uint8_t* in, uint8_t* out, ptrdiff_t stride, int32_t width, int32_t height) {
  const float step = 1023 / float(t.size - 1);
  for (int32_t row = 0; row < height; ++row) {
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t w = be32(in + stride * row + 4 * x);
      const Cell c = cellAt(t.size, float((w >> 20) & 1023) / step, float((w >> 10) & 1023) / step, float(w & 1023) / step);
      putBe32(out + stride * row + 4 * x, 3u << 30 | code(trilinear(t.first, c), 1023) << 20 |
                                              code(trilinear(t.second, c), 1023) << 10 | code(trilinear(t.third, c), 1023));
    }
  }
}

// 16-bit ARGB words; `shift` the unused low bits (4 for 12-bit values).
void applyArgb16(const LutTables& t, const uint8_t* in, uint8_t* out, ptrdiff_t stride, int32_t width, int32_t height,
                 int shift) {
  const float s = float(t.size - 1), max = float(65535 >> shift);
  const uint32_t high = 65535u >> shift;
  for (int32_t row = 0; row < height; ++row) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* p = in + stride * row + 8 * x;
      uint8_t* o = out + stride * row + 8 * x;
      const Cell c = cellAt(t.size, float(le16(p + 2) >> shift) * s / max, float(le16(p + 4) >> shift) * s / max,
                            float(le16(p + 6) >> shift) * s / max);
      putLe16(o, le16(p));
      putLe16(o + 2, code(trilinear(t.first, c), high) << shift);
      putLe16(o + 4, code(trilinear(t.second, c), high) << shift);
      putLe16(o + 6, code(trilinear(t.third, c), high) << shift);
    }
  }
}

}  // namespace

bool buildLutTables(int32_t pixelFormat, int32_t size, const std::vector<float>& rgb, LutTables& t) {
  const size_t entries = size_t(size) * size * size;
  t.size = size;
  t.first.assign(entries, 0), t.second.assign(entries, 0), t.third.assign(entries, 0);
  float scale = 0;
  switch (pixelFormat) {
    case kPixelFormatYuv8:
      buildYuv(kYuv8, size, rgb, t);
      return true;
    case kPixelFormatYuv10:
      buildYuv(kYuv10, size, rgb, t);
      return true;
    case kPixelFormatRgb10:
      scale = 1023;
      break;
    case kPixelFormatRgb12:
      scale = 4095;
      break;
    case kPixelFormatRgb16:
      scale = 65535;
      break;
    default:
      return false;
  }
  for (size_t i = 0; i < entries; ++i) {
    t.first[i] = rgb[3 * i] * scale, t.second[i] = rgb[3 * i + 1] * scale, t.third[i] = rgb[3 * i + 2] * scale;
  }
  return true;
}

void applyLut(int32_t pixelFormat, const LutTables& t, const uint8_t* in, uint8_t* out, ptrdiff_t stride,
              int32_t width, int32_t height) {
  switch (pixelFormat) {
    case kPixelFormatYuv8:
      return applyYuv8(t, in, out, stride, width, height);
    case kPixelFormatYuv10:
      return applyYuv10(t, in, out, stride, width, height);
    case kPixelFormatRgb10:
      return applyRgb10(t, in, out, stride, width, height);
    case kPixelFormatRgb12:
      return applyArgb16(t, in, out, stride, width, height, 4);
    case kPixelFormatRgb16:
      return applyArgb16(t, in, out, stride, width, height, 0);
    default:
      return;
  }
}

}  // namespace vorlan::filters
