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

size_t rowBytes2vuy(int32_t width) { return size_t(width) * 2; }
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
}

// v210: six pixels in four little-endian words of three 10-bit samples,
// Cb Y Cr | Y Cb Y | Cr Y Cb | Y Cr Y; the row padded with zeros to 48 pixels.
// Samples keep clear of the codes 0-3 and 1020-1023 that SDI reserves for
// its timing references, as FFmpeg's v210 encoder does.
void packV210(const Planes& p, int32_t row, uint8_t* out) {
  std::memset(out, 0, rowBytesV210(p.width));
  const int32_t* y = p.y + size_t(row) * p.width;
  const int32_t chromaWidth = (p.width + 1) / 2;
  const int32_t* cb = p.cb + size_t(row) * chromaWidth;
  const int32_t* cr = p.cr + size_t(row) * chromaWidth;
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
    put(x + 1 < p.width ? y[x + 1] : 0);
  }
  if (slot != 0)
    for (int b = 0; b < 4; ++b) out[at++] = uint8_t(word >> (8 * b));
}

const PackingRow kRows[] = {
    {kPixelFormatYuv8, 8, rowBytes2vuy, pack2vuy},
    {kPixelFormatYuv10, 10, rowBytesV210, packV210},
};

}  // namespace

const PackingRow* packingFor(int32_t pixelFormat) {
  for (const PackingRow& row : kRows)
    if (row.pixelFormat == pixelFormat) return &row;
  return nullptr;
}

}  // namespace trv::codecs
