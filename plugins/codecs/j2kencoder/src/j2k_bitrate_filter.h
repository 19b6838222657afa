// The filter behind the JPEG 2000 encoder: frames of constant bit rate pass
// at their full budget; otherwise each frame's video buffer ends right
// after its last end-of-codestream marker (FF D9), dropping the padding.
#pragma once

#include <cstddef>
#include <cstdint>

#include <trv/glue/chain_filter.h>

namespace trv::codecs {

// The used size of a frame buffer: just past its last FF D9, or size when
// it holds none.
size_t lastEndOfCodestream(const uint8_t* data, size_t size);

class J2KBitrateFilter final : public ChainFilter {
 public:
  J2KBitrateFilter() : ChainFilter({.missingRecord = kStatusWrongPointer, .setPropertyAnswersNext = true}) {}
  const char* getName() override { return "marloway j2k bitrate filter"; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }
  TRVStatus process(TRVSample* sample) override;

 private:
  void takeProperty(const TRVProperty& record) override;
  bool constantBitRate_ = false;
};

}  // namespace trv::codecs
