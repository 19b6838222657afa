#pragma once
// TRVPREncoder: the encoder filter of codec id 0 (ProRes).
#include <prores/prores.h>
#include <trv/filter.h>
#include <trv/glue/ref_counted.h>

namespace trvpr {

class ProResEncoderFilter final : public trv::RefCounted<TRVFilter> {
 public:
  ProResEncoderFilter();  // throws when the library encoder cannot be made
  const char* getName() override { return "marloway prores encoder filter"; }
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus getProperty(TRVProperty* record) override;
  TRVStatus append(TRVFilter* next) override;
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

 private:
  ~ProResEncoderFilter() override;
  void takeProperty(const TRVProperty& record);
  TRVStatus processChecked(TRVSample* sample);
  void announceFirstFrame();
  TRVStatus fail(TRVStatus status);

  TRVFilter* next_ = nullptr;
  PrEncoderHandle* encoder_ = nullptr;
  int32_t pixelFormat_ = -1;
  int32_t width_ = 0, height_ = 0, interlaced_ = 0;
  int32_t profileIndex_ = 3;
  int32_t constantSize_ = 1;
  int32_t frameSize_ = 0;
  uint32_t rateNumerator_ = 0, rateDenominator_ = 0;
};

}  // namespace trvpr
