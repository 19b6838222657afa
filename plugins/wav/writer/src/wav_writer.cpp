/*
 * Writes the sound passing through a filter chain to a WAV file and hands each sample on to the
 * next filter. Layout, bext flag and logger arrive as properties; the first sample opens the
 * output with them, so a later layout does not change the file. The end of the stream then decides
 * by the run's status whether the output is closed under the target's name or abandoned, and the
 * filters behind are told the outcome.
 */
#include "wav_writer.h"

#include "trv/property_payloads.h"
#include "trv/sample.h"
#include "trv/status.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan::wavwriter {

namespace {
constexpr const char* kProcess = "TRVWavWriter::process";
}  // namespace

// After endOfStream this is a second close, which must leave a finished file as it is.
TRVWavWriter::~TRVWavWriter() {
  output_.close();
  if (logger_ != nullptr) logger_->release();
}

void TRVWavWriter::log(int32_t level, const char* function, const std::string& text, std::source_location where) {
  if (logger_ != nullptr) logger_->log(level, text.c_str(), this, function, static_cast<int32_t>(where.line()));
}

void TRVWavWriter::takeProperty(const TRVProperty& record) {
  switch (record.id()) {
    case kPropAudioTrack:
      channels_ = record.read<int32_t>(8);
      // The payload calls this field bitsPerSample, but the extract job sends bytes: 3 means
      // 24-bit sound.
      bytesPerSample_ = record.read<int32_t>(20);
      break;
    case kPropLogger:
      trv::holdReference(logger_, record.get<trv::prop::Logger>().value);
      break;
    case kPropBext:
      bext_ = record.read<uint8_t>(4) != 0;
      break;
    default:
      break;
  }
}

// No exception may leave through the plug-in interface, so whatever is thrown becomes
// kStatusOutOfMemory, whatever its cause.
TRVStatus TRVWavWriter::process(TRVSample* sample) {
  try {
    return processSample(sample);
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

TRVStatus TRVWavWriter::processSample(TRVSample* sample) {
  if (sample == nullptr) return kStatusWrongPointer;
  if (openPending_) {
    // A layout the one-frame fields cannot hold is refused before any file exists.
    if (channels_ <= 0 || bytesPerSample_ <= 0 || static_cast<int64_t>(channels_) * bytesPerSample_ > 0xFFFF) {
      log(kLogError, kProcess, "unsupported audio layout: channels " + std::to_string(channels_) +
                                   ", bytes per sample " + std::to_string(bytesPerSample_));
      return kStatusWrongData;
    }
    // The casts lose nothing: both values are positive and their product is at most 0xFFFF.
    if (!output_.open(path_, static_cast<uint16_t>(channels_), static_cast<uint16_t>(bytesPerSample_), bext_)) {
      log(kLogError, kProcess, "failed to open file " + pathToUtf8(path_.c_str()));
      return kStatusAllBits;
    }
    // Cleared only here, so after a refused layout or a failed open the next sample tries again.
    openPending_ = false;
  }
  TRVDataSample* audio = sample->getAudio();
  const void* bytes = audio != nullptr ? audio->getBuffer(0) : nullptr;
  if (bytes != nullptr) {
    const int32_t size = audio->getSize(0);
    if (size > 0 && !output_.write(bytes, static_cast<uint32_t>(size))) {
      log(kLogError, kProcess, "failed to write audio to " + pathToUtf8(path_.c_str()));
      return kStatusWriteError;
    }
  }
  // Reached also by samples without sound, while a failed write returns earlier and the next
  // filter does not see that sample.
  return next() != nullptr ? next()->process(sample) : kStatusOk;
}

TRVStatus TRVWavWriter::endOfStream(int32_t flag, int32_t status) {
  // A run that ended in failure or was stopped delivered only part of the
  // audio: that part never takes the target's name.
  if (!trv::isSuccessStatus(static_cast<TRVStatus>(status))) {
    // If no file was opened there is nothing to report as unwritten.
    if (output_.isOpen())
      log(kLogError, "TRVWavWriter::endOfStream",
          "the run ended with status " + std::to_string(status) + ", " + pathToUtf8(path_.c_str()) + " not written");
    output_.abandon();
    return passEndOfStream(flag, status);
  }
  const bool closed = output_.close();
  if (!closed) log(kLogError, "TRVWavWriter::endOfStream", "failed to finish file " + pathToUtf8(path_.c_str()));
  // The filters behind (the target's finisher, the job's sink) learn that
  // the file is not whole, not the run's success.
  const TRVStatus next = passEndOfStreamAfter(flag, status, closed ? kStatusOk : kStatusWriteError);
  // The writer's own failure outranks whatever the filters behind return.
  return closed ? next : kStatusWriteError;
}

}  // namespace vorlan::wavwriter
