#pragma once
// TRVPREncoder: the encoder filter of codec id 0 (ProRes).
#include <prores/prores.h>

#include <cstdint>
#include <vector>

#include "chain_filter.h"

namespace trvpr {

class ProResEncoderFilter final : public ProResChainFilter {
 public:
  ProResEncoderFilter();  // throws when the library encoder cannot be made
  const char* getName() override { return "marloway prores encoder filter"; }
  TRVStatus process(TRVSample* sample) override;

 private:
  ~ProResEncoderFilter() override;
  TRVStatus processChecked(TRVSample* sample);

  PrEncoderHandle* encoder_ = nullptr;
  bool alphaDecided_ = false;
  std::vector<uint8_t> swapped_;  // b64a rows of a little-endian ARGB picture
};

}  // namespace trvpr
