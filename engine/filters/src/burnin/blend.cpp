// The blends of the converted canvas into the frame, one per working pixel
// format. Every canvas pixel covers two frame pixels in two frame rows; only
// canvas pixels inside the rectangle are mixed in, and a fully transparent
// one leaves the frame as it is.
#include <algorithm>
#include <cstring>

#include "overlay.h"

namespace vorlan::filters::burnin {
namespace {

struct OverlayPixel {
  uint8_t c0, c1, c2, t;  // [Cr, Cb, Y] or [B, G, R], then the transparency
};

// Calls mix(frameRow, pixel, column) for both frame rows of every canvas
// pixel of the rectangle that is not fully transparent.
template <typename Mix>
void forEachPixel(uint8_t* frame, const uint8_t* overlay, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                  int32_t frameStride, int32_t overlayStride, Mix&& mix) {
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* o = overlay + size_t(y) * size_t(overlayStride);
    uint8_t* rows[2] = {frame + size_t(2 * y) * size_t(frameStride), frame + size_t(2 * y + 1) * size_t(frameStride)};
    for (int32_t x = x0; x < x1; ++x) {
      const OverlayPixel p{o[4 * x], o[4 * x + 1], o[4 * x + 2], o[4 * x + 3]};
      if (p.t == 255) continue;
      mix(rows[0], p, x);
      mix(rows[1], p, x);
    }
  }
}

// A 10-bit sample under a transparency: m = 4T weighs the frame's value.
uint32_t mix10(uint32_t s, uint32_t o, uint32_t t) {
  const uint32_t m = 4 * t;
  return (s * m + o * 4 * (1023 - m)) >> 10;
}

uint32_t loadLe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void storeLe32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint16_t loadLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void storeLe16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// Where the samples that canvas pixel k of a v210 group owns sit: word and
// shift of Cb, Y (two) and Cr, and the words whose spare bits it sets.
struct V210Pixel {
  int cbWord, cbShift, y0Word, y0Shift, crWord, crShift, y1Word, y1Shift;
  int spareWords[2];
};
constexpr V210Pixel kV210Pixels[3] = {
    {0, 0, 0, 10, 0, 20, 1, 0, {0, -1}},
    {1, 10, 1, 20, 2, 0, 2, 10, {1, 2}},
    {2, 20, 3, 0, 3, 10, 3, 20, {3, -1}},
};

void mixV210Sample(uint32_t* words, int word, int shift, uint32_t o, uint32_t t) {
  const uint32_t s = (words[word] >> shift) & 0x3FF;
  words[word] = (words[word] & ~(0x3FFu << shift)) | (mix10(s, o, t) << shift);
}

// Mixes 16-bit RGB components in full precision: T = 255 keeps the frame,
// T = 0 gives the overlay's 8-bit value on the 16-bit scale.
uint32_t mix16(uint32_t s, uint32_t o, uint32_t t) { return (s * t + o * 257 * (255 - t) + 127) / 255; }

}  // namespace

void blendYuv8(uint8_t* frame, const uint8_t* overlay, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
               int32_t frameStride, int32_t overlayStride) {
  forEachPixel(frame, overlay, x0, y0, x1, y1, frameStride, overlayStride,
               [](uint8_t* row, const OverlayPixel& p, int32_t x) {
                 uint8_t* q = row + 4 * x;  // Cb Y0 Cr Y1
                 const uint32_t t = p.t, u = 255 - p.t;
                 auto mixed = [&](uint8_t s, uint8_t o, int32_t low, int32_t high) {
                   return uint8_t(std::clamp(int32_t((s * t + o * u) >> 8), low, high));
                 };
                 q[0] = mixed(q[0], p.c1, 0, 255);
                 q[1] = mixed(q[1], p.c2, 16, 235);
                 q[2] = mixed(q[2], p.c0, 0, 255);
                 q[3] = mixed(q[3], p.c2, 16, 235);
               });
}

