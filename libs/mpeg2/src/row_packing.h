#pragma once
// Packing of the output picture by the slice workers, one macroblock row per
// slice: planned before a frame picture's slice callback, done as each slice
// is decoded, and accepted once the callback has returned.
#include <cstdint>

#include "xdcam_decoder/xdcam_decoder.h"

namespace xdcam_decoder {

// Before the callback, with the slice table listed: `released` are the planes
// of the picture this frame call hands to output (null: none). The workers
// pack them when there is a target and every macroblock row of the frame
// picture is one slice, in order, so that a row is final once its slice is.
void mpeg2PlanRowPacking(XDCAMDecoder* decoder, uint8_t* const* released);
// On the worker, right after slice table entry `entry` was decoded;
// lastRow is the row of the last macroblock it wrote. Returns 1 when it
// packed the row, 0 when the picture is not packed by the workers.
int32_t mpeg2PackSliceRow(XDCAMDecoder* decoder, int32_t entry, int32_t lastRow);
// On the worker, once it is through with its slices: `packed` is the sum
// of what mpeg2PackSliceRow returned to it (one count per worker, not per
// slice, so that the workers do not contend for the counter's line).
void mpeg2FenceSliceRows(XDCAMDecoder* decoder, int32_t packed);
// After the callback: the target holds the output when every slice was
// packed and none wrote outside its row.
void mpeg2FinishRowPacking(XDCAMDecoder* decoder);
// Forgets that the target holds the output (target and row bytes stay).
void mpeg2ForgetPackedOutput(XDCAMDecoder* decoder);

}  // namespace xdcam_decoder
