// Decoded 4:2:2 component planes into the engine's packed layouts: one row
// of the table per pixel format the decoder fills.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trv::codecs {

// One decoded picture: three planes of 32-bit samples, Cb and Cr at half
// the luma width; for the RGB layouts R, G and B in y, cb and cr, all at
// full width.
struct Planes {
  const int32_t* y;
  const int32_t* cb;
  const int32_t* cr;
  int32_t width, height;  // of the first plane
  int32_t precision;      // bits per sample
  // The picture's width, when a codestream narrower than the picture
  // leaves columns after its own (0: the first plane's width).
  int32_t pictureWidth = 0;
};

struct PackingRow {
  int32_t pixelFormat;
  int32_t bits;  // the layout's sample precision
  bool rgb;      // three full-size components, else 4:2:2
  size_t (*rowBytes)(int32_t width);
  // One row of the planes into destination, which holds rowBytes(width)
  // (and rowBytes(pictureWidth) when that is wider).
  void (*packRow)(const Planes& planes, int32_t row, uint8_t* destination);
};

// The row of a pixel format, null for one the decoder cannot fill.
const PackingRow* packingFor(int32_t pixelFormat);

}  // namespace trv::codecs
