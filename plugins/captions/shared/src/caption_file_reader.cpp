#include "vorlan/captions/caption_file_reader.h"

#include "trv/glue/captions.h"
#include "trv/property_ids.h"
#include "trv/property_payloads.h"

namespace vorlan::captions {

namespace {
constexpr int32_t kSequenceModulus = 65535;
constexpr int32_t kSampleRateDenominator = 1000;
}  // namespace

CaptionFileReader::CaptionFileReader(const char* className, int32_t rateCode)
    : rateCode_(rateCode), log_(className) {}

TRVStatus CaptionFileReader::setProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  try {
    if (record->id() == kPropLogger) {
      log_.hold(record->get<trv::prop::Logger>().value);
      return kStatusOk;
    }
    return takeProperty(*record);
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

bool CaptionFileReader::takeRateCode(int32_t numerator, int32_t denominator) {
  if (numerator <= 0 || denominator <= 0) return false;
  rateCode_ = trv::cdpFrameRateCode(static_cast<float>(static_cast<double>(numerator) / denominator));
  return true;
}

bool CaptionFileReader::nominalRate(const TRVProperty& frameRate, int32_t* rate) {
  const auto record = frameRate.get<trv::prop::FrameRate>();
  if (record.numerator <= 0 || record.denominator <= 0) return false;
  const double rounded = static_cast<double>(record.numerator) / record.denominator + 0.5;
  if (rounded < 1) return false;
  *rate = static_cast<int32_t>(rounded);
  return true;
}

TRVStatus CaptionFileReader::open(const wchar_t* path) {
  if (path == nullptr) {
    log(kLogError, "open", "failed to open file: path is empty", __LINE__);
    return kStatusWrongPointer;
  }
  try {
    LineReader lines;
    if (!lines.open(path)) return kStatusReadError;
    return parse(lines);
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

TRVStatus CaptionFileReader::openText(std::string_view text) {
  try {
    LineReader lines;
    lines.openText(text);
    return parse(lines);
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

TRVStatus CaptionFileReader::read(int32_t frame, TRVSample** out, int32_t) {
  if (out == nullptr) return kStatusWrongPointer;
  *out = nullptr;
  try {
    const int64_t fileFrame = static_cast<int64_t>(frame) + frameOffset_;
    const uint16_t sequence = static_cast<uint16_t>(sequence_);
    sequence_ = sequence_ + 1 == kSequenceModulus ? 0 : sequence_ + 1;
    const trv::CdpSamplePool::Stamp stamp{kSampleRateDenominator, frame, static_cast<int32_t>(fileFrame)};
    const TRVStatus status = frameSample(fileFrame, sequence, stamp, out);
    if (status != kStatusOk) {
      log(kLogError, "read", "failed to read sample number " + std::to_string(frame) + ": out of memory", __LINE__);
    }
    return status;
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

}  // namespace vorlan::captions
