// Slice-parallel decoding: ranges of a picture's slice table decoded on the
// caller's threads, either as fixed ranges or as ranges whose workers take
// over what is left of the others; each worker packs the output rows of the
// slices it decodes when the picture allows it.
#include <algorithm>

#include "row_packing.h"
#include "slice_decoder.h"
#include "xdcam_decoder/xdcam_decoder.h"

namespace xdcam_decoder {

namespace {

constexpr uint64_t span(uint32_t next, uint32_t end) { return uint64_t(next) << 32 | end; }
constexpr uint32_t nextOf(uint64_t s) { return uint32_t(s >> 32); }
constexpr uint32_t endOf(uint64_t s) { return uint32_t(s); }

// The next waiting slice of a span, from its front (its own worker) or its
// back (a helper); -1 when none is left.
int32_t claim(std::atomic<uint64_t>& at, bool fromFront) {
  uint64_t s = at.load(std::memory_order_relaxed);
  for (;;) {
    const uint32_t next = nextOf(s), end = endOf(s);
    if (next >= end) return -1;
    const uint64_t taken = fromFront ? span(next + 1, end) : span(next, end - 1);
    if (at.compare_exchange_weak(s, taken, std::memory_order_relaxed)) return int32_t(fromFront ? next : end - 1);
  }
}

// The slice, then its rows of the output when the workers pack them (1
// when they were packed).
int32_t decodeEntry(XDCAMDecoder* d, const PictureParams& params, int32_t i) {
  const SliceEntry& e = d->slices[i];
  SliceBits bits(d->context.reader.data + e.offset, e.length);
  int32_t lastRow = -1;
  if (mpeg2DecodeSlice(params, bits, &lastRow, e.end) == SliceResult::kStopped)
    d->sliceStopped.store(true, std::memory_order_relaxed);
  return mpeg2PackSliceRow(d, i, lastRow);
}

}  // namespace

void mpeg2RangeBounds(int32_t count, int32_t ranges, int32_t index, int32_t* first, int32_t* end) {
  const int32_t q = ranges > 0 ? count / ranges : 0;
  *first = index * q;
  *end = index == ranges - 1 ? count : (index + 1) * q;
}

void mpeg2DecodeSliceRange(XDCAMDecoder* d, int32_t first, int32_t end) {
  if (first < 0 || end > d->sliceCount) return;
  PictureParams params;
  mpeg2PictureParams(d, &params);
  int32_t packed = 0;
  for (int32_t i = first; i < end; ++i) packed += decodeEntry(d, params, i);
  mpeg2FenceSliceRows(d, packed);
}

void mpeg2ShareSlices(const XDCAMDecoder* d, SharedSliceRanges* ranges, int32_t count) {
  ranges->count = std::clamp(count, 1, kMaxSharedRanges);
  for (int32_t i = 0; i < ranges->count; ++i) {
    int32_t first = 0, end = 0;
    mpeg2RangeBounds(d->sliceCount, ranges->count, i, &first, &end);
    ranges->spans[i].at.store(span(uint32_t(first), uint32_t(end)), std::memory_order_relaxed);
  }
}

void mpeg2DecodeSharedRange(XDCAMDecoder* d, SharedSliceRanges* ranges, int32_t index) {
  const int32_t count = ranges->count;
  if (index < 0 || index >= count) return;
  PictureParams params;
  mpeg2PictureParams(d, &params);
  int32_t packed = 0;
  for (int32_t i; (i = claim(ranges->spans[index].at, true)) >= 0;) packed += decodeEntry(d, params, i);
  for (int32_t k = 1; k < count; ++k) {
    std::atomic<uint64_t>& other = ranges->spans[(index + k) % count].at;
    for (int32_t i; (i = claim(other, false)) >= 0;) packed += decodeEntry(d, params, i);
  }
  mpeg2FenceSliceRows(d, packed);
}

}  // namespace xdcam_decoder
