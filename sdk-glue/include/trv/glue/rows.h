// Picture rows between buffers of different strides: the engine's 64-byte
// aligned rows and a file's or a codec's own row length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "trv/pixel_format.h"

namespace trv {

// The row length of an uncompressed movie sample of the layout, as FFmpeg
// and the capture cards' codecs write and read it: 2vuy rows of whole pixel
// pairs end to end, v210 rows of whole groups of 48 pixels, r210 rows of
// whole groups of 64 pixels; 0 for a layout no such sample holds.
inline int64_t uncompressedSampleRowBytes(int32_t pixelFormat, int32_t width) {
  const int64_t w = width < 0 ? 0 : width;
  switch (pixelFormat) {
    case kPixelFormatYuv8: return (w + 1) / 2 * 4;
    case kPixelFormatYuv10: return (w + 47) / 48 * 128;
    case kPixelFormatRgb10: return (w + 63) / 64 * 256;
    default: return 0;
  }
}

// Turns one row of `width` pixels from one layout into another.
using RowConversion = void (*)(const uint8_t* source, uint8_t* destination, int32_t width);

// Copies `rows` rows of `rowBytes` bytes from source (sourceStride apart)
// to destination (destinationStride apart). When the destination's rows are
// longer, the bytes after rowBytes are zeroed, so no row carries stale bytes.
void copyRows(const uint8_t* source, size_t sourceStride, uint8_t* destination, size_t destinationStride,
              size_t rowBytes, size_t rows);

// The same with a conversion of each row; the destination row is
// destinationRowBytes long before its zeroed padding.
void convertRows(const uint8_t* source, size_t sourceStride, uint8_t* destination, size_t destinationStride,
                 size_t destinationRowBytes, size_t rows, int32_t width, RowConversion convert);

namespace detail {
template <uint32_t N>
inline void copyFixedRows(const uint8_t* source, uint8_t* destination, uint32_t sourceStride,
                          uint32_t destinationStride, uint32_t rows) {
  for (uint32_t r = 0; r < rows; ++r, source += sourceStride, destination += destinationStride)
    std::memcpy(destination, source, N);
}
}  // namespace detail

// Copies rows rows of rowBytes bytes (sourceStride bytes when rowBytes is
// 0), sourceStride and destinationStride apart; nothing else is touched
// (interleaving one track's samples among others'). Rows of one sample of
// a few bytes are copied without a call per row, rows end to end on both
// sides in one copy.
inline void copyStridedRows(const uint8_t* source, uint8_t* destination, uint32_t sourceStride,
                            uint32_t destinationStride, uint32_t rows, uint32_t rowBytes) {
  const uint32_t n = rowBytes == 0 ? sourceStride : rowBytes;
  // Rows end to end on both sides are one run of bytes.
  if (sourceStride == n && destinationStride == n) {
    if (rows != 0) std::memcpy(destination, source, uint64_t{rows} * n);
    return;
  }
  switch (n) {
    case 1: return detail::copyFixedRows<1>(source, destination, sourceStride, destinationStride, rows);
    case 2: return detail::copyFixedRows<2>(source, destination, sourceStride, destinationStride, rows);
    case 3: return detail::copyFixedRows<3>(source, destination, sourceStride, destinationStride, rows);
    case 4: return detail::copyFixedRows<4>(source, destination, sourceStride, destinationStride, rows);
    case 6: return detail::copyFixedRows<6>(source, destination, sourceStride, destinationStride, rows);
    case 8: return detail::copyFixedRows<8>(source, destination, sourceStride, destinationStride, rows);
    default: break;
  }
  for (uint32_t r = 0; r < rows; ++r)
    std::memcpy(destination + uint64_t{r} * destinationStride, source + uint64_t{r} * sourceStride, n);
}

}  // namespace trv
