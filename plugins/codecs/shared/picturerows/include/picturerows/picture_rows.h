// Pictures between the plug-ins' row layouts (2vuy, v210) and FFmpeg's
// planar 4:2:2 frames of 8 or 10 bits.
#pragma once

#include <cstdint>

struct AVFrame;

namespace trv::codecs {

enum class RowLayout {
  kUyvy8,  // 2vuy: Cb Y Cr Y bytes
  kV210,   // 10-bit samples, three to a little-endian word, 128 bytes per 48 pixels
};

// Bytes of one unpadded row.
int64_t layoutRowBytes(RowLayout layout, int32_t width);

// Rows of stride bytes into the frame (AV_PIX_FMT_YUV422P or YUV422P10).
void rowsToFrame(RowLayout layout, const uint8_t* picture, int64_t stride, AVFrame* frame);
// The frame into rows of stride bytes.
void frameToRows(const AVFrame* frame, RowLayout layout, uint8_t* picture, int64_t stride);

}  // namespace trv::codecs
