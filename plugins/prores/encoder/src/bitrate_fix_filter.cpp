#include "bitrate_fix_filter.h"

#include <algorithm>
#include <cstring>

#include <trv/glue/sample.h>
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

// A frame whose size field does not fit the sample, or (constant mode) the
// frame size, is refused rather than cut: a cut frame would not decode.
TRVStatus BitrateFixFilter::processChecked(TRVSample* sample) {
  TRVDataSample* video = sample != nullptr ? sample->getVideo() : nullptr;
  if (video == nullptr) return next() != nullptr ? next()->process(sample) : kStatusWrongPointer;
  const uint8_t* frame = video->getBufferCount() == 1 ? static_cast<const uint8_t*>(video->getBuffer(0)) : nullptr;
  const int32_t size = frame != nullptr ? video->getSize(0) : 0;
  if (frame == nullptr || size <= 0) return kStatusWrongData;
  const int32_t frameSize = this->frameSize();
  if (sample->getType() != 0) return kStatusOk;
  const uint32_t own = size >= 4 ? sizeField(frame) : 0;
  if (own == 0 || own > uint32_t(size)) return kStatusWrongData;

  if (settings_.constantSize == 0) {
    const int32_t used = int32_t(own);
    video->setSizes(&used, 1);
    return next() != nullptr ? next()->process(sample) : kStatusOk;
  }
  if (size == frameSize) return next() != nullptr ? next()->process(sample) : kStatusOk;
  if (frameSize <= 0 || own > uint32_t(frameSize)) return kStatusWrongData;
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
  const size_t kept = size_t(std::min(frameSize, size));
  std::memcpy(out, frame, kept);
  std::memset(out + kept, 0, size_t(frameSize) - kept);
  const TRVStatus status = passOn(sample, fixed);
  fixed->release();
  return status;
}

}  // namespace trvpr
