#include "prores_encoder_filter.h"

#include <cstring>
#include <string>

#include <trv/glue/rows.h>
#include <trv/pixel_format.h>
#include <trv/glue/sample.h>
#include <trv/sample.h>

#include "profiles.h"

namespace trvpr {

namespace {

// Little-endian A R G B words into big-endian ones ("b64a").
void swapWords(const uint8_t* from, uint8_t* to, int32_t width) {
  for (int32_t i = 0; i < 8 * width; i += 2) {
    to[i] = from[i + 1];
    to[i + 1] = from[i];
  }
}

// Little-endian 32-bit DPX words into big-endian ones ("r10k").
void swapDpxWords(const uint8_t* from, uint8_t* to, int32_t width) {
  for (int32_t i = 0; i < 4 * width; i += 4) {
    to[i] = from[i + 3];
    to[i + 1] = from[i + 2];
    to[i + 2] = from[i + 1];
    to[i + 3] = from[i];
  }
}

// Layouts the codec reads only in the other byte order: their rows are
// swapped into it first.
struct RowSwap {
  int32_t bytesPerPixel;
  void (*rows)(const uint8_t* from, uint8_t* to, int32_t width);
};
const RowSwap* rowSwapFor(int32_t pixelFormat) {
  static const RowSwap kArgbWords{8, swapWords}, kDpxWords{4, swapDpxWords};
  if (swapsToB64a(pixelFormat)) return &kArgbWords;
  if (swapsToR10k(pixelFormat)) return &kDpxWords;
  return nullptr;
}

// True when a picture of A R G B words (either byte order) has a pixel
// that is not opaque.
bool showsTransparency(const uint8_t* pixels, int32_t size, int32_t stride, const ChainSettings& s) {
  if (s.pixelFormat != kPixelFormatRgb16 && s.pixelFormat != kPixelFormatB64a) return false;
  if (stride <= 0 || s.width <= 0 || s.height <= 0 || int64_t(stride) * s.height > size ||
      int64_t(8) * s.width > stride)
    return false;
  for (int32_t y = 0; y < s.height; ++y) {
    const uint8_t* row = pixels + int64_t(y) * stride;
    for (int32_t x = 0; x < s.width; ++x)
      if (row[8 * x] != 0xFF || row[8 * x + 1] != 0xFF) return true;
  }
  return false;
}

}  // namespace

ProResEncoderFilter::ProResEncoderFilter() : ProResChainFilter(true), encoder_(prEncoderCreate(0, nullptr)) {}

ProResEncoderFilter::~ProResEncoderFilter() { prEncoderDestroy(encoder_); }

TRVStatus ProResEncoderFilter::process(TRVSample* sample) {
  try {
    return processChecked(sample);
  } catch (...) {
    return fail(kStatusEncodeFailed);
  }
}

TRVStatus ProResEncoderFilter::processChecked(TRVSample* sample) {
  TRVDataSample* video = sample != nullptr ? sample->getVideo() : nullptr;
  if (video == nullptr) return next() != nullptr ? next()->process(sample) : kStatusWrongPointer;
  const uint8_t* pixels = video->getBufferCount() == 1 ? static_cast<const uint8_t*>(video->getBuffer(0)) : nullptr;
  const int32_t size = pixels != nullptr ? video->getSize(0) : 0;
  if (pixels == nullptr || size <= 0) return kStatusWrongData;
  // A 4444 target keeps the source's alpha when its first picture shows
  // transparency; opaque sources are coded without an alpha plane.
  if (!alphaDecided_) {
    alphaDecided_ = true;
    alpha_ = sample->getType() == 0 && prIsProfile4444(profileByIndex(settings_.profileIndex).codec) &&
             showsTransparency(pixels, size, video->getStride(0), settings_);
  }
  const int32_t frameSize = this->frameSize();
  if (sample->getType() != 0) return kStatusOk;
  // The picture must hold its rows at its stride.
  const ChainSettings& s = settings_;
  const int32_t stride = video->getStride(0);
  if (stride <= 0 || s.width <= 0 || s.height <= 0 || int64_t(stride) * s.height > size) return kStatusWrongData;
  if (frameSize <= 0) return fail(kStatusEncodeFailed);
  // Pictures in a layout the codec does not read are refused, never coded
  // as if they were 2vuy.
  if (sourceLayout(s.pixelFormat) == 0) {
    log("pictures of pixel format " + std::to_string(s.pixelFormat) + " are not coded");
    return fail(kStatusNotAllowedConversion);
  }

  const uint32_t sizes[1] = {uint32_t(frameSize)};
  const uint32_t strides[1] = {1};
  TRVDataSample* coded = nullptr;
  if (trv::createDataSample(&coded, nullptr, sizes, strides, 1, nullptr, nullptr) != kStatusOk || coded == nullptr)
    return fail(kStatusOutOfMemory);
  auto* out = static_cast<uint8_t*>(coded->getBuffer(0));
  if (out == nullptr) {
    coded->release();
    return fail(kStatusOutOfMemory);
  }
  const ProfileChoice profile = profileByIndex(s.profileIndex);
  const PrEncodeRequest request{profile.codec, interlaceMode(s.interlaced, s.width, s.height), uint8_t(alpha_ ? 1 : 0)};
  int32_t sourceStride = stride;
  if (const RowSwap* swap = rowSwapFor(s.pixelFormat)) {
    if (int64_t(swap->bytesPerPixel) * s.width > stride) {
      coded->release();
      return kStatusWrongData;
    }
    sourceStride = swap->bytesPerPixel * s.width;
    swapped_.resize(size_t(sourceStride) * size_t(s.height));
    trv::convertRows(pixels, size_t(stride), swapped_.data(), size_t(sourceStride), size_t(sourceStride),
                     size_t(s.height), s.width, swap->rows);
    pixels = swapped_.data();
  }
  const PrImageBuffer image{const_cast<uint8_t*>(pixels), sourceStride, sourceLayout(s.pixelFormat), s.width,
                            s.height};
  int32_t codedSize = 0;
  const int result = prEncoderEncode(encoder_, &request, &image, out, frameSize, &codedSize, nullptr);
  if (result < 0 || codedSize <= 0 || codedSize > frameSize) {
    coded->release();
    return fail(kStatusEncodeFailed);
  }
  // The tail of a constant-size frame is zero; a variable-size one is cut.
  if (s.constantSize == 0) coded->setSizes(&codedSize, 1);
  else std::memset(out + codedSize, 0, size_t(frameSize - codedSize));
  const TRVStatus status = passOn(sample, coded);
  coded->release();
  return status;
}

}  // namespace trvpr
