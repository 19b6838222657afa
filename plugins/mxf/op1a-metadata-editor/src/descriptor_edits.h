#pragma once
// The picture-descriptor changes of the OP1a metadata editor: colour labels,
// field layout, AFD and video range, each from the engine's codes.
#include <cstdint>

#include "vorlan/mxf/header_metadata.h"

namespace vorlan::op1aedit {

// The file's picture as its file info reports it.
struct PictureFacts {
  int32_t width = 0, height = 0;
  bool interlaced = false;
  int32_t colorSpace = -1;  // TRVPixelFormat; -1 unknown
};

// Colour primaries, transfer and matrix codes (-1 removes, 0 keeps).
void setColourLabels(mxf::MetadataSet& descriptor, int32_t primaries, int32_t transfer, int32_t matrix);
// Frame layout, field dominance and the three heights for a layout code.
void setFieldLayout(mxf::MetadataSet& descriptor, int64_t code, const PictureFacts& facts);
// The ActiveFormatDescriptor byte for an AFD code (-1 removes).
void setAfd(mxf::MetadataSet& descriptor, int64_t code, const PictureFacts& facts);
// Video (0) or full (1) range levels of a CDCI descriptor.
void setColourRange(mxf::MetadataSet& descriptor, int64_t range, const PictureFacts& facts, bool haveFacts);

}  // namespace vorlan::op1aedit
