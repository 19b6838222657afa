/*
 * Cuts the top lines off decoded pictures by copying the rest into a new sample. A frame geometry
 * record must come first: it sets how many lines to drop, and pictures processed before it pass
 * uncropped. The next filter gets a record with the display height, then samples whose picture
 * matches it. Everything else is left to the base filter or handed on unchanged.
 */
#include "vorlan/jobs/active_picture.h"

#include <cstring>
#include <new>

#include "trv/glue/chain_filter.h"
#include "trv/glue/sample.h"
#include "trv/identifiers.h"
#include "trv/property_payloads.h"
#include "trv/sample.h"

namespace vorlan::jobs {
namespace {

// Codecs whose coded picture starts with lines above the display window.
constexpr int32_t kCodecsWithLinesAbove[] = {kCodecImx};

class ActivePictureFilter final : public trv::ChainFilter {
 public:
  explicit ActivePictureFilter(int32_t displayHeight)
      : ChainFilter({.missingRecord = kStatusWrongPointer, .setPropertyAnswersNext = true}),
        displayHeight_(displayHeight) {}

  const char* getName() override { return "marloway active picture filter"; }

  TRVStatus setProperty(TRVProperty* record) override {
    if (record == nullptr || record->id() != kPropFrameGeometry) return ChainFilter::setProperty(record);
    // The decoder announces its coded size: the lines above the display
    // window are dropped, and the next filter learns the display size.
    const auto geometry = record->get<trv::prop::FrameGeometry>();
    // With a display height of 576, a coded height of 608 gives 32 lines to drop, and 576 or less
    // gives 0. Each geometry record sets the count anew, so a later one can turn cropping off
    // again.
    linesAbove_ = geometry.height > displayHeight_ && displayHeight_ > 0 ? geometry.height - displayHeight_ : 0;
    if (linesAbove_ == 0) return ChainFilter::setProperty(record);
    // Changed in a copy, so the caller's record keeps the coded height.
    TRVProperty shown = *record;
    shown.write<int32_t>(8, displayHeight_);
    return ChainFilter::setProperty(&shown);
  }

  TRVStatus process(TRVSample* sample) override {
    try {
      if (next() == nullptr) return kStatusOk;
      TRVDataSample* video = sample != nullptr ? sample->getVideo() : nullptr;
      if (linesAbove_ == 0 || video == nullptr || video->getBufferCount() != 1) return next()->process(sample);
      const auto* coded = static_cast<const uint8_t*>(video->getBuffer(0));
      const int32_t stride = video->getStride(0);
      // The buffer must hold all coded lines, or the copy below would read past its end. At a
      // stride of 1440 that is 1440 * 608 = 875520 bytes, counted in 64 bits so the product cannot
      // wrap.
      if (coded == nullptr || stride <= 0 ||
          int64_t(video->getSize(0)) < int64_t(stride) * (int64_t(linesAbove_) + displayHeight_)) {
        return kStatusWrongData;
      }
      const uint32_t rowBytes = uint32_t(stride), bytes = rowBytes * uint32_t(displayHeight_);
      TRVDataSample* shown = nullptr;
      if (trv::createDataSample(&shown, nullptr, &bytes, &rowBytes, 1, nullptr, nullptr) != kStatusOk ||
          shown == nullptr || shown->getBuffer(0) == nullptr) {
        if (shown != nullptr) shown->release();
        return kStatusOutOfMemory;
      }
      std::memcpy(shown->getBuffer(0), coded + size_t(stride) * size_t(linesAbove_), bytes);
      TRVSample* out = nullptr;
      // Only the picture is replaced. The status is not looked at: out stays null on failure and
      // is tested below.
      trv::createSample(&out, shown, sample->getAudio(), sample->getData(), sample->getExtra(), sample->getType(),
                        sample->getValue(), sample->getRateDenominator(), sample->getFrameNumber(),
                        sample->getTimecode());
      // Releases this method's own reference, before the null test so that a failure does not leak
      // it.
      shown->release();
      if (out == nullptr) return kStatusOutOfMemory;
      const TRVStatus status = next()->process(out);
      out->release();
      return status;
    } catch (...) {
      // Exceptions thrown by the next filter's process end here too.
      return kStatusOutOfMemory;
    }
  }

 private:
  const int32_t displayHeight_;
  int32_t linesAbove_ = 0;
};

}  // namespace

bool codesLinesAboveDisplay(int32_t codec) {
  for (int32_t c : kCodecsWithLinesAbove)
    if (c == codec) return true;
  return false;
}

TRVStatus createActivePictureFilter(TRVFilter** out, int32_t displayHeight) {
  if (out == nullptr) return kStatusWrongPointer;
  *out = new (std::nothrow) ActivePictureFilter(displayHeight);
  // On failure the nothrow new has left null in out.
  return *out != nullptr ? kStatusOk : kStatusOutOfMemory;
}

}  // namespace vorlan::jobs
