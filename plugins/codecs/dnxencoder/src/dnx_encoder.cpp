#include "dnx_encoder.h"

#include <algorithm>
#include <limits>
#include <string>

#include <trv/glue/field_order.h>
#include <trv/glue/sample.h>
#include <trv/identifiers.h>
#include <trv/property.h>
#include <trv/property_ids.h>
#include <trv/property_payloads.h>
#include <trv/sample.h>

#include "find_id.h"

namespace trv::dnx {
namespace {

constexpr const char* kProcess = "TRVDNxEncoder::process";

int32_t bitDepth(int32_t pixelFormat) {
  switch (pixelFormat) {
    case 1: return 12;
    case 2:
    case 3:
    case 5:
    case 6: return 10;
    default: return 8;
  }
}

}  // namespace

DnxEncoderFilter::DnxEncoderFilter(const DNxLibrary& library)
    : ChainFilter({.missingRecord = kStatusWrongPointer, .setPropertyAnswersNext = true, .caught = kStatusEncodeFailed}),
      library_(library) {
  library_.initialize();
}

DnxEncoderFilter::~DnxEncoderFilter() {
  if (encoder_ != nullptr) library_.deleteEncoder(encoder_);
  library_.finalize();
}

void DnxEncoderFilter::log(int32_t level, const std::string& text, const char* function, int32_t line) {
  settings_.log(level, text, this, function, line);
}

void DnxEncoderFilter::takeProperty(const TRVProperty& record) {
  if (settings_.take(record)) return;
  if (record.id() == kPropPixelFormat && pixelFormat_ == -1) pixelFormat_ = record.read<int32_t>(4);
}

TRVStatus DnxEncoderFilter::fail(const std::string& text, int32_t line) {
  log(kLogError, text, kProcess, line);
  passEndOfStream(1, kStatusEncodeFailed);
  return kStatusEncodeFailed;
}

TRVStatus DnxEncoderFilter::setUp() {
  bool warned = false;
  const codecs::EncoderSettings& s = settings_;
  compressionId_ = findId({s.codec, s.quality, s.height, s.interlaced != 0, s.rateNumerator, s.rateDenominator,
                           !isYuvFormat(pixelFormat_)},
                          &warned);
  if (warned) {
    // The id kept before this set-up is the one the message names.
    log(kLogWarning,
        "failed to find correct id: codec - " + std::to_string(s.codec) + ", quality - " + std::to_string(s.quality) +
            ", id remained as " + std::to_string(compressionId_),
        "TRVDNxEncoder::findId", s.codec == 3 ? 341 : 662);
  }
  Blocks blocks = makeBlocks({s.width, s.height, compressionId_, s.interlaced, pixelFormat_, bitDepth(pixelFormat_),
                              false});
  // The fields are coded in the order the picture shows them.
  if (interlaceCodeOrder(s.interlaced) == FieldOrder::kBottomFirst) setField(blocks.picture, picture::kBottomFirst, 1);
  const int32_t created = library_.createEncoder(blocks, &encoder_);
  if (created != 0) {
    encoder_ = nullptr;
    return fail("failed to create encoder, error code - " + std::to_string(created) + ", error description - " +
                    library_.errorString(created),
                224);
  }
  frameBytes_ = library_.compressedBufferSize(blocks);
  setUpHeight_ = s.height;
  if (next() != nullptr) {
    const int64_t rate = s.rateDenominator != 0 ? int64_t(frameBytes_) * 8 * s.rateNumerator / s.rateDenominator : 0;
    TRVProperty bitRate = makeProperty(kPropBitRate);
    bitRate.write<int32_t>(4, int32_t(std::clamp<int64_t>(rate, 0, std::numeric_limits<int32_t>::max())));
    next()->setProperty(&bitRate);
    TRVProperty id = makeProperty(kPropCompressionId);
    id.write<int32_t>(4, compressionId_);
    next()->setProperty(&id);
  }
  if (encoder_ == nullptr || frameBytes_ == 0) {
    passEndOfStream(1, kStatusEncodeFailed);
    return kStatusEncodeFailed;
  }
  return kStatusOk;
}

TRVStatus DnxEncoderFilter::process(TRVSample* sample) {
  try {
    TRVDataSample* video = sample != nullptr ? sample->getVideo() : nullptr;
    if (video == nullptr) return next() != nullptr ? next()->process(sample) : kStatusWrongPointer;
    const void* picture = video->getBufferCount() == 1 ? video->getBuffer(0) : nullptr;
    const int32_t size = picture != nullptr ? video->getSize(0) : 0;
    if (picture == nullptr || size <= 0) {
      log(kLogError, "sample has no video data, frame number - " + std::to_string(sample->getFrameNumber()), kProcess,
          134);
      return kStatusWrongData;
    }
    if (encoder_ == nullptr) {
      const TRVStatus status = setUp();
      if (status != kStatusOk) return status;
    }
    if (sample->getType() != kSampleFrame) return kStatusOk;
    TRVDataSample* coded = nullptr;
    const uint32_t sizes[1] = {frameBytes_}, strides[1] = {frameBytes_};
    const TRVStatus made = createWritableDataSample(&coded, nullptr, sizes, strides, 1, nullptr, nullptr);
    if (made != kStatusOk || coded == nullptr) {
      log(kLogError, "out of memory", kProcess, 265);
      return made != kStatusOk ? made : kStatusOutOfMemory;
    }
    // The library reads the rows at the buffer's size over the height: it is
    // given the picture's own rows, so that a picture taller than the
    // encoder's is read at its stride, and one shorter is refused.
    const int64_t height = setUpHeight_;
    const int64_t stride = video->getStride(0) > 0 ? video->getStride(0) : (height > 0 ? size / height : 0);
    const int64_t rows = stride * height;
    if (rows <= 0 || rows > size) {
      coded->release();
      return fail("failed to encode frame number " + std::to_string(sample->getFrameNumber()) +
                      ", the picture is shorter than its rows, sample buffer size - " + std::to_string(size) +
                      ", stride - " + std::to_string(stride) + ", height - " + std::to_string(height),
                  285);
    }
    uint32_t codedBytes = 0;
    const int32_t encoded =
        library_.encodeFrame(encoder_, picture, coded->getBuffer(0), uint32_t(rows), frameBytes_, &codedBytes);
    if (encoded != 0) {
      coded->release();
      return fail("failed to encode frame number " + std::to_string(sample->getFrameNumber()) + ", error code - " +
                      std::to_string(encoded) + ", error description - " + library_.errorString(encoded) +
                      ", sample buffer size - " + std::to_string(size) + ", out buffer size - " +
                      std::to_string(frameBytes_),
                  285);
    }
    // A frame shorter than the buffer carries no bytes the library did not write.
    if (codedBytes > 0 && codedBytes < frameBytes_) {
      const int32_t length = int32_t(codedBytes);
      coded->setSizes(&length, 1);
    }
    TRVStatus status = kStatusOk;
    if (next() != nullptr) {
      TRVSample* out = nullptr;
      status = createSample(&out, coded, sample->getAudio(), sample->getData(), sample->getExtra(), sample->getType(),
                            sample->getValue(), sample->getRateDenominator(), sample->getFrameNumber(),
                            sample->getTimecode());
      if (status == kStatusOk && out != nullptr) {
        status = next()->process(out);
        out->release();
      }
    }
    coded->release();
    return status;
  } catch (...) {
    return kStatusEncodeFailed;
  }
}

}  // namespace trv::dnx
