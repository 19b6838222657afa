#include "vorlan/captions/caption_file_writer.h"

#include "trv/file_info.h"
#include "trv/glue/timecode.h"
#include "trv/property_ids.h"
#include "trv/property_payloads.h"
#include "trv/sample.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan::captions {

CaptionFileWriter::CaptionFileWriter(const char* className, int32_t writerKind)
    : ChainFilter({.missingRecord = kStatusOk, .setPropertyAnswersNext = true, .appendAnswersNext = false}),
      writerKind_(writerKind),
      log_(className) {}

bool CaptionFileWriter::takeRecord(const TRVProperty& record) {
  if (record.id() == kPropLogger) {
    log_.hold(record.get<trv::prop::Logger>().value);
    return true;
  }
  if (record.id() != kPropFileInfo) return true;
  TRVFileInfo* info = record.get<trv::prop::FileInfo>().value;
  if (info == nullptr) return false;
  const int32_t numerator = info->getRateNumerator(), denominator = info->getRateDenominator();
  if (numerator <= 0 || denominator <= 0 || static_cast<double>(numerator) / denominator < 0.5) {
    log(kLogError, "setProperty", "refused the frame rate " + std::to_string(numerator) + "/" + std::to_string(denominator), __LINE__);
    return false;
  }
  rateNumerator_ = numerator;
  rateDenominator_ = denominator;
  drop_ = info->getDropFlag() != 0;
  return true;
}

TRVStatus CaptionFileWriter::setProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusOk;
  bool taken = false;
  try {
    taken = takeRecord(*record);
  } catch (...) {
    taken = false;
  }
  if (!taken) return kStatusNotEnoughPaddings;
  return ChainFilter::setProperty(record);
}

TRVStatus CaptionFileWriter::getProperty(TRVProperty* record) {
  if (record != nullptr && record->id() == kPropWriterKind) record->write<int64_t>(4, writerKind_);
  return kStatusOk;
}

int32_t CaptionFileWriter::nominalRate() const {
  return static_cast<int32_t>(static_cast<double>(rateNumerator_) / rateDenominator_ + 0.5);
}

std::string CaptionFileWriter::timecodeText(int32_t frames) const {
  const trv::TimeFields t = trv::framesToTimecode(frames, nominalRate(), drop_);
  if (t.hours > 99) return trv::timecodeText(t);
  // Written by hand: one line per caption frame makes this a hot path.
  std::string text = "00:00:00:00";
  const int32_t fields[] = {t.hours, t.minutes, t.seconds, t.frames};
  for (int i = 0; i < 4; ++i) {
    text[3 * i] = static_cast<char>('0' + fields[i] / 10 % 10);
    text[3 * i + 1] = static_cast<char>('0' + fields[i] % 10);
  }
  if (drop_) text[8] = ';';
  return text;
}

TRVStatus CaptionFileWriter::process(TRVSample* sample) {
  try {
    if (!target_.isOpen()) {
      if (!target_.open(path_) || !startFile()) {
        target_.discard();
        log(kLogError, "process", "failed to open file " + pathToUtf8(path_.c_str()), __LINE__);
        return kStatusWriteError;
      }
    }
    if (sample != nullptr && !writeSample(sample)) {
      log(kLogError, "process", "failed to write to " + pathToUtf8(path_.c_str()), __LINE__);
      return kStatusWriteError;
    }
  } catch (...) {
    return kStatusOutOfMemory;
  }
  return next() != nullptr ? next()->process(sample) : kStatusOk;
}

TRVStatus CaptionFileWriter::endOfStream(int32_t flag, int32_t status) {
  bool written = true;
  try {
    if (target_.isOpen()) {
      if (status != kStatusOk) {
        // A stopped or failed run leaves nothing under the target's name.
        target_.discard();
      } else {
        written = finishFile() && target_.commit();
        if (!written) target_.discard();
      }
    }
  } catch (...) {
    target_.discard();
    written = false;
  }
  if (!written) log(kLogError, "endOfStream", "failed to write " + pathToUtf8(path_.c_str()), __LINE__);
  const TRVStatus next = passEndOfStream(flag, status);
  return written ? next : kStatusWriteError;
}

}  // namespace vorlan::captions
