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
};

inline PlaneRow planeRow(const PrPlanarImage& p, int row) {
  auto at = [&](int i) {
    return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(p.plane[i]) + int64_t(row) * p.stride[i]);
  };
  return {at(0), {at(1), at(2)}, p.width, p.chroma};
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
