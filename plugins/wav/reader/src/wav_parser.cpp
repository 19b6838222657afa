/*
 * Turns one channel of a WAV file into audio samples cut to video frames, written into one channel
 * of the target's interleaved layout with silence elsewhere. The properties supply the target,
 * frame rate, channels and start frame; the first read opens the file again and fixes the offset
 * between target frames and WAV frames. The rate must be set after open(), because the frame count
 * is computed from the file open at that moment. From the first delivered frame on, nextSample_
 * carries the position, so frames have to be read in order.
 */
#include "wav_parser.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "trv/file_info.h"
#include "trv/glue/audio.h"
#include "trv/glue/sample.h"
#include "trv/glue/timecode.h"
#include "trv/property_payloads.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan::wavreader {

namespace {
constexpr const char* kOpen = "TRVWAVParser::open";
constexpr const char* kRead = "TRVWAVParser::read";
// Tested against the read mask: a mask of 3 passes, a mask of 1 does not ask for audio.
constexpr int32_t kAudioBit = 2;

}  // namespace

TRVWAVParser::~TRVWAVParser() {
  if (logger_ != nullptr) logger_->release();
  if (target_ != nullptr) target_->release();
}

void TRVWAVParser::log(int32_t level, const char* function, const std::string& text, std::source_location where) {
  if (logger_ != nullptr) logger_->log(level, text.c_str(), this, function, static_cast<int32_t>(where.line()));
}

// Ids not handled here, and a null record, are answered with success, so a caller may pass
// properties this reader has no use for.
TRVStatus TRVWAVParser::setProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusOk;
  namespace p = trv::prop;
  switch (record->id()) {
    case kPropInsertPosition:
      startFrame_ = record->value32();
      break;
    case kPropFileInfo:
      trv::holdReference(target_, record->get<p::FileInfo>().value);
      break;
    case kPropFrameRate: {
      const auto rate = record->get<p::FrameRate>();
      rateNumerator_ = rate.numerator;
      rateDenominator_ = rate.denominator;
      // The sample count is unsigned, so it is capped at INT64_MAX before the cast to keep it from
      // turning negative.
      frameCount_ = trv::framesFilledBySamples(static_cast<int64_t>(std::min<uint64_t>(parser_.sampleFrameCount(), INT64_MAX)),
                                                rate.numerator, rate.denominator);
      break;
    }
    case kPropFirstChannel:
      targetChannel_ = record->value32();
      break;
    case kPropGopInfo: {
      auto gop = record->get<p::GopInfo>();
      // Each frame is reported as its own key frame, since audio can be read from any frame. This
      // case answers through the caller's record instead of storing anything.
      gop.decodeStart = gop.keyFrame = gop.nextKeyFrame = gop.frame;
      record->put(gop);
      break;
    }
    case kPropAudioChannels:
      // The value is a zero-based channel index, not a count: readFrame() refuses it once it
      // reaches wavChannels_.
      sourceChannel_ = record->value32();
      break;
    case kPropLogger:
      trv::holdReference(logger_, record->get<p::Logger>().value);
      break;
    default:
      break;
  }
  return kStatusOk;
}

TRVStatus TRVWAVParser::open(const wchar_t* path) {
  if (path == nullptr || !parser_.open(path)) {
    log(kLogError, kOpen, "failed to open file " + (path ? pathToUtf8(path) : std::string()));
    return kStatusUnsupportedFile;
  }

  // Kept because firstRead() opens the file again from this path.
  path_ = path;
  wavChannels_ = parser_.channels();
  wavBytes_ = parser_.bytesPerSample();
  return kStatusOk;
}

TRVStatus TRVWAVParser::seek(uint32_t* frame) {
  if (frame == nullptr) {
    log(kLogError, "TRVWAVParser::seek", "wrong pointer of frame number");
    return kStatusWrongPointer;
  }
  return kStatusOk;
}

