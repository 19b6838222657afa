#pragma once
// TRVPRDecoder: the decoder filter of codec id 0 (ProRes).
#include <prores/prores.h>
#include <trv/filter.h>
#include <trv/glue/ref_counted.h>

namespace trvpr {

class ProResDecoderFilter final : public trv::RefCounted<TRVFilter> {
 public:
  ProResDecoderFilter();  // throws when the library decoder cannot be made
  const char* getName() override { return "marloway prores decoder filter"; }
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus getProperty(TRVProperty* record) override;
  TRVStatus append(TRVFilter* next) override;
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

 private:
  ~ProResDecoderFilter() override;
  TRVStatus processChecked(TRVSample* sample);
  void readFirstFrame(const uint8_t* frame);

  TRVFilter* next_ = nullptr;
  PrDecoderHandle* decoder_ = nullptr;
  int32_t outputFormat_ = -1;
  uint32_t layout_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool firstFrameSeen_ = false;
};

}  // namespace trvpr
