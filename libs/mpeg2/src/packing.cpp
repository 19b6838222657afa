// Packing of decoded planes into 8-bit 4:2:2 "2vuy" rows: Cb Y0 Cr Y1 for
// every pair of luma samples.
#include <emmintrin.h>

#include <algorithm>
#include <cstdint>

#include "packing.h"

namespace xdcam_decoder {

namespace {

template <bool Streaming>
inline void store(uint8_t* at, __m128i v) {
  if constexpr (Streaming) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(at), v);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
  }
}

template <bool Streaming>
int32_t packVectors(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int32_t width) {
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    const __m128i u = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x / 2));
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x / 2));
    const __m128i uv = _mm_unpacklo_epi8(u, v);
    store<Streaming>(out + 2 * x, _mm_unpacklo_epi8(uv, luma));
    store<Streaming>(out + 2 * x + 16, _mm_unpackhi_epi8(uv, luma));
  }
  return x;
}

// One output row of `width` luma samples (even) from a luma and two chroma
// rows; 16-byte aligned rows are written with streaming stores, which
// bypass the cache the decoder's own planes use.
void packRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int32_t width) {
  const bool aligned = (reinterpret_cast<uintptr_t>(out) & 15) == 0;
  int32_t x = aligned ? packVectors<true>(y, cb, cr, out, width) : packVectors<false>(y, cb, cr, out, width);
  for (; x + 2 <= width; x += 2) {
    out[2 * x] = cb[x / 2];
    out[2 * x + 1] = y[x];
    out[2 * x + 2] = cr[x / 2];
    out[2 * x + 3] = y[x + 1];
  }
}

// Luma samples per output row: the coded width, within the caller's row.
int32_t rowWidth(const XDCAMDecoder* d, int32_t rowBytes) {
  return std::min(d->context.codedWidth, rowBytes / 2) & ~1;
}

// The chroma row of output row n.
int32_t chromaRowOf(const XDCAMDecoder* d, int32_t n) {
  if (d->chromaFormat != 1) return n;
  if (d->context.header.progressive_frame) return n / 2;
  return (n / 4) * 2 + (n & 1);
}

}  // namespace

void mpeg2PackRows(const XDCAMDecoder* d, uint8_t* const* planes, uint8_t* destination, int32_t rowBytes,
                   int32_t first, int32_t end) {
  const auto& c = d->context;
  const int32_t width = rowWidth(d, rowBytes);
  for (int32_t n = first; n < end; ++n) {
    const int32_t k = chromaRowOf(d, n);
    packRow(planes[0] + n * c.codedWidth, planes[1] + k * c.chromaWidth, planes[2] + k * c.chromaWidth,
            destination + int64_t(n) * rowBytes, width);
  }
}

void mpeg2OutputUYVY(const XDCAMDecoder* d, uint8_t* destination, int32_t rowBytes) {
  if (d == nullptr || destination == nullptr || d->output[0] == nullptr) return;
  const RowPacking& p = d->packing;
  if (p.done && destination == p.destination && rowBytes == p.rowBytes) return;
  mpeg2PackRows(d, d->output, destination, rowBytes, 0, d->verticalSize);
  _mm_sfence();
}

void mpeg2OutputFieldsUYVY(const XDCAMDecoder* d, uint8_t* destination, int32_t rows, int32_t rowBytes,
                           bool fieldOrder) {
  if (d == nullptr || destination == nullptr || d->chromaFormat != 2 || d->sets[1][0] == nullptr) return;
  const auto& c = d->context;
  const int32_t count = rows < d->verticalSize ? std::max(rows, 0) : d->verticalSize;
  const int32_t top = d->verticalSize - count;
  const int32_t width = rowWidth(d, rowBytes);
  uint8_t* const* planes = d->sets[1];
  for (int32_t n = 0; n < count; ++n) {
    int32_t source = fieldOrder ? n : (n ^ 1);
    if (source >= count) source = n;
    const int32_t line = top + source;
    packRow(planes[0] + line * c.codedWidth, planes[1] + line * c.chromaWidth, planes[2] + line * c.chromaWidth,
            destination + int64_t(n) * rowBytes, width);
  }
  _mm_sfence();
}

}  // namespace xdcam_decoder