void blendYuv10(uint8_t* frame, const uint8_t* overlay, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                int32_t frameStride, int32_t overlayStride) {
  forEachPixel(frame, overlay, x0, y0, x1, y1, frameStride, overlayStride,
               [](uint8_t* row, const OverlayPixel& p, int32_t x) {
                 uint8_t* group = row + 16 * size_t(x / 3);
                 uint32_t w[4];
                 for (int i = 0; i < 4; ++i) w[i] = loadLe32(group + 4 * i);
                 const V210Pixel& k = kV210Pixels[x % 3];
                 mixV210Sample(w, k.cbWord, k.cbShift, p.c1, p.t);
                 mixV210Sample(w, k.y0Word, k.y0Shift, p.c2, p.t);
                 mixV210Sample(w, k.crWord, k.crShift, p.c0, p.t);
                 mixV210Sample(w, k.y1Word, k.y1Shift, p.c2, p.t);
                 for (const int spare : k.spareWords)
                   if (spare >= 0) w[spare] |= 0xC0000000u;
                 for (int i = 0; i < 4; ++i) storeLe32(group + 4 * i, w[i]);
               });
}

void blendRgb10(uint8_t* frame, const uint8_t* overlay, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                int32_t frameStride, int32_t overlayStride) {
  forEachPixel(frame, overlay, x0, y0, x1, y1, frameStride, overlayStride,
               [](uint8_t* row, const OverlayPixel& p, int32_t x) {
                 for (int half = 0; half < 2; ++half) {
                   uint8_t* q = row + 8 * size_t(x) + 4 * half;
                   const uint32_t v = uint32_t(q[0]) << 24 | q[1] << 16 | q[2] << 8 | q[3];
                   const uint32_t r = mix10((v >> 20) & 0x3FF, p.c2, p.t);
                   const uint32_t g = mix10((v >> 10) & 0x3FF, p.c1, p.t);
                   const uint32_t b = mix10(v & 0x3FF, p.c0, p.t);
                   const uint32_t out = r << 20 | g << 10 | b;
                   q[0] = uint8_t(out >> 24), q[1] = uint8_t(out >> 16), q[2] = uint8_t(out >> 8), q[3] = uint8_t(out);
                 }
               });
}

void blendRgb12(uint8_t* frame, const uint8_t* overlay, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                int32_t frameStride, int32_t overlayStride) {
  forEachPixel(frame, overlay, x0, y0, x1, y1, frameStride, overlayStride,
               [](uint8_t* row, const OverlayPixel& p, int32_t x) {
                 const uint8_t o[3] = {p.c2, p.c1, p.c0};  // R G B after the A word
                 for (int half = 0; half < 2; ++half) {
                   uint8_t* q = row + 16 * size_t(x) + 8 * half;
                   for (int c = 0; c < 3; ++c) {
                     const uint32_t s = loadLe16(q + 2 + 2 * c) >> 4;
                     const uint32_t v = std::min<uint32_t>((s * p.t + o[c] * 16u * (255u - p.t)) >> 8, 4095);
                     storeLe16(q + 2 + 2 * c, v << 4);
                   }
                 }
               });
}

void blendRgb16(uint8_t* frame, const uint8_t* overlay, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                int32_t frameStride, int32_t overlayStride) {
  forEachPixel(frame, overlay, x0, y0, x1, y1, frameStride, overlayStride,
               [](uint8_t* row, const OverlayPixel& p, int32_t x) {
                 const uint8_t o[3] = {p.c2, p.c1, p.c0};
                 for (int half = 0; half < 2; ++half) {
                   uint8_t* q = row + 16 * size_t(x) + 8 * half;
                   for (int c = 0; c < 3; ++c) storeLe16(q + 2 + 2 * c, mix16(loadLe16(q + 2 + 2 * c), o[c], p.t));
                 }
               });
}

BlendFunction blendFor(int32_t workingFormat) {
  static constexpr struct {
    int32_t format;
    BlendFunction blend;
  } kBlends[] = {{0, blendYuv8}, {2, blendYuv10}, {3, blendRgb10}, {4, blendRgb12}, {5, blendRgb16}};
  for (const auto& b : kBlends)
    if (b.format == workingFormat) return b.blend;
  return nullptr;
}

}  // namespace vorlan::filters::burnin
