// Pictures between the plug-ins' row layouts (2vuy, v210) and FFmpeg's
// planar 4:2:2 frames of 8 or 10 bits.
#pragma once

#include <cstdint>

struct AVFrame;

namespace trv::dnx {

// Bytes of one unpadded row of a layout code; 0 for a layout not handled.
int64_t layoutRowBytes(int32_t layout, int32_t width);

// Rows of stride bytes into the frame (AV_PIX_FMT_YUV422P or YUV422P10).
void rowsToFrame(int32_t layout, const uint8_t* picture, int64_t stride, AVFrame* frame);
// The frame into rows of stride bytes.
void frameToRows(const AVFrame* frame, int32_t layout, uint8_t* picture, int64_t stride);

}  // namespace trv::dnx
