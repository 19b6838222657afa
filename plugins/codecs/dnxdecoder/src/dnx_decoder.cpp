#include "dnx_decoder.h"

#include <cstring>
#include <limits>
#include <string>

#include <trv/glue/sample.h>
#include <trv/identifiers.h>
#include <trv/pixel_format.h>
#include <trv/property.h>
#include <trv/property_ids.h>
#include <trv/property_payloads.h>
#include <vorlan/bitstream/dnx_header.h>

namespace trv::dnx {
namespace {

constexpr uint32_t kHeaderBytes = 64;  // what the header probe reads

}  // namespace

int64_t packedRowBytes(int32_t width, int32_t format) {
  const int64_t w = width;
  switch (format) {
    case 0: return 2 * w;
    case 2: return (w + 47) / 48 * 128;
    case 4:
    case 5:
    case 7:
    case 8: return 8 * w;
    case 11: return 20 * w / 8;
    case 13: return 9 * w / 2;
    default: return format >= 0 && format <= 14 ? 4 * w : 0;
  }
}

DnxDecoderFilter::DnxDecoderFilter(const DNxLibrary& library)
    : ChainFilter({.missingRecord = kStatusWrongPointer, .setPropertyAnswersNext = true, .caught = kStatusDecodeFailed}),
      library_(library) {
  library_.initialize();
}

DnxDecoderFilter::~DnxDecoderFilter() {
  if (decoder_ != nullptr) library_.deleteDecoder(decoder_);
  library_.finalize();
  safeRelease(&conversion_);
  safeRelease(&logger_);
}

void DnxDecoderFilter::log(const std::string& text, int32_t line) {
  if (logger_ != nullptr) logger_->log(kLogError, text.c_str(), this, "TRVDNxDecoder::process", line);
}

void DnxDecoderFilter::takeProperty(const TRVProperty& record) {
  if (record.id() == kPropLogger) holdReference(logger_, record.read<TRVLogger*>(4));
}

TRVStatus DnxDecoderFilter::fail(const std::string& text, int32_t line) {
  log(text, line);
  passEndOfStream(1, kStatusDecodeFailed);
  return kStatusDecodeFailed;
}

TRVStatus DnxDecoderFilter::configure(const uint8_t* frame, uint32_t size) {
  // Every header byte read here lies within the 64 bytes the probe needs.
  if (size < kHeaderBytes) return kStatusWrongData;
  interlaced_ = (frame[5] & 2) != 0 ? 1 : 0;
  height_ = ((frame[24] << 8) | frame[25]) << interlaced_;
  width_ = (frame[26] << 8) | frame[27];
  const int32_t depth = frame[33] >> 5;
  if (depth >= 1 && depth <= 3) bitDepth_ = 6 + 2 * depth;
  if (next() != nullptr) {
    TRVProperty geometry;
    geometry.put(prop::FrameGeometry{kPropFrameGeometry, width_, height_, interlaced_});
    next()->setProperty(&geometry);
  }
  vorlan::bitstream::parseDnxHeader(frame, size, &pixelFormat_, &interlaced_, &compressionId_);
  if (pixelFormat_ == 1) pixelFormat_ = 6;
  if (pixelFormat_ == 3 || pixelFormat_ == 4) pixelFormat_ = 5;
  if (next() != nullptr) {
    TRVProperty format = makeProperty(kPropPixelFormat);
    format.write<int64_t>(4, pixelFormat_);
    next()->setProperty(&format);
  }
  safeRelease(&conversion_);
  const int64_t row = packedRowBytes(width_, pixelFormat_);
  const int64_t bytes = row * height_;
  if (row <= 0 || height_ <= 0 || bytes > std::numeric_limits<int32_t>::max()) return kStatusWrongData;
  configured_ = true;
  return kStatusOk;
}

// The rows the library writes, for a picture whose rows are narrower than
// the engine's padded rows. Made only once the library has taken the
// header's picture: the header alone names up to 65535 x 131070 pixels, and
// a frame of a few bytes must not cost a buffer of that size.
void DnxDecoderFilter::makeConversion() {
  const int64_t row = packedRowBytes(width_, pixelFormat_);
  if (row == rowBytes(width_, pixelFormat_)) return;  // decoded straight into the picture
  const uint32_t sizes[1] = {uint32_t(row * height_)}, strides[1] = {uint32_t(row)};
  createWritableDataSample(&conversion_, nullptr, sizes, strides, 1, nullptr, nullptr);
}

TRVStatus DnxDecoderFilter::process(TRVSample* sample) {
  try {
    TRVDataSample* video = sample != nullptr ? sample->getVideo() : nullptr;
    if (video == nullptr) return next() != nullptr ? next()->process(sample) : kStatusWrongPointer;
    const auto* frame = video->getBufferCount() == 1 ? static_cast<const uint8_t*>(video->getBuffer(0)) : nullptr;
    const int32_t size = frame != nullptr ? video->getSize(0) : 0;
    if (frame == nullptr || size <= 0) {
      log("sample has no video data, frame number - " + std::to_string(sample->getFrameNumber()), 161);
      return kStatusWrongData;
    }
    if (!configured_) {
      const TRVStatus configured = configure(frame, uint32_t(size));
      if (configured != kStatusOk) return configured;
      const Blocks blocks =
          makeBlocks({width_, height_, compressionId_, interlaced_, pixelFormat_, bitDepth_, true});
      const int32_t created = library_.createDecoder(blocks, &decoder_);
      if (created != 0) {
        decoder_ = nullptr;
        return fail("failed to create decoder, error code - " + std::to_string(created) +
                        ", error description: " + library_.errorString(created),
                    249);
      }
      makeConversion();
    }
    if (decoder_ == nullptr) {
      passEndOfStream(1, kStatusDecodeFailed);
      log("decoder is not created", 262);
      return kStatusDecodeFailed;
    }
    const int32_t type = sample->getType();
    if (type != kSampleFrame && type != kSampleEndMarker) return kStatusOk;
    return decode(sample, frame, size);
  } catch (...) {
    return kStatusDecodeFailed;
  }
}

TRVStatus DnxDecoderFilter::decode(TRVSample* sample, const void* frame, int32_t size) {
  const int64_t padded = rowBytes(width_, pixelFormat_);
  const int64_t packed = packedRowBytes(width_, pixelFormat_);
  // Rows narrower than the picture's are decoded into the conversion rows
  // only: without them the library's rows would land at the wrong stride.
  if (padded != packed && conversion_ == nullptr) makeConversion();
  if (padded != packed && conversion_ == nullptr) {
    log("out of memory", 278);
    return kStatusOutOfMemory;
  }
  TRVDataSample* picture = nullptr;
  const uint32_t sizes[1] = {uint32_t(padded * height_)}, strides[1] = {uint32_t(padded)};
  const TRVStatus made = createWritableDataSample(&picture, nullptr, sizes, strides, 1, nullptr, nullptr);
  if (made != kStatusOk || picture == nullptr) {
    log("out of memory", 278);
    return made != kStatusOk ? made : kStatusOutOfMemory;
  }
  auto* out = static_cast<uint8_t*>(picture->getBuffer(0));
  int32_t result = 0;
  if (padded == packed) {
    result = library_.decodeFrame(decoder_, frame, out, uint32_t(size), uint32_t(padded * height_));
  } else {
    auto* rows = static_cast<uint8_t*>(conversion_->getBuffer(0));
    result = library_.decodeFrame(decoder_, frame, rows, uint32_t(size), uint32_t(packed * height_));
    for (int32_t y = 0; y < height_; ++y) {
      std::memcpy(out + y * padded, rows + y * packed, size_t(packed));
      std::memset(out + y * padded + packed, 0, size_t(padded - packed));
    }
  }
  if (result != 0) {
    picture->release();
    return fail("failed to decode frame number - " + std::to_string(sample->getFrameNumber()) + ", error code - " +
                    std::to_string(result) + ", error description: " + library_.errorString(result) +
                    ", sample buffer size - " + std::to_string(size) + ", out buffer size - " +
                    std::to_string(padded * height_),
                310);
  }
  TRVStatus status = kStatusOk;
  if (next() != nullptr) {
    TRVSample* wrapped = nullptr;
    status = createSample(&wrapped, picture, sample->getAudio(), sample->getData(), sample->getExtra(),
                          sample->getType(), sample->getValue(), sample->getRateDenominator(),
                          sample->getFrameNumber(), sample->getTimecode());
    if (status == kStatusOk && wrapped != nullptr) {
      status = next()->process(wrapped);
      wrapped->release();
    }
  }
  picture->release();
  return status;
}

}  // namespace trv::dnx
