/*
 * Builds samples from stored settings alone, with no input behind them. setProperty records the
 * picture, rate and sound settings one at a time, and read checks them together before it builds
 * the parts its mask selects and joins them into one sample. Only the sample count of the sound
 * and the counter of the caption packet depend on the frame number, so frames can be read in any
 * order once the settings are in.
 */
#include "dummy_reader.h"

#include <algorithm>
#include <cstring>

#include "trv/glue/captions.h"
#include "trv/glue/sample.h"
#include "trv/glue/timecode.h"
#include "trv/pixel_format.h"
#include "trv/property.h"
#include "trv/property_ids.h"

namespace vorlan::adaptors {

namespace {

// Room for the largest frame of 48 kHz audio (23.976 fps).
constexpr int64_t kMaxSamplesPerFrame = 2002;

// Gives up the local references on every way out of read, early returns and exceptions included.
// After a success the finished sample holds the parts by its own references.
struct PartsHolder {
  TRVDataSample* video = nullptr;
  TRVDataSample* audio = nullptr;
  TRVDataSample* data = nullptr;
  ~PartsHolder() {
    trv::safeRelease(&video);
    trv::safeRelease(&audio);
    trv::safeRelease(&data);
  }
};

}  // namespace

// Values start at byte 4 of the record, a second one at byte 8. Nothing is validated here, because
// settings arrive singly; unknown properties are accepted and ignored.
TRVStatus DummyReader::setProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  switch (record->id()) {
    case kPropPixelFormat: pixelFormat_ = record->read<int32_t>(4); break;
    case kPropFrameGeometry:
      width_ = record->read<int32_t>(4);
      height_ = record->read<int32_t>(8);
      break;
    case kPropFrameRate:
      rateNumerator_ = record->read<int32_t>(4);
      rateDenominator_ = record->read<int32_t>(8);
      // A rate without a denominator has no caption rate (empty packets).
      captionRateCode_ = rateDenominator_ == 0 ? 0
                                               : trv::cdpFrameRateCode(static_cast<float>(rateNumerator_) /
                                                                       static_cast<float>(rateDenominator_));
      break;
    case kPropBitRate: audioBits_ = record->read<int32_t>(4); break;
    case kPropAudioChannels: audioChannels_ = record->read<int32_t>(4); break;
    default: break;
  }
  return kStatusOk;
}

TRVStatus DummyReader::makeAudio(int32_t frame, TRVDataSample** out) const {
  const int64_t bytesPerFrame = int64_t{audioBits_ / 8} * audioChannels_;
  // The count can differ from frame to frame: 30000/1001 fps gives 1602 samples for frame 0 and
  // 1601 for frame 1.
  const int64_t samples = trv::audioSamplesPerFrame(frame, rateNumerator_, rateDenominator_);
  // Rates below 23.976 fps have longer frames: the buffer grows to hold
  // them, or their used size would be cut to 2002 samples.
  const int64_t capacity = bytesPerFrame * std::max(kMaxSamplesPerFrame, samples);
  // Sizes are handed on as 32-bit values. 260,000 channels of 32 bits need 1,040,000 * 2002 =
  // 2,082,080,000 bytes, which still passes here and is left to the allocation.
  if (capacity > INT32_MAX) return kStatusOutOfMemory;
  const uint32_t size = static_cast<uint32_t>(capacity), stride = 1;
  const TRVStatus status = trv::createDataSample(out, nullptr, &size, &stride, 1, nullptr, nullptr);
  if (status != kStatusOk) return status;
  if (size != 0) {
    // A buffer that could not be had leaves a sample without memory.
    void* buffer = (*out)->getBuffer(0);
    if (buffer == nullptr) {
      trv::safeRelease(out);
      return kStatusOutOfMemory;
    }
    std::memset(buffer, 0, size);
  }
  // The used size is that of the real samples, not of the buffer: 24-bit stereo at 25 fps uses 6 *
  // 1920 = 11,520 of 12,012 bytes.
  const int32_t used = static_cast<int32_t>(bytesPerFrame * samples);
  (*out)->setSizes(&used, 1);
  return kStatusOk;
}

TRVStatus DummyReader::read(int32_t frame, TRVSample** out, int32_t mask) {
  if (out == nullptr) return kStatusWrongPointer;
  *out = nullptr;
  // Zero channels mean no sound, so a missing bit depth matters only when there are channels.
  if (width_ <= 0 || height_ <= 0 || (audioChannels_ != 0 && audioBits_ == 0)) return kStatusNotInitialized;
  // Settings no buffer can be built from.
  if (audioChannels_ < 0 || audioBits_ < 0 || trv::rowBytes(width_, pixelFormat_) == 0) return kStatusNotInitialized;
  try {
    PartsHolder parts;
    TRVStatus status = kStatusOk;
    // Mask bits 1, 2 and 4 select picture, sound and captions; a part not selected stays null in
    // the sample.
    if ((mask & 1) != 0 && (status = trv::createVideoDataSample(&parts.video, nullptr, width_, height_, pixelFormat_)) != kStatusOk)
      return status;
    if ((mask & 2) != 0 && audioChannels_ != 0 && (status = makeAudio(frame, &parts.audio)) != kStatusOk) return status;
    // The packet counter has 16 bits, so it starts again at 0 after frame 65535.
    if ((mask & 4) != 0 &&
        (status = trv::createPaddingCDPSample(&parts.data, nullptr, captionRateCode_, static_cast<uint16_t>(frame))) !=
            kStatusOk)
      return status;
    return trv::createSample(out, parts.video, parts.audio, parts.data, nullptr, 0, 0, 0, frame, frame);
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

}  // namespace vorlan::adaptors
