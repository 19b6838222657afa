#include "mcc_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "trv/file_info.h"
#include "trv/glue/captions.h"
#include "trv/glue/sample.h"
#include "trv/property_ids.h"
#include "trv/property_payloads.h"

namespace vorlan::mccreader {

TRVStatus MccReader::parse(captions::LineReader& lines) {
  auto file = std::make_unique<MccFile>();
  const bool parsed = file->parse(lines, [this](const std::string& text) { log(kLogWarning, "open", text, __LINE__); });
  file_ = std::move(file);
  return parsed ? kStatusOk : kStatusReadError;
}

TRVStatus MccReader::getProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  if (record->id() != kPropTimecode) return kStatusUnsupportedProperty;
  record->write<int32_t>(offsetof(trv::prop::Timecode, timecodeRate), static_cast<int32_t>(file_->fileRate()));
  record->write<int32_t>(offsetof(trv::prop::Timecode, startFrames),
                         static_cast<int32_t>(std::clamp<int64_t>(file_->startFrame(), INT32_MIN, INT32_MAX)));
  return kStatusOk;
}

TRVStatus MccReader::takeProperty(const TRVProperty& record) {
  switch (record.id()) {
    case kPropFileInfo: {
      TRVFileInfo* info = record.get<trv::prop::FileInfo>().value;
      if (info == nullptr) return kStatusWrongPointer;
      const int32_t timebase = info->getTimebase();
      if (timebase <= 0 || !file_->setConversionRate(static_cast<uint32_t>(timebase))) return kStatusNotEnoughSpace;
      takeRateCode(info->getRateNumerator(), info->getRateDenominator());
      frameOffset_ = info->getTimecode();
      return kStatusOk;
    }
    case kPropTimecode:
      file_->setStartFrame(record.get<trv::prop::Timecode>().startFrames);
      return kStatusOk;
    case kPropFrameRate: {
      int32_t rate = 0;
      if (!nominalRate(record, &rate) || !file_->setConversionRate(static_cast<uint32_t>(rate))) {
        return kStatusNotEnoughSpace;
      }
      const auto frameRate = record.get<trv::prop::FrameRate>();
      takeRateCode(frameRate.numerator, frameRate.denominator);
      return kStatusOk;
    }
    default:
      return kStatusOk;
  }
}

TRVStatus MccReader::frameSample(int64_t frame, uint16_t sequence, const trv::CdpSamplePool::Stamp& stamp,
                                 TRVSample** out) {
  const std::basic_string_view<uint8_t> packet = file_->packetAt(frame);
  if (packet.empty()) return samples_.captionSample(out, rateCode_, sequence, nullptr, stamp);
  return samples_.packetSample(out, packet.data(), static_cast<int32_t>(packet.size()), stamp);
}

}  // namespace vorlan::mccreader
