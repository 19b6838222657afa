// The library's entry points: the encoder of uncompressed and "no video" targets.
#include <cstdint>

#include "pass_through_filter.h"
#include "trv/glue/lib_info.h"
#include "trv/glue/rows.h"
#include "trv/glue/sample.h"
#include "trv/pixel_format.h"

namespace {

// A picture passes on as it came, except that its rows are laid out as an
// uncompressed sample holds them: the engine pads every row to 64 bytes, so
// at widths such as SD's 720 its rows are longer than the sample's (a
// reader would take the padding for pixels and shear the picture, or find
// r210 rows too short to read).
class TRVUncompEncoder final : public vorlan::codecs::PassThroughFilter {
 public:
  TRVUncompEncoder() : PassThroughFilter("marloway uncomp encoder filter") {}

  TRVStatus process(TRVSample* sample) override {
    try {
      TRVDataSample* video = sample != nullptr ? sample->getVideo() : nullptr;
      const int64_t fileRow = trv::uncompressedSampleRowBytes(pixelFormat_, width_);
      if (video == nullptr || video->getBufferCount() != 1 || fileRow == 0 || height_ <= 0)
        return passSample(sample, kStatusOk);
      // The bytes of a row that hold pixels; the rest of a sample's row is 0.
      const int64_t used = pixelFormat_ == kPixelFormatRgb10 ? 4 * int64_t{width_} : fileRow;
      const auto* picture = static_cast<const uint8_t*>(video->getBuffer(0));
      const int64_t stride = video->getStride(0), size = video->getSize(0);
      // Rows already at the sample's length with no padding of the engine's
      // in them, and a picture that does not hold the geometry's rows, go on
      // as they are (an r210 row of 49 to 63 pixels past a group is as long
      // as the sample's, but its bytes after the pixels are the engine's).
      if (picture == nullptr || (stride == fileRow && used == fileRow) || stride < used ||
          stride * (height_ - 1) + used > size ||
          fileRow * height_ > 0x7FFFFFFF)
        return passSample(sample, kStatusOk);
      const uint32_t sizes[1] = {uint32_t(fileRow * height_)}, strides[1] = {uint32_t(fileRow)};
      TRVDataSample* rows = nullptr;
      if (trv::createWritableDataSample(&rows, nullptr, sizes, strides, 1, nullptr, nullptr) != kStatusOk)
        return kStatusOutOfMemory;
      trv::copyRows(picture, size_t(stride), static_cast<uint8_t*>(rows->getBuffer(0)), size_t(fileRow),
                    size_t(used), size_t(height_));
      if (const void* coded = video->getMetadata(kMetaCodedFrame); coded != nullptr)
        rows->setMetadata(kMetaCodedFrame, coded, uint32_t(video->getMetadataSize(kMetaCodedFrame)));
      TRVSample* out = nullptr;
      const TRVStatus made = trv::createSample(&out, rows, sample->getAudio(), sample->getData(), sample->getExtra(),
                                               sample->getType(), sample->getValue(), sample->getRateDenominator(),
                                               sample->getFrameNumber(), sample->getTimecode());
      rows->release();
      if (made != kStatusOk || out == nullptr) return kStatusOutOfMemory;
      const TRVStatus status = passSample(out, kStatusOk);
      out->release();
      return status;
    } catch (...) {
      return kStatusOutOfMemory;
    }
  }

 private:
  void takeProperty(const TRVProperty& record) override {
    switch (record.id()) {
      case kPropPixelFormat:
        pixelFormat_ = record.read<int32_t>(4);
        break;
      case kPropFrameGeometry:
        width_ = record.read<int32_t>(4);
        height_ = record.read<int32_t>(8);
        break;
      default:
        PassThroughFilter::takeProperty(record);
        break;
    }
  }

  int32_t pixelFormat_ = -1;
  int32_t width_ = 0, height_ = 0;
};

}  // namespace

TRV_DEFINE_CREATE_LIB_INFO("trvuncompencoder")

TRV_EXPORT TRVStatus CreateEncoder(TRVFilter** out) { return trv::createObject<TRVUncompEncoder>(out); }
