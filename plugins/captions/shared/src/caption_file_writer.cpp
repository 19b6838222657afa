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
  // Drop-frame numbering exists at 29.97 and 59.94 only: a drop flag at
  // any other rate would skip frame numbers that the source's time code
  // has, and stamp every caption after the first minute late.
  const int32_t rate = nominalRate();
  drop_ = info->getDropFlag() != 0 && (rate == 30 || rate == 60);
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
  if (rateNumerator_ != nominal_.numerator || rateDenominator_ != nominal_.denominator) {
    nominal_ = {rateNumerator_, rateDenominator_,
                static_cast<int32_t>(static_cast<double>(rateNumerator_) / rateDenominator_ + 0.5)};
  }
  return nominal_.rate;
}

std::string CaptionFileWriter::timecodeText(int32_t frames) const {
  char text[kMaxTimecodeText];
  return std::string(text, writeTimecode(text, frames));
}

namespace {

// The time code step frames after t's.
void advanceTimecode(trv::TimeFields& t, int32_t step, int32_t rate, bool drop) {
  t.frames += step;
  // A second at a time: a minute that is no tenth of a drop-frame count
  // starts after its dropped numbers.
  while (t.frames >= rate) {
    t.frames -= rate;
    if (++t.seconds < 60) continue;
    t.seconds = 0;
    if (++t.minutes == 60) {
      t.minutes = 0;
      // A caption file's clock is a day long: the hour after 23 is 00.
      if (++t.hours == 24) t.hours = 0;
    }
    if (t.minutes % 10 != 0) t.frames += trv::droppedFramesPerMinute(rate, drop);
  }
}

// Counting on from the last time code is cheaper than the divisions of a
// whole count for a frame at most this many seconds later.
constexpr int64_t kCountOnSeconds = 30;

}  // namespace

void CaptionFileWriter::Clock::writeText() {
  const trv::TimeFields& t = fields;
  if (t.hours > 99) {
    const std::string long_ = trv::timecodeText(t);
    size = static_cast<uint8_t>(std::min(long_.size(), static_cast<size_t>(kMaxTimecodeText)));
    std::memcpy(text, long_.data(), size);
    return;
  }
  const int32_t values[] = {t.hours, t.minutes, t.seconds, t.frames};
  for (int i = 0; i < 4; ++i) {
    text[3 * i] = static_cast<char>('0' + values[i] / 10 % 10);
    text[3 * i + 1] = static_cast<char>('0' + values[i] % 10);
    if (i < 3) text[3 * i + 2] = i == 2 && drop ? ';' : ':';
  }
  size = 11;
}

char* CaptionFileWriter::writeTimecode(char* out, int32_t frames) const {
  const int32_t rate = nominalRate();
  // A count before 0 is the day before's: -1 is the last frame of 23:59:59.
  if (frames < 0 && rate > 0) {
    const int64_t day = trv::framesPerDay(rate, drop_);
    frames = static_cast<int32_t>((static_cast<int64_t>(frames) % day + day) % day);
  }
  // Later frames, as a chain gives them (the next one, or the start of
  // the next caption), count on from the last one; within a second only the
  // frame digits of the next one change.
  if (clock_.frames >= 0 && frames > clock_.frames && rate > 0 && rate == clock_.rate && drop_ == clock_.drop &&
      static_cast<int64_t>(frames) - clock_.frames <= kCountOnSeconds * rate) {
    const auto step = static_cast<int32_t>(frames - clock_.frames);
    clock_.frames = frames;
    trv::TimeFields& t = clock_.fields;
    if (step == 1 && t.frames + 1 < rate && t.frames < 99 && clock_.size == 11) {
      ++t.frames;
      // The frames field ends the text. The last text goes out first and
      // its two digits after it: a wide copy of bytes just stored waits
      // for them.
      std::memcpy(out, clock_.text, kMaxTimecodeText);
      const char tens = static_cast<char>('0' + t.frames / 10), units = static_cast<char>('0' + t.frames % 10);
      out[9] = clock_.text[9] = tens;
      out[10] = clock_.text[10] = units;
      return out + 11;
    }
    advanceTimecode(t, step, rate, drop_);
    clock_.writeText();
  } else {
    clock_.frames = frames;
    clock_.rate = rate;
    clock_.drop = drop_;
    clock_.fields = trv::framesToTimecode(frames, rate, drop_);
    // Time codes run from 00:00:00:00 to the last frame of 23:59:59; a
    // running count past a day starts at midnight again.
    clock_.fields.hours %= 24;
    clock_.writeText();
  }
  // Callers give kMaxTimecodeText characters of room: one fixed copy.
  std::memcpy(out, clock_.text, kMaxTimecodeText);
  return out + clock_.size;
}

bool CaptionFileWriter::openFile() {
  if (target_.open(path_) && startFile()) return true;
  target_.discard();
  log(kLogError, "process", "failed to open file " + pathToUtf8(path_.c_str()), __LINE__);
  return false;
}

TRVStatus CaptionFileWriter::writeFailed() const {
  log(kLogError, "process", "failed to write to " + pathToUtf8(path_.c_str()), __LINE__);
  return kStatusWriteError;
}

TRVStatus CaptionFileWriter::process(TRVSample* sample) {
  try {
    if (!target_.isOpen() && !openFile()) return kStatusWriteError;
    if (sample != nullptr && !writeSample(sample)) return writeFailed();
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
  // The filters behind (the job's sink) learn that the file is not there,
  // not the run's success.
  const TRVStatus next = passEndOfStreamAfter(flag, status, written ? kStatusOk : kStatusWriteError);
  return written ? next : kStatusWriteError;
}

}  // namespace vorlan::captions
