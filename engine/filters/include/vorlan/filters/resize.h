// Bilinear resizes of one picture into an area of another, in fixed point
// (double precision for 16-bit RGB). Pixel (x, y) of the picture comes from
// source position (x * (sw - 1) / (pw - 1), y * (sh - 1) / (ph - 1)); a
// picture one pixel wide or high takes the first source column or row.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlan::filters {

struct ResizeArea {
  const uint8_t* source;
  uint8_t* destination;  // the picture's first pixel in the destination frame
  int32_t sourceWidth, sourceHeight;
  int32_t pictureWidth, pictureHeight;
  ptrdiff_t sourceStride, destinationStride;
  int32_t firstRow = 0;  // rows of the picture to make: [firstRow, endRow)
  int32_t endRow = -1;   // -1: to the last row
};

// 2vuy (pixel pairs); the horizontal position counts pairs.
void scaleYuv8Bilinear(const ResizeArea& area);
// v210; writes only the 10-bit fields of the words it touches. The picture
// starts at a group of 6 pixels.
void scaleYuv10Bilinear(const ResizeArea& area);
// Four 16-bit components a pixel.
void scaleRgb16Bilinear(const ResizeArea& area);
// Four 8-bit components a pixel.
void scaleRgba8Bilinear(const ResizeArea& area);
// 10-bit RGB in DPX words (R 31-22, G 21-12, B 11-2), big-endian and
// little-endian; the two spare bits come out 0.
void scaleRgb10DpxBilinear(const ResizeArea& area);
void scaleRgb10LeBilinear(const ResizeArea& area);
// r210: big-endian 32-bit words, R 29-20, G 19-10, B 9-0.
void scaleR210Bilinear(const ResizeArea& area);
// b64a: four big-endian 16-bit components a pixel, A R G B.
void scaleB64aBilinear(const ResizeArea& area);

}  // namespace vorlan::filters
