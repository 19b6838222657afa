/*
 * Gathers the chain's settings from property records and gives the ProRes filters behind it their
 * shared steps. Records fill settings_ before the first frame; frameSize() then turns profile,
 * picture size and alpha_ into one frame budget and announces bit rate and compressor name to the
 * next filter. After that a frame goes on through passOn(), or the stream ends through fail().
 */
#include "chain_filter.h"

#include <string>

#include <prores/prores.h>
#include <trv/glue/ref_counted.h>
#include <trv/glue/sample.h>
#include <trv/logger.h>
#include <trv/property.h>
#include <trv/property_payloads.h>
#include <trv/sample.h>

#include "profiles.h"

namespace trvpr {

namespace {

void takeProperty(ChainSettings& s, const TRVProperty& record, bool takesPixelFormat) {
  switch (record.id()) {
    case kPropPixelFormat:
      // Only -1 counts as unset: after records of 4 and then 10 the format is still 4. The other
      // settings take the latest record.
      if (takesPixelFormat && s.pixelFormat == -1) s.pixelFormat = record.value32();
      break;
    case kPropFrameGeometry: {
      const auto g = record.get<trv::prop::FrameGeometry>();
      s.width = g.width;
      s.height = g.height;
      s.interlaced = g.interlaced;
      break;
    }
    case kPropCodecQuality: {
      const auto q = record.get<trv::prop::CodecQuality>();
      s.profileIndex = q.quality;
      s.constantSize = q.constantBitRate;
      break;
    }
    case kPropFrameRate: {
      const auto r = record.get<trv::prop::FrameRate>();
      s.rateNumerator = uint32_t(r.numerator);
      s.rateDenominator = uint32_t(r.denominator);
      break;
    }
    default: break;
  }
}

}  // namespace

ProResChainFilter::ProResChainFilter(bool takesPixelFormat)
    : ChainFilter({.missingRecord = kStatusWrongPointer, .caught = kStatusEncodeFailed}),
      takesPixelFormat_(takesPixelFormat) {}

ProResChainFilter::~ProResChainFilter() {
  if (logger_ != nullptr) logger_->release();
}

void ProResChainFilter::takeProperty(const TRVProperty& record) {
  // The held reference keeps the logger alive until the destructor releases it.
  if (record.id() == kPropLogger) trv::holdReference(logger_, record.get<trv::prop::Logger>().value);
  trvpr::takeProperty(settings_, record, takesPixelFormat_);
}

void ProResChainFilter::log(const std::string& text, std::source_location where) {
  if (logger_ != nullptr) logger_->log(kLogError, text.c_str(), this, getName(), static_cast<int32_t>(where.line()));
}

TRVStatus ProResChainFilter::fail(TRVStatus status) {
  endOfStream(1, int32_t(status));
  return status;
}

int32_t ProResChainFilter::frameSize() {
  // Zero stands for not yet computed. Once a budget is kept, later geometry or quality records no
  // longer change it, and nothing is announced again.
  if (frameSize_ != 0) return frameSize_;
  const ProfileChoice profile = profileByIndex(settings_.profileIndex);
  int32_t budget = 0, target = 0;
  prFrameSizeBudget(profile.codec, alpha_ ? 1 : 0, settings_.width, settings_.height, &budget, &target);
  frameSize_ = budget;
  if (next() == nullptr) return frameSize_;
  TRVProperty record;
  record.reset(kPropBitRate);
  // The announced rate comes from the target size, not from the budget that sizes the buffers.
  record.write<int32_t>(4, prBitRate(target, settings_.rateNumerator, settings_.rateDenominator));
  next()->setProperty(&record);
  const std::string name = std::string("Apple ProRes ") + profile.suffix;
  record.reset(kPropCompressorName);
  // The record carries a bare pointer, so name must live until setProperty() returns.
  record.write<const char*>(4, name.c_str());
  next()->setProperty(&record);
  return frameSize_;
}

TRVStatus ProResChainFilter::passOn(TRVSample* source, TRVDataSample* video) {
  if (next() == nullptr) return kStatusOk;
  TRVSample* sample = nullptr;
  TRVStatus status = trv::createSample(&sample, video, source->getAudio(), source->getData(), source->getExtra(),
                                       source->getType(), source->getValue(), source->getRateDenominator(),
                                       source->getFrameNumber(), source->getTimecode());
  if (status == kStatusOk && sample != nullptr) {
    // The new sample is released here whatever the next filter answers; the caller still releases
    // its own reference to video.
    status = next()->process(sample);
    sample->release();
  }
  return status;
}

}  // namespace trvpr
