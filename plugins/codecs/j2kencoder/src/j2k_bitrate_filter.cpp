/*
 * Shortens the video buffer of each passing sample to its last end marker, unless constant bit
 * rate was requested, and forwards the same sample.
 */
#include "j2k_bitrate_filter.h"

#include <trv/property.h>
#include <trv/sample.h>

namespace trv::codecs {

size_t lastEndOfCodestream(const uint8_t* data, size_t size) {
  // Searching backwards finds the end of the second codestream when a frame holds two fields. For
  // FF D9 00 00 the result is 2.
  for (size_t i = size; i >= 2; --i)
    if (data[i - 2] == 0xFF && data[i - 1] == 0xD9) return i;
  return size;
}

void J2KBitrateFilter::takeProperty(const TRVProperty& record) {
  if (record.id() == kPropCodecQuality) constantBitRate_ = record.read<int32_t>(12) != 0;
}

TRVStatus J2KBitrateFilter::process(TRVSample* sample) {
  TRVDataSample* video = sample != nullptr ? sample->getVideo() : nullptr;
  if (video != nullptr && !constantBitRate_) {
    const auto* data = static_cast<const uint8_t*>(video->getBuffer(0));
    const int32_t size = video->getSize(0);
    if (data != nullptr && size > 0) {
      const int32_t used = int32_t(lastEndOfCodestream(data, size_t(size)));
      if (used != size) video->setSizes(&used, 1);
    }
  }
  return next() != nullptr ? next()->process(sample) : kStatusOk;
}

}  // namespace trv::codecs
