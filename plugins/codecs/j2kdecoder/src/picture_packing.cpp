#include "picture_packing.h"

#include <algorithm>
#include <cstring>

#include <trv/pixel_format.h>

namespace trv::codecs {
namespace {

// A sample of the planes' precision at the layout's, clipped.
uint32_t sampleAt(int32_t value, int32_t from, int32_t to) {
  if (value < 0) value = 0;
  const int32_t top = (1 << from) - 1;
  if (value > top) value = top;
  if (from == to) return uint32_t(value);
  if (from > to) {
    const uint32_t scaled = uint32_t(value + (1 << (from - to - 1))) >> (from - to);
    const uint32_t limit = (1u << to) - 1;
    return scaled > limit ? limit : scaled;
  }
  return uint32_t(value) << (to - from);
}

// A row ends with a whole Cb Y Cr Y group, also for an odd width.
size_t rowBytes2vuy(int32_t width) { return size_t((width + 1) / 2) * 4; }
size_t rowBytesV210(int32_t width) { return size_t((width + 47) / 48) * 128; }

void pack2vuy(const Planes& p, int32_t row, uint8_t* out) {
  const int32_t* y = p.y + size_t(row) * p.width;
  const int32_t chromaWidth = (p.width + 1) / 2;
  const int32_t* cb = p.cb + size_t(row) * chromaWidth;
  const int32_t* cr = p.cr + size_t(row) * chromaWidth;
  for (int32_t x = 0; x < p.width; ++x) {
    out[2 * x] = uint8_t(sampleAt((x & 1) ? cr[x / 2] : cb[x / 2], p.precision, 8));
    out[2 * x + 1] = uint8_t(sampleAt(y[x], p.precision, 8));
  }
  // An odd width's last pixel has a Cr of its own in the codestream; the
  // luma after it is none of the picture's and keeps the blank's.
  if (p.width % 2 != 0) out[2 * p.width] = uint8_t(sampleAt(cr[p.width / 2], p.precision, 8));
}

// v210: six pixels in four little-endian words of three 10-bit samples,
// Cb Y Cr | Y Cb Y | Cr Y Cb | Y Cr Y; the row padded with zeros to 48 pixels.
// Samples keep clear of the codes 0-3 and 1020-1023 that SDI reserves for
// its timing references, as FFmpeg's v210 encoder does. Columns of the
// picture after a narrower codestream's are black, not padding.
void packV210(const Planes& p, int32_t row, uint8_t* out) {
  const int32_t width = std::max(p.width, p.pictureWidth);
  std::memset(out, 0, rowBytesV210(width));
  const int32_t* y = p.y + size_t(row) * p.width;
  const int32_t chromaWidth = (p.width + 1) / 2;
  const int32_t* cb = p.cb + size_t(row) * chromaWidth;
  const int32_t* cr = p.cr + size_t(row) * chromaWidth;
  // Black at the planes' precision.
  const int32_t kBlackLuma = p.precision >= 8 ? 16 << (p.precision - 8) : 0, kBlackChroma = 1 << (p.precision - 1);
  uint32_t word = 0;
  int32_t slot = 0;
  size_t at = 0;
  auto put = [&](int32_t value) {
    word |= std::clamp<uint32_t>(sampleAt(value, p.precision, 10), 4, 1019) << (10 * slot);
    if (++slot == 3) {
      for (int b = 0; b < 4; ++b) out[at++] = uint8_t(word >> (8 * b));
      word = 0;
      slot = 0;
    }
  };
  for (int32_t x = 0; x < p.width; x += 2) {
    put(cb[x / 2]);
    put(y[x]);
    put(cr[x / 2]);
    put(x + 1 < p.width ? y[x + 1] : x + 1 < width ? kBlackLuma : 0);
  }
  for (int32_t x = p.width + p.width % 2; x < width; x += 2) {
    put(kBlackChroma);
    put(kBlackLuma);
    put(kBlackChroma);
    put(x + 1 < width ? kBlackLuma : 0);
  }
  if (slot != 0)
    for (int b = 0; b < 4; ++b) out[at++] = uint8_t(word >> (8 * b));
}

size_t rowBytesR210(int32_t width) { return size_t(width) * 4; }
size_t rowBytesArgb(int32_t width) { return size_t(width) * 8; }

// r210: one big-endian word per pixel, R in bits 29-20, G 19-10, B 9-0, as
// FFmpeg's r210 encoder writes it.
void packR210(const Planes& p, int32_t row, uint8_t* out) {
  const size_t at = size_t(row) * p.width;
  for (int32_t x = 0; x < p.width; ++x) {
    const uint32_t w = sampleAt(p.y[at + x], p.precision, 10) << 20 | sampleAt(p.cb[at + x], p.precision, 10) << 10 |
                       sampleAt(p.cr[at + x], p.precision, 10);
    for (int b = 0; b < 4; ++b) out[4 * x + b] = uint8_t(w >> (24 - 8 * b));
  }
}

// A R G B little-endian 16-bit words, alpha opaque. Id 4 holds 12-bit
// values in the top bits; id 5 fills all 16, the value's bits repeated
// below it.
// A sample filling 16 bits: its bits repeated below it.
uint32_t filled16(int32_t value, int32_t precision) {
  uint32_t v = sampleAt(value, precision, precision) << (16 - precision);
  for (int32_t shift = precision; shift < 16; shift += precision) v |= v >> shift;
  return v & 0xFFFF;
}

template <int32_t Bits>
void packArgb(const Planes& p, int32_t row, uint8_t* out) {
  const size_t at = size_t(row) * p.width;
  const int32_t* planes[3] = {p.y, p.cb, p.cr};
  for (int32_t x = 0; x < p.width; ++x) {
    uint8_t* pixel = out + 8 * size_t(x);
    pixel[0] = pixel[1] = 0xFF;
    for (int k = 0; k < 3; ++k) {
      const int32_t value = planes[k][at + x];
      const uint32_t v = Bits == 16 ? filled16(value, p.precision) : sampleAt(value, p.precision, Bits) << (16 - Bits);
      pixel[2 + 2 * k] = uint8_t(v);
      pixel[3 + 2 * k] = uint8_t(v >> 8);
    }
  }
}

const PackingRow kRows[] = {
    {kPixelFormatYuv8, 8, false, rowBytes2vuy, pack2vuy},
    {kPixelFormatYuv10, 10, false, rowBytesV210, packV210},
    {kPixelFormatRgb10, 10, true, rowBytesR210, packR210},
    {kPixelFormatRgb12, 12, true, rowBytesArgb, packArgb<12>},
    {kPixelFormatRgb16, 16, true, rowBytesArgb, packArgb<16>},
};

}  // namespace

const PackingRow* packingFor(int32_t pixelFormat) {
  for (const PackingRow& row : kRows)
    if (row.pixelFormat == pixelFormat) return &row;
  return nullptr;
}

}  // namespace trv::codecs
