#pragma once
// A coded editor for IMX (D-10, MPEG-2 intra) frames: rewrites the aspect
// ratio field of each frame's first sequence header, leaving every other
// byte as it is.
#include <cstddef>
#include <cstdint>

#include "trv/glue/chain_filter.h"
#include "trv/logger.h"

namespace vorlan::adaptors {

// The MPEG-2 aspect_ratio_information code of a display aspect ratio; 0
// when no code is within 0.01 of it (or the denominator is 0).
int32_t imxAspectCode(uint32_t numerator, uint32_t denominator);

// Writes code into the first sequence header of a coded frame whose
// aspect_ratio_information byte lies inside it; false when there is none.
bool rewriteImxAspect(uint8_t* frame, size_t size, int32_t code);

class TRVIMXEditor final : public trv::ChainFilter {
 public:
  TRVIMXEditor();
  const char* getName() override { return "marloway imx decoder filter"; }
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus process(TRVSample* sample) override;

 private:
  ~TRVIMXEditor() override;
  void takeProperty(const TRVProperty& record) override;

  int32_t aspectCode_ = -1;  // none until property 61
  TRVLogger* logger_ = nullptr;
};

}  // namespace vorlan::adaptors
