#include "vorlan/captions/caption_file_writer.h"

#include <algorithm>
#include <cstring>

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
  char text[kMaxTimecodeText];
  return std::string(text, writeTimecode(text, frames));
}

namespace {

// The time code of the frame after t's.
void advanceTimecode(trv::TimeFields& t, int32_t rate, bool drop) {
  if (++t.frames < rate) return;
  t.frames = 0;
  if (++t.seconds < 60) return;
  t.seconds = 0;
  if (++t.minutes == 60) {
    t.minutes = 0;
    ++t.hours;
  }
  // A drop-frame minute that is no tenth starts after its dropped numbers.
  if (t.minutes % 10 != 0) t.frames = trv::droppedFramesPerMinute(rate, drop);
}

}  // namespace

char* CaptionFileWriter::writeTimecode(char* out, int32_t frames) const {
  const int32_t rate = nominalRate();
  // Consecutive frames, as a chain gives them, count on from the last one.
  if (clock_.frames >= 0 && frames == clock_.frames + 1 && rate == clock_.rate && drop_ == clock_.drop) {
    advanceTimecode(clock_.fields, rate, drop_);
  } else {
    clock_.fields = trv::framesToTimecode(frames, rate, drop_);
  }
  clock_ = {frames, rate, drop_, clock_.fields};
  const trv::TimeFields& t = clock_.fields;
  if (t.hours > 99) {
    const std::string text = trv::timecodeText(t);
    const size_t n = std::min(text.size(), static_cast<size_t>(kMaxTimecodeText));
    std::memcpy(out, text.data(), n);
    return out + n;
  }
  // Written by hand: one line per caption frame makes this a hot path.
  const int32_t fields[] = {t.hours, t.minutes, t.seconds, t.frames};
  for (int i = 0; i < 4; ++i) {
    out[3 * i] = static_cast<char>('0' + fields[i] / 10 % 10);
    out[3 * i + 1] = static_cast<char>('0' + fields[i] % 10);
    if (i < 3) out[3 * i + 2] = i == 2 && drop_ ? ';' : ':';
  }
  return out + 11;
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
