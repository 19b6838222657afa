#pragma once
// Packing of rows of decoded planes into 2vuy, shared by the output call and
// the slice workers that pack their rows as they decode them.
#include <cstdint>

#include "xdcam_decoder/xdcam_decoder.h"

namespace xdcam_decoder {

// Output rows [first, end) from the planes of a picture, rowBytes apart from
// the destination's top; streaming stores, so the caller fences when done.
void mpeg2PackRows(const XDCAMDecoder* decoder, uint8_t* const* planes, uint8_t* destination, int32_t rowBytes,
                   int32_t first, int32_t end);

}  // namespace xdcam_decoder
