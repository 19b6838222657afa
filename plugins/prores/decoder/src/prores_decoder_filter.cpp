#include "prores_decoder_filter.h"

#include <algorithm>
#include <limits>
#include <new>

#include <trv/glue/sample.h>
#include <trv/identifiers.h>
#include <trv/pixel_format.h>
#include <trv/property.h>
#include <trv/property_payloads.h>
#include <trv/sample.h>

#include "output_format.h"
#include "vorlan/bitstream/picture_limits.h"

namespace trvpr {

namespace {

// The frame-header bytes read here are 16-20 and 25.
constexpr int32_t kHeaderBytesRead = 26;

// The largest picture side taken from a frame header (ProRes pictures go up
// to 8192 x 4320): a header claiming more is refused before its picture is
// allocated.
using vorlan::bitstream::kMaxPictureSide;

int32_t headerWidth(const uint8_t* frame) { return (frame[16] << 8) | frame[17]; }
int32_t headerHeight(const uint8_t* frame) { return (frame[18] << 8) | frame[19]; }

bool sidesFit(const uint8_t* frame) {
  const int32_t width = headerWidth(frame), height = headerHeight(frame);
  return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide;
}

// Whether the coded frame (its size field, as far as the sample holds it)
// can hold the slices its header's picture size asks for: the frame header,
// each picture's header, and for every slice its index entry and slice
// header (2 + 6 bytes), with slices of the widest kind (8 macroblocks). A
// frame of a few hundred bytes claiming a huge picture is refused by this
// before its picture is allocated.
bool slicesFit(const uint8_t* frame, int32_t size) {
  const int64_t width = headerWidth(frame), height = headerHeight(frame);
  const bool interlaced = (frame[20] & 0x0C) != 0;
  const int64_t pictures = interlaced ? 2 : 1;
  const int64_t pictureHeight = interlaced ? (height + 1) / 2 : height;
  const int64_t slicesPerRow = ((width + 15) / 16 + 7) / 8;
  const int64_t slices = slicesPerRow * ((pictureHeight + 15) / 16);
  constexpr int64_t kFrameHeader = 8 + 20, kPictureHeader = 8, kSliceLeast = 2 + 6;
  const int64_t least = kFrameHeader + pictures * (kPictureHeader + slices * kSliceLeast);
  const int64_t sizeField =
      (int64_t(frame[0]) << 24) | (int64_t(frame[1]) << 16) | (int64_t(frame[2]) << 8) | int64_t(frame[3]);
  return std::min<int64_t>(sizeField, size) >= least;
}

bool ownSizeIs(const uint8_t* frame, int32_t width, int32_t height) {
  return headerWidth(frame) == width && headerHeight(frame) == height;
}

}  // namespace

ProResDecoderFilter::ProResDecoderFilter()
    : ChainFilter({.missingRecord = kStatusWrongPointer, .caught = kStatusDecodeFailed}),
      decoder_(prDecoderCreate(0, nullptr)) {}

ProResDecoderFilter::~ProResDecoderFilter() { prDecoderDestroy(decoder_); }

// Turns whatever is thrown further down, including by the next filter, into a status, so no
// exception leaves through the filter interface.
TRVStatus ProResDecoderFilter::process(TRVSample* sample) {
  try {
    return processChecked(sample);
  } catch (...) {
    return kStatusDecodeFailed;
  }
}

void ProResDecoderFilter::readFirstFrame(const uint8_t* frame) {
  width_ = headerWidth(frame);
  height_ = headerHeight(frame);
  const int32_t interlaced = (frame[20] & 0x0C) != 0 ? 1 : 0;
  if (next() != nullptr) {
    TRVProperty geometry;
    geometry.put(trv::prop::FrameGeometry{kPropFrameGeometry, width_, height_, interlaced});
    next()->setProperty(&geometry);
  }
  const OutputFormat format = chooseOutputFormat(frame[25] >> 4, frame[20] >> 6);
  outputFormat_ = format.pixelFormat;
  layout_ = format.layout;
  firstFrameSeen_ = true;
}

TRVStatus ProResDecoderFilter::processChecked(TRVSample* sample) {
  TRVDataSample* video = sample != nullptr ? sample->getVideo() : nullptr;
  if (video == nullptr) return next() != nullptr ? next()->process(sample) : kStatusWrongPointer;
  const uint8_t* frame = video->getBufferCount() >= 1 ? static_cast<const uint8_t*>(video->getBuffer(0)) : nullptr;
  const int32_t size = frame != nullptr ? video->getSize(0) : 0;
  // A frame too short for the header fields read below is refused as well.
  if (frame == nullptr || size < kHeaderBytesRead) return kStatusWrongData;
  // A first frame whose picture size no ProRes picture has fixes no size:
  // the stream fails as an undecodable frame does, and no geometry is sent.
  if (!firstFrameSeen_ && !sidesFit(frame)) {
    endOfStream(1, kStatusDecodeFailed);
    return kStatusDecodeFailed;
  }
  if (!firstFrameSeen_) readFirstFrame(frame);
  const int32_t type = sample->getType();
  if (type != 0 && type != kSampleEndMarker) return kStatusOk;
  if (!sidesFit(frame) || !slicesFit(frame, size)) {
    endOfStream(1, kStatusDecodeFailed);
    return kStatusDecodeFailed;
  }

  // Rows as the engine lays them out, widened where the decoder needs whole
  // macroblocks per row; the buffer size is computed in 64 bits and capped.
  const int64_t stride =
      (std::max<int64_t>(trv::rowBytes(width_, outputFormat_), prRowBytes(width_, layout_, 0)) + 63) / 64 * 64;
  const int64_t bytes = stride * height_;
  if (stride <= 0 || height_ <= 0 || bytes > std::numeric_limits<int32_t>::max()) {
    endOfStream(1, kStatusDecodeFailed);
    return kStatusDecodeFailed;
  }
  TRVDataSample* picture = nullptr;
  const TRVStatus made = pictures_.create(&picture, uint32_t(bytes), uint32_t(stride));
  if (made != kStatusOk) return made;
  if (picture == nullptr) return kStatusOk;
  auto* pixels = static_cast<uint8_t*>(picture->getBuffer(0));
  if (pixels == nullptr) {
    picture->release();
    return kStatusOutOfMemory;
  }
  // A frame smaller than the first fills only part of the picture; the rest
  // is black, not what an earlier picture left in the buffer.
  if (!ownSizeIs(frame, width_, height_)) trv::fillBlank(pixels, size_t(bytes), outputFormat_);
  const PrImageBuffer image{pixels, int32_t(stride), layout_, width_, height_};
  const int result = prDecoderDecode(decoder_, frame, size, &image, 0, 1);
  if (result < 0) {
    endOfStream(1, kStatusDecodeFailed);
    picture->release();
    return kStatusDecodeFailed;
  }
  if (next() == nullptr) {
    picture->release();
    return TRVStatus(result);
  }
  TRVSample* out = nullptr;
  const TRVStatus wrapped = trv::createSample(&out, picture, sample->getAudio(), sample->getData(), sample->getExtra(),
                                              type, sample->getValue(), sample->getRateDenominator(),
                                              sample->getFrameNumber(), sample->getTimecode());
  TRVStatus status = wrapped;
  if (wrapped == kStatusOk && out != nullptr) {
    status = next()->process(out);
    out->release();
  }
  picture->release();
  return status;
}

}  // namespace trvpr
