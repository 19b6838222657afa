// The scale filter: pictures fitted into the target frame, aspect kept, with
// bars of the format's black.
#include <pixconv/pixel_converter.h>
#include <trv/glue/sample.h>
#include <trv/pixel_format.h>
#include <trv/property_payloads.h>

#include <new>

#include "engine_filter.h"
#include "vorlan/filters/engine_filters.h"
#include "vorlan/filters/resize.h"

namespace vorlan::filters {
namespace {

class ScaleFilter final : public EngineFilter {
 public:
  ScaleFilter(int32_t sw, int32_t sh, int32_t tw, int32_t th, int32_t format, int32_t interlaced)
      : sourceWidth_(sw), sourceHeight_(sh), targetWidth_(tw), targetHeight_(th), pictureWidth_(tw),
        pictureHeight_(th), format_(format), interlaced_(interlaced) {}

  const char* getName() override { return "marloway scale filter"; }

  TRVStatus setProperty(TRVProperty* record) override {
    if (record == nullptr) return kStatusWrongPointer;
    return guarded([&]() -> TRVStatus {
      switch (record->id()) {
        case kPropOutputSize:
          fit(record->get<trv::prop::OutputSize>());
          if (next() == nullptr) return kStatusOk;
          {
            TRVProperty copy = *record;
            copy.setId(kPropFrameGeometry);
            return next()->setProperty(&copy);
          }
        case kPropFrameGeometry: {
          auto g = record->get<trv::prop::FrameGeometry>();
          g.width = pictureWidth_;
          g.height = pictureHeight_;
          record->write(4, g.width);
          record->write(8, g.height);
          return kStatusOk;
        }
        default:
          return ChainFilter::setProperty(record);
      }
    });
  }

  TRVStatus process(TRVSample* sample) override {
    return guarded([&] { return scale(sample); });
  }

 protected:
  void takeProperty(const TRVProperty& record) override {
    if (record.id() == kPropPixelFormat) format_ = record.value32();
    EngineFilter::takeProperty(record);
  }

 private:
  void fit(const trv::prop::OutputSize& size) {
    targetWidth_ = pictureWidth_ = size.width;
    targetHeight_ = pictureHeight_ = size.height;
    if (sourceWidth_ <= 0 || sourceHeight_ <= 0 || size.width <= 0 || size.height <= 0) return;
    const float sourceAspect = float(sourceWidth_) / float(sourceHeight_);
    const float targetAspect = float(size.width) / float(size.height);
    if (sourceAspect > targetAspect) {
      pictureHeight_ = int32_t(uint32_t(size.width) * uint32_t(sourceHeight_) / uint32_t(sourceWidth_));
    } else if (sourceAspect < targetAspect) {
      pictureWidth_ = int32_t(uint32_t(size.height) * uint32_t(sourceWidth_) / uint32_t(sourceHeight_));
    }
  }