// Runs from readFrame() once the target is known to be set, as the offset needs its timecode.
TRVStatus TRVWAVParser::firstRead() {
  log(kLogInfo, kRead, "wav open path: " + pathToUtf8(path_.c_str()));
  if (!parser_.open(path_.c_str())) {
    log(kLogError, kRead, "failed to open file " + pathToUtf8(path_.c_str()));
    return kStatusUnsupportedFile;
  }
  wavChannels_ = parser_.channels();
  wavBytes_ = parser_.bytesPerSample();
  // Frames are cut by the 48 kHz cadence: another rate would be retimed.
  if (parser_.sampleRate() != wav::kChainSampleRate) {
    log(kLogError, kRead,
        "unsupported sample rate " + std::to_string(parser_.sampleRate()) + " Hz (the insert runs at 48000 Hz): " +
            pathToUtf8(path_.c_str()));
    return kStatusUnsupportedFile;
  }
  // With a start frame of 90100 and a target timecode of 90000 the offset is 100: frames 0 to 99
  // are silent and frame 100 carries the first WAV samples. The subtraction is done in 64 bits so
  // that distant values cannot overflow.
  offset_ = static_cast<int64_t>(startFrame_) - target_->getTimecode();
  log(kLogInfo, kRead, "offset: " + std::to_string(offset_));
  // Set only after all checks pass, so a failed first read is tried again in full on the next
  // call.
  opened_ = true;
  return kStatusOk;
}

