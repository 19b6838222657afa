#pragma once
// Reconstruction of one slice into the planes of a picture.
#include <cstddef>
#include <cstdint>

#include "transforms.h"

namespace prores {

struct PrPictureTarget {
  uint16_t* plane[4];
  ptrdiff_t stride[4];  // in samples, doubled for one field of a frame
  int width;            // output width (frame width >> hs)
  int rows;             // output rows of this picture (picture rows >> vs)
  int fullRows;         // coded rows of this picture
  int hs = 0, vs = 0;   // reduction shifts
  int kept = 64;        // coefficients kept per block
  int chroma;           // 2 or 3
  int precision;
  int alphaType;        // 0 when no alpha is decoded
  int frameAlphaType;   // the frame header's
  const uint8_t* scan;
  const uint8_t* lumaMatrix;
  const uint8_t* chromaMatrix;
  PrInverseTransform idct;
  PrInverseTransformPut idctPut;  // may be null
};

struct PrSliceEntry {
  const uint8_t* data;
  size_t size;
  int mbX;
  int mbY;
  int log2Mbs;
};

struct alignas(64) PrSliceScratch {
  int16_t coefficients[8 * 12 * 64] = {};  // kept zero between slices
  int16_t samples[12 * 64];
  int16_t lumaFactors[64];
  int16_t chromaFactors[64];
  int cachedScale = 0;
  uint16_t alpha[16 * 128];
};

// Returns false for an invalid slice (its area is then written as an empty
// slice would be, so no stale memory stays in the picture).
bool prDecodeSlice(PrSliceScratch& scratch, const PrPictureTarget& target, const PrSliceEntry& slice);

}  // namespace prores
