#include "scc_reader.h"

#include <limits>

#include "trv/file_info.h"
#include "trv/glue/captions.h"
#include "trv/property_ids.h"
#include "trv/property_payloads.h"

namespace vorlan::sccreader {

namespace {

int32_t clampToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

TRVStatus SccReader::parse(captions::LineReader& lines) {
  auto file = std::make_unique<SccFile>();
  if (!file->parse(lines, [this](const std::string& text) { log(kLogWarning, "open", text, __LINE__); })) {
    file_ = std::move(file);
    return kStatusReadError;
  }
  file_ = std::move(file);
  frameOffset_ = clampToInt32(file_->startFrame());
  return kStatusOk;
}

TRVStatus SccReader::setRate(int32_t rate) {
  if (rate <= 0) {
    log(kLogWarning, "setProperty", "refused the frame rate " + std::to_string(rate), __LINE__);
    return kStatusNotEnoughSpace;
  }
  const bool refused = rate < file_->detectedRate() || file_->invalid();
  file_->buildTable(rate);
  return refused ? kStatusNotEnoughSpace : kStatusOk;
}

TRVStatus SccReader::getProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  if (record->id() != kPropTimecode) return kStatusUnsupportedProperty;
  record->write<int32_t>(offsetof(trv::prop::Timecode, startFrames), clampToInt32(file_->startFrame()));
  record->write<int32_t>(offsetof(trv::prop::Timecode, timecodeRate), file_->detectedRate());
  return file_->invalid() ? kStatusWrongData : kStatusOk;
}

TRVStatus SccReader::takeProperty(const TRVProperty& record) {
  switch (record.id()) {
    case kPropTimebase:
      return setRate(record.value32());
    case kPropFileInfo: {
      TRVFileInfo* info = record.get<trv::prop::FileInfo>().value;
      if (info == nullptr) return kStatusWrongPointer;
      const TRVStatus status = setRate(info->getTimebase());
      takeRateCode(info->getRateNumerator(), info->getRateDenominator());
      frameOffset_ = info->getTimecode();
      return status;
    }
    case kPropTimecode:
      file_->setStartFrame(record.get<trv::prop::Timecode>().startFrames);
      return kStatusOk;
    case kPropFrameRate: {
      int32_t rate = 0;
      if (!nominalRate(record, &rate)) return setRate(0);
      const TRVStatus status = setRate(rate);
      const auto frameRate = record.get<trv::prop::FrameRate>();
      takeRateCode(frameRate.numerator, frameRate.denominator);
      frameOffset_ = clampToInt32(file_->startFrame());
      return status;
    }
    default:
      return kStatusOk;
  }
}

TRVStatus SccReader::frameSample(int64_t frame, uint16_t sequence, const trv::CdpSamplePool::Stamp& stamp,
                                 TRVSample** out) {
  const uint16_t pair = file_->pairAt(frame);
  const uint8_t bytes[4] = {static_cast<uint8_t>(pair >> 8), static_cast<uint8_t>(pair & 0xFF), 0x80, 0x80};
  return samples_.captionSample(out, rateCode_, sequence, bytes, stamp);
}

}  // namespace vorlan::sccreader
