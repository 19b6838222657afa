#include "trv/glue/field_order.h"

#include <algorithm>

#include "trv/glue/source_range.h"
#include "trv/identifiers.h"
#include "trv/sample.h"
#include "vorlan/bitstream/dnx_header.h"
#include "vorlan/bitstream/mpeg2_picture_analysis.h"

namespace trv {
namespace {

// Headers come before the first slice, well within this.
constexpr uint32_t kHeadBytes = 4096;

bool readsFieldOrder(int32_t codec) {
  return codec == kCodecProRes || codec == kCodecXdcam || codec == kCodecImx || codec == kCodecDnxhd ||
         codec == kCodecDnxhr;
}

// Frame size, "icpf", then the frame header: its byte 12 holds the
// interlace mode in bits 3-2 (1 top field first, 2 bottom field first).
FieldOrder proResOrder(const uint8_t* frame, size_t size) {
  if (size < 21 || frame[4] != 'i' || frame[5] != 'c' || frame[6] != 'p' || frame[7] != 'f') return FieldOrder::kUnknown;
  switch ((frame[20] >> 2) & 3) {
    case 1: return FieldOrder::kTopFirst;
    case 2: return FieldOrder::kBottomFirst;
    default: return FieldOrder::kUnknown;
  }
}

// The field the first of the frame's two field headers codes.
FieldOrder dnxOrder(const uint8_t* frame, size_t size) {
  const uint32_t length = static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX));
  switch (vorlan::bitstream::dnxFirstField(frame, length)) {
    case 0: return FieldOrder::kTopFirst;
    case 1: return FieldOrder::kBottomFirst;
    default: return FieldOrder::kUnknown;
  }
}

FieldOrder mpeg2Order(const uint8_t* frame, size_t size) {
  using vorlan::bitstream::Mpeg2FieldOrder;
  const uint32_t length = static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX));
  switch (vorlan::bitstream::mpeg2FirstFieldOrder(frame, length)) {
    case Mpeg2FieldOrder::kTopFirst: return FieldOrder::kTopFirst;
    case Mpeg2FieldOrder::kBottomFirst: return FieldOrder::kBottomFirst;
    default: return FieldOrder::kUnknown;
  }
}

}  // namespace

FieldOrder codedFieldOrder(int32_t codec, TRVDataSample* picture) {
  if (picture == nullptr || !readsFieldOrder(codec) || picture->getSize(0) <= 0) return FieldOrder::kUnknown;
  uint8_t head[kHeadBytes];
  const uint32_t n = std::min(static_cast<uint32_t>(picture->getSize(0)), kHeadBytes);
  return peekBytes(picture, 0, head, n) ? codedFieldOrder(codec, head, n) : FieldOrder::kUnknown;
}

FieldOrder codedFieldOrder(int32_t codec, const uint8_t* frame, size_t size) {
  if (frame == nullptr) return FieldOrder::kUnknown;
  switch (codec) {
    case kCodecProRes: return proResOrder(frame, size);
    case kCodecXdcam:
    case kCodecImx: return mpeg2Order(frame, size);
    case kCodecDnxhd:
    case kCodecDnxhr: return dnxOrder(frame, size);
    default: return FieldOrder::kUnknown;
  }
}

FieldOrder interlaceCodeOrder(int32_t interlaceCode) {
  if (interlaceCode == 0) return FieldOrder::kUnknown;
  return interlaceCode == 6 || interlaceCode == 9 ? FieldOrder::kBottomFirst : FieldOrder::kTopFirst;
}

int32_t sourceInterlaceCode(int32_t interlaced, int32_t fieldDominance) {
  if (interlaced == 0) return 0;
  switch (fieldDominance) {
    case 1: case 6: case 9: case 14: return fieldDominance;
    default: return 1;
  }
}

}  // namespace trv
