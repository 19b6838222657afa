#include "prores_encoder_filter.h"

#include <cstring>
#include <string>

#include <trv/glue/sample.h>
#include <trv/property.h>
#include <trv/property_payloads.h>
#include <trv/sample.h>

#include "profiles.h"

namespace trvpr {

ProResEncoderFilter::ProResEncoderFilter() : encoder_(prEncoderCreate(0, nullptr)) {}

ProResEncoderFilter::~ProResEncoderFilter() {
  prEncoderDestroy(encoder_);
  trv::safeRelease(&next_);
}

void ProResEncoderFilter::takeProperty(const TRVProperty& record) {
  switch (record.id()) {
    case kPropPixelFormat:
      if (pixelFormat_ == -1) pixelFormat_ = record.value32();
      break;
    case kPropFrameGeometry: {
      const auto g = record.get<trv::prop::FrameGeometry>();
      width_ = g.width;
      height_ = g.height;
      interlaced_ = g.interlaced;
      break;
    }
    case kPropCodecQuality: {
      const auto q = record.get<trv::prop::CodecQuality>();
      profileIndex_ = q.quality;
      constantSize_ = q.constantBitRate;
      break;
    }
    case kPropFrameRate: {
      const auto r = record.get<trv::prop::FrameRate>();
      rateNumerator_ = uint32_t(r.numerator);
      rateDenominator_ = uint32_t(r.denominator);
      break;
    }
    default: break;
  }
}

TRVStatus ProResEncoderFilter::setProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  try {
    takeProperty(*record);
    if (next_ != nullptr) next_->setProperty(record);
  } catch (...) {
  }
  return kStatusOk;
}

TRVStatus ProResEncoderFilter::getProperty(TRVProperty*) { return kStatusOk; }

TRVStatus ProResEncoderFilter::append(TRVFilter* next) {
  try {
    if (next_ != nullptr) return next_->append(next), kStatusOk;
    if (next != nullptr) next->addRef();
    next_ = next;
  } catch (...) {
  }
  return kStatusOk;
}

TRVStatus ProResEncoderFilter::endOfStream(int32_t flag, int32_t status) {
  try {
    return next_ != nullptr ? next_->endOfStream(flag, status) : kStatusOk;
  } catch (...) {
    return kStatusEncodeFailed;
  }
}

TRVStatus ProResEncoderFilter::process(TRVSample* sample) {
  try {
    return processChecked(sample);
  } catch (...) {
    return fail(kStatusEncodeFailed);
  }
}

TRVStatus ProResEncoderFilter::fail(TRVStatus status) {
  endOfStream(1, int32_t(status));
  return status;
}

// The first frame fixes the output frame size; the writer learns the bit
// rate (64-bit arithmetic, clamped; 0 for an unknown rate) and the name.
void ProResEncoderFilter::announceFirstFrame() {
  const ProfileChoice profile = profileByIndex(profileIndex_);
  int32_t budget = 0, target = 0;
  prFrameSizeBudget(profile.codec, 0, width_, height_, &budget, &target);
  frameSize_ = budget;
  if (next_ == nullptr) return;
  TRVProperty record;
  record.reset(kPropBitRate);
  record.write<int32_t>(4, prBitRate(target, rateNumerator_, rateDenominator_));
  next_->setProperty(&record);
  const std::string name = std::string("Apple ProRes ") + profile.suffix;
  record.reset(kPropCompressorName);
  record.write<const char*>(4, name.c_str());
  next_->setProperty(&record);
}

TRVStatus ProResEncoderFilter::processChecked(TRVSample* sample) {
  TRVDataSample* video = sample != nullptr ? sample->getVideo() : nullptr;
  if (video == nullptr) return next_ != nullptr ? next_->process(sample) : kStatusWrongPointer;
  const uint8_t* pixels = video->getBufferCount() == 1 ? static_cast<const uint8_t*>(video->getBuffer(0)) : nullptr;
  const int32_t size = pixels != nullptr ? video->getSize(0) : 0;
  if (pixels == nullptr || size <= 0) return kStatusWrongData;
  if (frameSize_ == 0) announceFirstFrame();
  if (sample->getType() != 0) return kStatusOk;
  // The picture must hold its rows at its stride.
  const int32_t stride = video->getStride(0);
  if (stride <= 0 || width_ <= 0 || height_ <= 0 || int64_t(stride) * height_ > size) return kStatusWrongData;
  if (frameSize_ <= 0) return fail(kStatusEncodeFailed);

  const uint32_t sizes[1] = {uint32_t(frameSize_)};
  const uint32_t strides[1] = {1};
  TRVDataSample* coded = nullptr;
  if (trv::createDataSample(&coded, nullptr, sizes, strides, 1, nullptr, nullptr) != kStatusOk || coded == nullptr)
    return fail(kStatusOutOfMemory);
  auto* out = static_cast<uint8_t*>(coded->getBuffer(0));
  if (out == nullptr) {
    coded->release();
    return fail(kStatusOutOfMemory);
  }
  const ProfileChoice profile = profileByIndex(profileIndex_);
  const PrEncodeRequest request{profile.codec, interlaceMode(interlaced_, width_, height_), 0};
  const PrImageBuffer image{const_cast<uint8_t*>(pixels), stride, sourceLayout(pixelFormat_), width_, height_};
  int32_t codedSize = 0;
  const int result = prEncoderEncode(encoder_, &request, &image, out, frameSize_, &codedSize, nullptr);
  if (result < 0 || codedSize <= 0 || codedSize > frameSize_) {
    coded->release();
    return fail(kStatusEncodeFailed);
  }
  // The tail of a constant-size frame is zero; a variable-size one is cut.
  if (constantSize_ == 0) coded->setSizes(&codedSize, 1);
  else std::memset(out + codedSize, 0, size_t(frameSize_ - codedSize));
  if (next_ == nullptr) {
    coded->release();
    return kStatusOk;
  }
  TRVSample* next = nullptr;
  TRVStatus status = trv::createSample(&next, coded, sample->getAudio(), sample->getData(), sample->getExtra(),
                                       sample->getType(), sample->getValue(), sample->getRateDenominator(),
                                       sample->getFrameNumber(), sample->getTimecode());
  if (status == kStatusOk && next != nullptr) {
    status = next_->process(next);
    next->release();
  }
  coded->release();
  return status;
}

}  // namespace trvpr
