// The colour-space conversion filter: every picture into the target layout,
// as a new sample; the incoming one is left as it is.
#include <pixconv/pixel_converter.h>
#include <trv/glue/sample.h>
#include <trv/pixel_format.h>
#include <trv/property_payloads.h>

#include <memory>
#include <new>

#include "engine_filter.h"
#include "vorlan/filters/engine_filters.h"

namespace vorlan::filters {
namespace {

bool sameLayout(int32_t a, int32_t b) {
  return a == b || (a == pixconv::kCodeArgb16 && b == pixconv::kCodeArgb16b) ||
         (a == pixconv::kCodeArgb16b && b == pixconv::kCodeArgb16);
}

class CscFilter final : public EngineFilter {
 public:
  CscFilter(int32_t sourceFormat, int32_t targetFormat)
      : sourceCode_(toInternalPixelFormat(sourceFormat)),
        targetCode_(toInternalPixelFormat(targetFormat)),
        targetFormat_(targetFormat) {}

  const char* getName() override { return "marloway color space conversion filter"; }

  TRVStatus setProperty(TRVProperty* record) override {
    if (record == nullptr) return kStatusWrongPointer;
    return guarded([&]() -> TRVStatus {
      switch (record->id()) {
        case kPropPixelFormat:
          sourceCode_ = toInternalPixelFormat(record->value32());
          return kStatusOk;
        case kPropOutputPixelFormat: {
          targetFormat_ = record->value32();
          targetCode_ = toInternalPixelFormat(targetFormat_);
          if (next() == nullptr) return kStatusOk;
          TRVProperty copy = *record;
          copy.setId(kPropPixelFormat);
          return next()->setProperty(&copy);
        }
        default:
          return ChainFilter::setProperty(record);
      }
    });
  }

  TRVStatus process(TRVSample* sample) override {
    return guarded([&] { return convert(sample); });
  }

 protected:
  void takeProperty(const TRVProperty& record) override {
    if (record.id() == kPropFrameGeometry) {
      const auto g = record.get<trv::prop::FrameGeometry>();
      width_ = g.width;
      height_ = g.height;
      interlaced_ = g.interlaced;
    }
    EngineFilter::takeProperty(record);
  }

 private:
  // The converter, made at the first picture that needs one and kept with
  // the size and formats it was made for.
  struct Converter {
    pixconv::PixelConverter rows;
    int32_t width, height, targetFormat;
  };

  TRVStatus convert(TRVSample* sample) {
    TRVDataSample* video = sample != nullptr ? sample->getVideo() : nullptr;
    if (video == nullptr) return pass(sample, kStatusWrongData);
    if (next() == nullptr) return kStatusOk;
    if (sameLayout(sourceCode_, targetCode_)) return pass(sample, kStatusOk);
    if (!converter_) {
      if (!pixconv::hasConversion(sourceCode_, targetCode_)) return kStatusNotAllowedConversion;
      if (width_ <= 0 || height_ <= 0) return kStatusWrongData;
      converter_.reset(new (std::nothrow) Converter{
          pixconv::PixelConverter(uint32_t(width_), uint32_t(height_), sourceCode_, targetCode_), width_, height_,
          targetFormat_});
      if (!converter_) return kStatusOutOfMemory;
    }
    Converter& c = *converter_;
    const auto* input = static_cast<const uint8_t*>(video->getBuffer(0));
    const int32_t inStride = video->getStride(0);
    if (input == nullptr || inStride < 0 || video->getSize(0) < 0 ||
        size_t(video->getSize(0)) < pixconv::pictureExtent(c.rows.sourceCode(), c.width, c.height, size_t(inStride))) {
      return kStatusWrongData;
    }
    // A sample's buffer size is 32 bits: a larger picture is refused.
    const uint64_t rowBytes = uint64_t(trv::rowBytes(c.width, c.targetFormat));
    const uint64_t bytes = rowBytes * uint64_t(c.height);
    if (rowBytes > INT32_MAX || bytes > UINT32_MAX) return kStatusOutOfMemory;
    const uint32_t stride = uint32_t(rowBytes), size = uint32_t(bytes);
    TRVDataSample* picture = nullptr;
    if (trv::createDataSample(&picture, nullptr, &size, &stride, 1, nullptr, nullptr) != kStatusOk) {
      return kStatusOutOfMemory;
    }
    auto* output = static_cast<uint8_t*>(picture->getBuffer(0));
    if (output == nullptr) {
      picture->release();
      return kStatusOutOfMemory;
    }
    c.rows.setOutput(output, int32_t(stride));
    if (!c.rows.convert(input, inStride)) {
      picture->release();
      return kStatusNotAllowedConversion;
    }
    const TRVStatus status = passRebuilt(sample, picture, nullptr);
    picture->release();
    return status;
  }

  int32_t sourceCode_, targetCode_, targetFormat_;
  int32_t width_ = 0, height_ = 0, interlaced_ = 0;
  std::unique_ptr<Converter> converter_;
};

}  // namespace

TRVStatus createCscFilter(TRVFilter** out, int32_t sourceFormat, int32_t targetFormat) {
  return makeFilter<CscFilter>(out, sourceFormat, targetFormat);
}

}  // namespace vorlan::filters
