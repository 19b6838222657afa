// Pictures between the plug-ins' row layouts and FFmpeg's planar frames:
// the 4:2:2 layouts (2vuy, v210, 16-bit words) with YUV422P frames of 8, 10
// or 12 bits, the RGB layouts (r210, 16-bit A R G B words) with GBRP frames
// of 10 or 12 bits.
#pragma once

#include <cstdint>
#include <memory>

struct AVFrame;

namespace trv::codecs {

enum class RowLayout {
  kUyvy8,     // 2vuy: Cb Y Cr Y bytes
  kV210,      // 10-bit samples, three to a little-endian word, 128 bytes per 48 pixels
  kYuvWords,  // little-endian 16-bit words Cb Y Cr Y, the value in the top bits
  kR210,      // big-endian 32-bit words: R in bits 29-20, G 19-10, B 9-0
  kArgb16,    // little-endian 16-bit words A R G B
};

bool isRgbLayout(RowLayout layout);

// Bytes of one unpadded row.
int64_t layoutRowBytes(RowLayout layout, int32_t width);

// A frame of that FFmpeg pixel format and size with buffers of its own;
// null when FFmpeg cannot make one.
std::shared_ptr<AVFrame> makeFrame(int format, int width, int height);

// Rows of stride bytes into the frame: YUV422P, YUV422P10 or YUV422P12 for
// the 4:2:2 layouts, GBRP10 or GBRP12 for the RGB ones.
void rowsToFrame(RowLayout layout, const uint8_t* picture, int64_t stride, AVFrame* frame);
// The frame into rows of stride bytes (opaque alpha for A R G B words).
void frameToRows(const AVFrame* frame, RowLayout layout, uint8_t* picture, int64_t stride);

}  // namespace trv::codecs
