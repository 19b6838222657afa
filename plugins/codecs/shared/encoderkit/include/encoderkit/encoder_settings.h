// What every encoder filter takes from the chain's property records: the
// picture's geometry, the codec and quality, the frame rate and the logger.
#pragma once

#include <cstdint>
#include <string>

#include <trv/logger.h>
#include <trv/property.h>
#include <trv/sample.h>

namespace trv::codecs {

struct EncoderSettings {
  EncoderSettings() = default;
  EncoderSettings(const EncoderSettings&) = delete;
  EncoderSettings& operator=(const EncoderSettings&) = delete;
  ~EncoderSettings();

  // Keeps what the record carries of the fields below; false for any other record.
  bool take(const TRVProperty& record);
  // To the logger when one is held.
  void log(int32_t level, const std::string& text, const void* sender, const char* function, int32_t line) const;

  int32_t width = 0, height = 0, interlaced = 0;  // kPropFrameGeometry 4, 8, 12
  int32_t quality = 0, codec = 0, qualityFlag = 0;  // kPropCodecQuality 4, 8, 12
  bool qualityGiven = false;
  int32_t rateNumerator = 0, rateDenominator = 0;  // kPropFrameRate 4, 8
  TRVLogger* logger = nullptr;                      // kPropLogger 4, one reference
};

// The one picture of a video part: its bytes and their count, or null when
// the part has not exactly one buffer holding bytes.
const uint8_t* onePicture(TRVDataSample* video, int32_t* size);

}  // namespace trv::codecs
