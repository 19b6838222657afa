// Arbitrary bytes as one coded frame, progressive and interlaced, through the
// codestream walk and the decoder into a small picture.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <trv/glue/chain_filter.h>
#include <trv/glue/sample.h>
#include <trv/identifiers.h>
#include <trv/pixel_format.h>
#include <trv/property.h>

#include "codestream_walk.h"
#include "j2k_decoder.h"

namespace {

TRVProperty record(int32_t id, int32_t a, int32_t b = 0, int32_t c = 0) {
  TRVProperty r;
  r.setId(id);
  r.write<int32_t>(4, a);
  r.write<int32_t>(8, b);
  r.write<int32_t>(12, c);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trv::codecs::findCodedPicture(data, size);
  if (size < 1) return 0;
  const int32_t interlaced = data[0] & 1;
  const int32_t format = (data[0] & 2) ? kPixelFormatYuv10 : kPixelFormatYuv8;
  auto* decoder = new trv::codecs::J2KDecoder;
  TRVProperty pixel = record(kPropPixelFormat, format);
  // A small picture, or one the test fixtures' codestreams fit.
  const bool large = (data[0] & 4) != 0;
  TRVProperty geometry = record(kPropFrameGeometry, large ? 176 : 64, large ? 144 : 32, interlaced);
  decoder->setProperty(&pixel);
  decoder->setProperty(&geometry);
  const uint32_t length = uint32_t(size - 1);
  const uint32_t stride = length;
  TRVDataSample* video = nullptr;
  if (trv::createDataSample(&video, nullptr, &length, &stride, 1, nullptr, nullptr) == kStatusOk && video) {
    if (length > 0) std::copy(data + 1, data + size, static_cast<uint8_t*>(video->getBuffer(0)));
    TRVSample* sample = nullptr;
    if (trv::createSample(&sample, video, nullptr, nullptr, nullptr, kSampleFrame, 0, 1, 0, 0) == kStatusOk) {
      decoder->process(sample);
      sample->release();
    }
    video->release();
  }
  decoder->release();
  return 0;
}