  TRVStatus scale(TRVSample* sample) {
    TRVDataSample* video = sample != nullptr ? sample->getVideo() : nullptr;
    if (video == nullptr) return pass(sample, kStatusWrongData);
    if (next() == nullptr) return kStatusOk;
    if (targetWidth_ == sourceWidth_ && targetHeight_ == sourceHeight_) return pass(sample, kStatusOk);
    void (*resize)(const ResizeArea&) = nullptr;
    int32_t pixelStep = 1;  // the horizontal offset is a whole number of these
    // Whether an interlaced picture's two fields are resized apart. The
    // pictures of the thumbnails and overlays (BGRA, RGBA) are resized as
    // one.
    bool byFields = true;
    switch (format_) {
      case kPixelFormatYuv8:
        resize = scaleYuv8Bilinear, pixelStep = 2;
        break;
      case kPixelFormatYuv10:
        resize = scaleYuv10Bilinear, pixelStep = 6;
        break;
      case kPixelFormatBgra8:
      case kPixelFormatRgba8:
        resize = scaleRgba8Bilinear, byFields = false;
        break;
      case kPixelFormatRgb16:
        resize = scaleRgb16Bilinear;
        break;
      // DPX 10-bit pictures reach the scale stage in their own words when
      // the target keeps the source's colour space.
      case kPixelFormatRgb10Dpx:
        resize = scaleRgb10DpxBilinear;
        break;
      case kPixelFormatRgb10Le:
        resize = scaleRgb10LeBilinear;
        break;
      // ProRes 4444 pictures reach it as r210 or b64a (the 16-bit sources),
      // the decoder's RGB for them.
      case kPixelFormatRgb10:
        resize = scaleR210Bilinear;
        break;
      case kPixelFormatB64a:
        resize = scaleB64aBilinear;
        break;
      default:
        return kStatusUnsupportedColorSpace;
    }
    if (sourceWidth_ <= 0 || sourceHeight_ <= 0 || targetWidth_ <= 0 || targetHeight_ <= 0 || pictureWidth_ <= 0 ||
        pictureHeight_ <= 0 || pictureWidth_ > targetWidth_ || pictureHeight_ > targetHeight_) {
      return kStatusWrongData;
    }
    const auto* source = static_cast<const uint8_t*>(video->getBuffer(0));
    const int32_t stride = video->getStride(0);
    const int32_t code = pixconv::toConverterCode(format_);
    if (source == nullptr || stride < int32_t(pixconv::rowExtent(code, sourceWidth_)) || video->getSize(0) < 0 ||
        size_t(video->getSize(0)) < pixconv::pictureExtent(code, sourceWidth_, sourceHeight_, size_t(stride))) {
      return kStatusWrongData;
    }
    TRVDataSample* frame = nullptr;
    if (trv::createVideoDataSample(&frame, nullptr, targetWidth_, targetHeight_, format_) != kStatusOk) {
      return kStatusOutOfMemory;
    }
    auto* out = static_cast<uint8_t*>(frame->getBuffer(0));
    const ptrdiff_t outStride = frame->getStride(0);
    const bool fields = interlaced_ != 0 && byFields;
    // Fields scaled apart start on an even row, so that each lands in its
    // own field of the frame: an odd bar (1080 lines letterboxed into 480
    // or 576) would otherwise put the first field's lines into the second.
    const int32_t top = (targetHeight_ - pictureHeight_) / 2 / (fields ? 2 : 1) * (fields ? 2 : 1);
    const int32_t left = (targetWidth_ - pictureWidth_) / 2 / pixelStep * pixelStep;
    uint8_t* corner = out + outStride * top + pixconv::rowExtent(code, left);
    if (fields && sourceHeight_ >= 2 && pictureHeight_ >= 2) {
      for (int32_t field = 0; field < 2; ++field) {
        resize({source + ptrdiff_t(stride) * field, corner + outStride * field, sourceWidth_,
                (sourceHeight_ - field + 1) / 2, pictureWidth_, (pictureHeight_ - field + 1) / 2,
                ptrdiff_t(stride) * 2, outStride * 2});
      }
    } else {
      resize({source, corner, sourceWidth_, sourceHeight_, pictureWidth_, pictureHeight_, stride, outStride});
    }
    const TRVStatus status = passRebuilt(sample, frame, nullptr);
    frame->release();
    return status;
  }

  int32_t sourceWidth_, sourceHeight_, targetWidth_, targetHeight_, pictureWidth_, pictureHeight_;
  int32_t format_, interlaced_;
};

}  // namespace

TRVStatus createScaleFilter(TRVFilter** out, int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth,
                            int32_t targetHeight, int32_t pixelFormat, int32_t interlaced) {
  return makeFilter<ScaleFilter>(out, sourceWidth, sourceHeight, targetWidth, targetHeight, pixelFormat, interlaced);
}

}  // namespace vorlan::filters
