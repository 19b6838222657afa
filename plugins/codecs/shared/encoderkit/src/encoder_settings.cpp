#include "encoderkit/encoder_settings.h"

#include <trv/base.h>
#include <trv/glue/ref_counted.h>
#include <trv/property_ids.h>

namespace trv::codecs {

EncoderSettings::~EncoderSettings() { safeRelease(&logger); }

bool EncoderSettings::take(const TRVProperty& record) {
  switch (record.id()) {
    case kPropFrameGeometry:
      width = record.read<int32_t>(4);
      height = record.read<int32_t>(8);
      interlaced = record.read<int32_t>(12);
      return true;
    case kPropCodecQuality:
      quality = record.read<int32_t>(4);
      codec = record.read<int32_t>(8);
      qualityFlag = record.read<int32_t>(12);
      qualityGiven = true;
      return true;
    case kPropFrameRate:
      rateNumerator = record.read<int32_t>(4);
      rateDenominator = record.read<int32_t>(8);
      return true;
    case kPropLogger:
      holdReference(logger, record.read<TRVLogger*>(4));
      return true;
    default:
      return false;
  }
}

void EncoderSettings::log(int32_t level, const std::string& text, const void* sender, const char* function,
                          int32_t line) const {
  if (logger != nullptr) logger->log(level, text.c_str(), sender, function, line);
}

const uint8_t* onePicture(TRVDataSample* video, int32_t* size) {
  const auto* picture = video->getBufferCount() == 1 ? static_cast<const uint8_t*>(video->getBuffer(0)) : nullptr;
  *size = picture != nullptr ? video->getSize(0) : 0;
  return *size > 0 ? picture : nullptr;
}

}  // namespace trv::codecs
