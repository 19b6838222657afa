#include "imx_decoder.h"

#include <string>

#include <trv/glue/sample.h>
#include <trv/identifiers.h>
#include <trv/pixel_format.h>
#include <trv/property.h>
#include <trv/sample.h>

#include "xdcam_decoder/xdcam_decoder.h"

namespace trv::codecs {
namespace {

constexpr const char* kProcess = "TRVIMXDecoder::process";
constexpr int32_t kChroma422 = 2;

std::string numbered(const char* text, int32_t frameNumber) { return text + std::to_string(frameNumber); }

// Releases a data sample the filter made once it has been handed on.
struct HeldPicture {
  TRVDataSample* picture = nullptr;
  ~HeldPicture() {
    if (picture != nullptr) picture->release();
  }
};

}  // namespace

IMXDecoder::IMXDecoder()
    : ChainFilter({.missingRecord = kStatusWrongPointer, .setPropertyAnswersNext = false,
                   .caught = kStatusDecodeFailed}),
      decoder_(std::make_shared<xdcam_decoder::XDCAMDecoder>()) {}

IMXDecoder::~IMXDecoder() { safeRelease(&logger_); }

void IMXDecoder::takeProperty(const TRVProperty& record) {
  if (record.id() == kPropLogger) holdReference(logger_, record.read<TRVLogger*>(4));
}

void IMXDecoder::logError(const std::string& text) const {
  if (logger_ != nullptr) logger_->log(kLogError, text.c_str(), this, kProcess, __LINE__);
}

TRVStatus IMXDecoder::process(TRVSample* sample) {
  try {
    TRVDataSample* video = sample != nullptr ? sample->getVideo() : nullptr;
    if (video == nullptr) return next() != nullptr ? next()->process(sample) : kStatusWrongPointer;
    const auto* data = static_cast<const uint8_t*>(video->getBufferCount() == 1 ? video->getBuffer(0) : nullptr);
    const int32_t size = video->getBufferCount() == 1 ? video->getSize(0) : 0;
    if (data == nullptr || size <= 0) {
      logError(numbered("sample has no video data, frame number - ", sample->getFrameNumber()));
      return kStatusWrongData;
    }
    const int32_t type = sample->getType();
    if (type != kSampleFrame && type != kSampleEndMarker) return kStatusOk;
    if (!opened_) {
      const TRVStatus opened = open(data, uint32_t(size));
      if (opened != kStatusOk) return opened;
    }
    return decode(sample, data, uint32_t(size));
  } catch (...) {
    return kStatusDecodeFailed;
  }
}

TRVStatus IMXDecoder::open(const uint8_t* data, uint32_t size) {
  // Only 4:2:2 pictures can be packed: another chroma format is refused
  // here rather than sending pictures nothing was written to.
  if (!xdcam_decoder::mpeg2OpenIntraDecoder(decoder_.get(), data, size) || decoder_->chromaFormat != kChroma422) {
    logError("failed to init decoder");
    return kStatusDecodeFailed;
  }
  opened_ = true;
  width_ = decoder_->horizontalSize;
  height_ = decoder_->verticalSize;
  interlaced_ = 1 - decoder_->progressiveSequence;
  TRVProperty geometry;
  geometry.setId(kPropFrameGeometry);
  geometry.write<int32_t>(4, width_);
  geometry.write<int32_t>(8, height_);
  geometry.write<int32_t>(12, interlaced_);
  if (next() != nullptr) next()->setProperty(&geometry);
  return kStatusOk;
}

TRVStatus IMXDecoder::decode(TRVSample* sample, const uint8_t* data, uint32_t size) {
  const uint32_t stride = uint32_t(rowBytes(width_, kPixelFormatYuv8));
  const uint32_t bytes = stride * uint32_t(height_);
  HeldPicture held;
  if (createWritableDataSample(&held.picture, nullptr, &bytes, &stride, 1, nullptr, nullptr) != kStatusOk) {
    if (next() != nullptr) next()->endOfStream(1, int32_t(kStatusDecodeFailed));
    logError("out of memory");
    return kStatusDecodeFailed;
  }
  if (xdcam_decoder::mpeg2DecodeIntraFrame(decoder_.get(), data, size) != 0) {
    logError(numbered("failed to decode sample, frame number - ", sample->getFrameNumber()));
    return kStatusDecodeFailed;
  }
  // A first frame that does not begin with a sequence or GOP header decodes
  // nothing: no picture exists yet to send.
  if (!xdcam_decoder::mpeg2HasOutput(decoder_.get())) {
    logError(numbered("no picture decoded yet, frame dropped, frame number - ", sample->getFrameNumber()));
    return kStatusNeedMoreData;
  }
  xdcam_decoder::mpeg2OutputFieldsUYVY(decoder_.get(), static_cast<uint8_t*>(held.picture->getBuffer(0)), height_,
                                       int32_t(stride), true);
  if (next() == nullptr) return kStatusOk;
  TRVSample* out = nullptr;
  if (createSample(&out, held.picture, sample->getAudio(), sample->getData(), sample->getExtra(), sample->getType(),
                   sample->getValue(), sample->getRateDenominator(), sample->getFrameNumber(),
                   sample->getTimecode()) != kStatusOk ||
      out == nullptr) {
    return kStatusOutOfMemory;
  }
  const TRVStatus status = next()->process(out);
  out->release();
  return status;
}

}  // namespace trv::codecs
