// The output picture packed into the caller's target by the slice workers.
#include "row_packing.h"

#include <emmintrin.h>

#include <algorithm>

#include "packing.h"

namespace xdcam_decoder {

namespace {

constexpr int32_t kRowLines = 16;
// Above this height slice start codes carry a vertical extension.
constexpr int32_t kMaxUnextendedHeight = 2800;

// Entry i is the slice of macroblock row i, and each row has one.
bool oneSlicePerRow(const XDCAMDecoder* d) {
  // With the vertical extension the last byte of the start code no longer gives the row by itself,
  // so such heights are turned down.
  if (d->verticalSize > kMaxUnextendedHeight || d->sliceCount != d->context.mbHeight) return false;
  const uint8_t* data = d->context.reader.data;
  // The fourth byte of a start code is the row counted from 1: entry 0 must read 1, entry 1 must
  // read 2. A row split over two slices fails here.
  for (int32_t i = 0; i < d->sliceCount; ++i)
    if (data[d->slices[i].offset + 3] != uint32_t(i + 1)) return false;
  return true;
}

}  // namespace

void mpeg2SetOutputTarget(XDCAMDecoder* d, uint8_t* destination, int32_t rowBytes) {
  if (d == nullptr) return;
  d->packing.destination = destination;
  d->packing.rowBytes = destination != nullptr ? rowBytes : 0;
  d->packing.done = false;
}

void mpeg2PlanRowPacking(XDCAMDecoder* d, uint8_t* const* released) {
  RowPacking& p = d->packing;
  p.done = false;
  p.slicesPacked.store(0, std::memory_order_relaxed);
  p.strayed.store(false, std::memory_order_relaxed);
  const bool packs = p.destination != nullptr && released != nullptr && d->context.header.picture_structure == 3 &&
                     oneSlicePerRow(d);
  for (int i = 0; i < 3; ++i) p.planes[i] = packs ? released[i] : nullptr;
}

int32_t mpeg2PackSliceRow(XDCAMDecoder* d, int32_t entry, int32_t lastRow) {
  RowPacking& p = d->packing;
  if (p.planes[0] == nullptr) return 0;
  // A slice that ran into a later row may have changed lines another worker had already packed, so
  // one is enough to reject the picture.
  if (lastRow > entry) p.strayed.store(true, std::memory_order_relaxed);
  const int32_t first = entry * kRowLines;
  // The last row is cut at the picture height: with 1080 lines, entry 67 packs rows 1072 to 1079.
  mpeg2PackRows(d, p.planes, p.destination, p.rowBytes, first, std::min(first + kRowLines, d->verticalSize));
  return 1;
}

void mpeg2FenceSliceRows(XDCAMDecoder* d, int32_t packed) {
  if (d->packing.planes[0] == nullptr) return;
  // Streaming stores are weakly ordered, so the thread that made them fences before its count
  // reports the rows.
  _mm_sfence();
  if (packed > 0) d->packing.slicesPacked.fetch_add(packed, std::memory_order_relaxed);
}

void mpeg2FinishRowPacking(XDCAMDecoder* d) {
  RowPacking& p = d->packing;
  p.done = p.planes[0] != nullptr && p.slicesPacked.load(std::memory_order_relaxed) == d->sliceCount &&
           !p.strayed.load(std::memory_order_relaxed);
  // Null planes switch packing off until the next plan.
  for (auto& plane : p.planes) plane = nullptr;
}

void mpeg2ForgetPackedOutput(XDCAMDecoder* d) { d->packing.done = false; }

}  // namespace xdcam_decoder
