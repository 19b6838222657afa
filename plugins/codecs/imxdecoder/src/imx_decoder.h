// The IMX (D-10) decoder filter: MPEG-2 4:2:2 intra frames, one coded frame
// in buffer 0 of each sample's video part, decoded into a 2vuy picture of
// the stream's full coded height and passed on in the same call.
#pragma once

#include <cstdint>
#include <memory>

#include <trv/glue/chain_filter.h>
#include <trv/logger.h>

namespace xdcam_decoder {
struct XDCAMDecoder;
}

namespace trv::codecs {

class IMXDecoder final : public ChainFilter {
 public:
  IMXDecoder();
  const char* getName() override { return "marloway imx decoder filter"; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus process(TRVSample* sample) override;

 protected:
  ~IMXDecoder() override;

 private:
  void takeProperty(const TRVProperty& record) override;
  TRVStatus open(const uint8_t* data, uint32_t size);
  TRVStatus decode(TRVSample* sample, const uint8_t* data, uint32_t size);
  void logError(const std::string& text) const;

  std::shared_ptr<xdcam_decoder::XDCAMDecoder> decoder_;
  int32_t width_ = 0, height_ = 0, interlaced_ = 0;
  bool opened_ = false;
  TRVLogger* logger_ = nullptr;
};

}  // namespace trv::codecs
