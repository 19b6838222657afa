#pragma once
// TRVPRDecoder: the decoder filter of codec id 0 (ProRes).
#include <prores/prores.h>
#include <trv/filter.h>
#include <trv/glue/chain_filter.h>

#include "picture_pool.h"

namespace trvpr {

class ProResDecoderFilter final : public trv::ChainFilter {
 public:
  ProResDecoderFilter();  // throws when the library decoder cannot be made
  const char* getName() override { return "marloway prores decoder filter"; }
  TRVStatus process(TRVSample* sample) override;

 private:
  ~ProResDecoderFilter() override;
  TRVStatus processChecked(TRVSample* sample);
  void readFirstFrame(const uint8_t* frame);

  PrDecoderHandle* decoder_ = nullptr;
  PicturePool pictures_;
  int32_t outputFormat_ = -1;
  uint32_t layout_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool firstFrameSeen_ = false;
};

}  // namespace trvpr