TRVStatus TRVWAVParser::read(int32_t frame, TRVSample** out, int32_t mask) {
  // Growing the buffer and building log texts can throw. No exception may leave through the
  // plug-in interface, so whatever is thrown becomes a status.
  try {
    return readFrame(frame, out, mask);
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

TRVStatus TRVWAVParser::readFrame(int32_t frame, TRVSample** out, int32_t mask) {
  if (out == nullptr) return kStatusWrongPointer;
  // The target layout comes from the job's file info; without one there is
  // nothing to fill, and the insert fails rather than end as complete.
  if (target_ == nullptr) {
    log(kLogError, kRead, "failed to read frame number " + std::to_string(frame) + ": no target file info");
    return kStatusNotInitialized;
  }
  if (!opened_) {
    const TRVStatus status = firstRead();
    if (status != kStatusOk) return status;
  }
  // The count can differ from frame to frame: 24000/1001 gives an even 2002 samples, but
  // 30000/1001 averages 1601.6, hence the frame number as an argument.
  const int32_t spf = trv::audioSamplesPerFrame(frame, rateNumerator_, rateDenominator_);
  const int32_t targetBits = target_->getAudioBitsPerSample();
  const int32_t targetChannels = target_->getAudioChannels();
  // Bytes of one sample across all target channels: 24 bits and 6 channels give 18, so 2002
  // samples take 36036 bytes. The 64-bit type lets the size check below see products beyond
  // INT32_MAX.
  const int64_t frameBytes = static_cast<int64_t>(targetBits) * targetChannels / 8;
  const int64_t size = frameBytes * spf;
  // Channels outside either layout would address bytes outside the buffers.
  // The insert fails with an error of its own: 16 is the WAV's normal end,
  // which the tools count as a finished insert.
  if (targetBits <= 0 || targetChannels <= 0 || size > INT32_MAX || targetChannel_ < 0 ||
      targetChannel_ >= targetChannels || sourceChannel_ < 0 || sourceChannel_ >= wavChannels_) {
    log(kLogError, kRead, "failed to read frame number " + std::to_string(frame) + " - channel out of range");
    return kStatusOutOfRange;
  }
  TRVDataSample* audio = nullptr;
  const uint32_t sizes[1] = {static_cast<uint32_t>(size)};
  const uint32_t strides[1] = {1};
  if (trv::createDataSample(&audio, nullptr, sizes, strides, 1, nullptr, nullptr) != kStatusOk || audio == nullptr ||
      (size > 0 && audio->getBuffer(0) == nullptr)) {
    if (audio != nullptr) audio->release();
    log(kLogError, kRead, "failed to read frame number " + std::to_string(frame) + ": out of memory");
    return kStatusOutOfMemory;
  }
  auto* buffer = static_cast<uint8_t*>(audio->getBuffer(0));
  // The copy below touches only the target channel and only n samples, so the other channels, a
  // short tail and frames before the insert start are silent because of this fill.
  if (size > 0) std::memset(buffer, 0, static_cast<size_t>(size));

  if (frame < offset_) {
    log(kLogInfo, kRead, "m_offset > frame");
    log(kLogInfo, kRead, "m_offset: " + std::to_string(offset_));
    log(kLogInfo, kRead, "frame: " + std::to_string(frame));
  } else {
    const int64_t rel = frame - offset_;
    // With offset 100 and 50 WAV frames, frame 149 is the last one (rel 49) and frame 150 is past
    // the end. rel cannot be negative in this branch, so the unsigned comparison is exact for it.
    const bool pastEnd = static_cast<uint64_t>(rel) >= static_cast<uint64_t>(static_cast<uint32_t>(frameCount_));
    if (pastEnd || (mask & kAudioBit) == 0) {
      log(kLogError, kRead,
          "failed to read frame number " + std::to_string(frame) +
              (pastEnd ? " - reached end of file," : " - read audio flag is not set"));
      audio->release();
      return kStatusWaveReadError;
    }
    // The position is computed from the frame number only once; -1 means no frame has been
    // delivered yet. Later calls continue where the previous one stopped, whatever frame they
    // name.
    if (nextSample_ == -1) {
      nextSample_ = trv::audioSamplesBeforeFrame(static_cast<int32_t>(rel), rateNumerator_, rateDenominator_);
    }
    const int64_t available = static_cast<int64_t>(parser_.sampleFrameCount()) - nextSample_;
    // Near the end fewer samples may remain than the frame holds: with 1500 left of 2002, n is
    // 1500 and the last 502 stay silent. A position at or past the end gives 0.
    const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(available, 0, spf));
    const size_t wanted = static_cast<size_t>(spf) * parser_.blockAlignment();
    // The buffer only grows and is reused, so the part in use is cleared to keep samples of the
    // previous frame out.
    if (readBuffer_.size() < wanted) readBuffer_.resize(wanted);
    std::fill(readBuffer_.begin(), readBuffer_.begin() + static_cast<std::ptrdiff_t>(wanted), 0);
    parser_.read(readBuffer_.data(), n, nextSample_);
    // Both pointers start at the chosen channel and step by whole sample frames. For channel 1 of
    // a 24-bit stereo WAV the source starts at byte 3 and steps by 6; for channel 2 of a 24-bit,
    // 6-channel target the destination starts at byte 6 and steps by 18.
    if (!trv::copyAudioSamples(readBuffer_.data() + static_cast<size_t>(wavBytes_) * sourceChannel_,
                               buffer + static_cast<size_t>(targetBits) * targetChannel_ / 8, parser_.blockAlignment(),
                               static_cast<uint32_t>(frameBytes), static_cast<uint32_t>(n), wavBytes_, targetBits / 8,
                               false)) {
      log(kLogError, kRead,
          "failed to read frame number " + std::to_string(frame) + " - " + std::to_string(wavBytes_ * 8) +
              "-bit samples cannot be converted to " + std::to_string(targetBits) + "-bit");
      audio->release();
      return kStatusNotAllowedConversion;
    }
    // Advances by the samples taken from the file, not by the frame's length, so the position
    // stops at the file's end.
    nextSample_ += n;
  }
  const TRVStatus status = trv::createSample(out, nullptr, audio, nullptr, nullptr, 0, 0, rateDenominator_, frame, frame);
  if (status != kStatusOk) {
    log(kLogError, kRead,
        "failed to read sample frame number" + std::to_string(frame) + ": out of memory or sample is empty");
  }
  // This method's own reference is given up whether or not the sample could be made.
  audio->release();
  return status;
}

}  // namespace vorlan::wavreader
