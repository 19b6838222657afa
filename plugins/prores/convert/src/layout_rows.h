#pragma once
// One row of the codec's planes, as the layout conversions walk it.
#include <prores/convert.h>

#include "colour.h"

namespace prconv {

struct PlaneRow {
  uint16_t* y;
  uint16_t* c[2];  // Cb, Cr
  int width;
  int chroma;
  uint16_t* a;  // 16-bit alpha; null: opaque
  uint16_t alpha16(int x) const { return a ? a[x] : 65535; }
  // 8-bit alpha: exact for 8-bit alpha (stored times 257), rounded for 16-bit.
  uint8_t alpha8(int x) const { return a ? uint8_t((uint32_t(a[x]) + 128) / 257) : 255; }
};

inline PlaneRow planeRow(const PrPlanarImage& p, int row) {
  auto at = [&](int i) {
    return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(p.plane[i]) + int64_t(row) * p.stride[i]);
  };
  return {at(0), {at(1), at(2)}, p.width, p.chroma, p.plane[3] ? at(3) : nullptr};
}

struct RgbOut {
  uint32_t layout;
  int bytesPerPixel;
  int32_t m;
  DecodeCoefficients k;   // 13-bit samples
  DecodeCoefficients k2;  // v216 words
};

using RowWriter = void (*)(const PlaneRow&, uint8_t*, const RgbOut&);

}  // namespace prconv
