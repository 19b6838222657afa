// The JPEG 2000 decoder filter: the ISO/IEC 15444-1 codestream in buffer 0 of each
// sample's video part (two back to back for an interlaced frame, field 1
// first) decoded by OpenJPEG into a new picture of the chain's pixel format
// and frame size.
#pragma once

#include <cstddef>
#include <cstdint>

#include <trv/glue/chain_filter.h>
#include <trv/logger.h>

namespace trv::codecs {

struct PackingRow;

class J2KDecoder final : public ChainFilter {
 public:
  J2KDecoder();
  const char* getName() override { return "marloway j2k decoder filter"; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus process(TRVSample* sample) override;

 protected:
  ~J2KDecoder() override;

 private:
  void takeProperty(const TRVProperty& record) override;
  TRVStatus decodeFrame(TRVSample* sample);
  // One codestream into every second row from row `field` (every row when
  // not interlaced); false when it cannot be decoded into the picture.
  bool decodeField(const uint8_t* data, size_t size, const PackingRow& packing, int32_t field, uint8_t* picture,
                   int32_t stride, size_t capacity);
  void logError(const char* text) const;

  int32_t pixelFormat_ = 0;
  int32_t width_ = 0, height_ = 0, interlaced_ = 0;
  TRVLogger* logger_ = nullptr;
};

}  // namespace trv::codecs
