#include "bitrate_fix_filter.h"

#include <algorithm>
#include <cstring>

#include <trv/glue/sample.h>
#include <trv/glue/source_range.h>
#include <trv/sample.h>

namespace trvpr {

namespace {

uint32_t sizeField(const uint8_t* frame) {
  return uint32_t(frame[0]) << 24 | uint32_t(frame[1]) << 16 | uint32_t(frame[2]) << 8 | frame[3];
}

}  // namespace

TRVStatus BitrateFixFilter::process(TRVSample* sample) {
  try {
    return processChecked(sample);
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

// Constant mode: a frame of the frame size goes on as it is, a shorter one
// is padded with zeros; a longer one cannot be cut (its slices would be
// lost), so it ends the stream with an error. Only variable mode reads the
// frame's own size field, and refuses one that does not fit the sample; it
// looks at those four bytes alone, so a picture still a range of its source
// file stays one.
TRVStatus BitrateFixFilter::processChecked(TRVSample* sample) {
  TRVDataSample* video = sample != nullptr ? sample->getVideo() : nullptr;
  if (video == nullptr) return next() != nullptr ? next()->process(sample) : kStatusWrongPointer;
  const int32_t size = video->getBufferCount() == 1 ? video->getSize(0) : 0;
  uint8_t field[4] = {};
  if (size <= 0 || (size >= 4 && !trv::peekBytes(video, 0, field, 4, &sources_))) return kStatusWrongData;
  // The first frame tells the stages behind the bit rate and the compressor name.
  const int32_t frameSize = this->frameSize();
  if (sample->getType() != 0) return kStatusOk;
  if (settings_.constantSize == 0) {
    const uint32_t own = size >= 4 ? sizeField(field) : 0;
    if (own == 0 || own > uint32_t(size)) return kStatusWrongData;
    const int32_t used = int32_t(own);
    if (used != size) video->setSizes(&used, 1);
    return next() != nullptr ? next()->process(sample) : kStatusOk;
  }
  const auto* frame = static_cast<const uint8_t*>(video->getBuffer(0));
  if (frame == nullptr) return kStatusWrongData;
  if (size == frameSize) return next() != nullptr ? next()->process(sample) : kStatusOk;
  if (frameSize <= 0 || size > frameSize) {
    log("frame " + std::to_string(sample->getFrameNumber()) + " of " + std::to_string(size) +
        " bytes is larger than the constant frame size of " + std::to_string(frameSize) + " bytes");
    return fail(kStatusWrongData);
  }
  const uint32_t sizes[1] = {uint32_t(frameSize)};
  const uint32_t strides[1] = {1};
  TRVDataSample* fixed = nullptr;
  if (trv::createDataSample(&fixed, nullptr, sizes, strides, 1, nullptr, nullptr) != kStatusOk || fixed == nullptr)
    return kStatusOutOfMemory;
  auto* out = static_cast<uint8_t*>(fixed->getBuffer(0));
  if (out == nullptr) {
    fixed->release();
    return kStatusOutOfMemory;
  }
  std::memcpy(out, frame, size_t(size));
  std::memset(out + size, 0, size_t(frameSize - size));
  const TRVStatus status = passOn(sample, fixed);
  fixed->release();
  return status;
}

}  // namespace trvpr
