#pragma once
// FFAVCEncoder: 2vuy pictures to long-GOP constant-rate H.264 with CABAC
// through an FFmpeg encoder chosen by name (NVIDIA's "h264_nvenc", else
// libx264, as no GPU may be at hand), one sample out per coded picture with
// 4-byte NAL lengths in place of start codes; the decoder configuration
// record (property 65) and the GOP length (property 68) go first. Made
// through its export only: its library registers no codec.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <fieldscaler/field_scaler.h>
#include <trv/glue/chain_filter.h>
#include <trv/logger.h>
#include <trv/sample.h>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace trv::ffavc {

class FFAVCEncoder : public ChainFilter {
 public:
  FFAVCEncoder();
  const char* getName() override { return "marloway avc intra encoder filter"; }
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

 protected:
  ~FFAVCEncoder() override;

 private:
  void takeProperty(const TRVProperty& record) override;
  bool open();
  bool openWith(const char* name);
  TRVStatus collect();
  void sendConfiguration();

  bool open_ = false;
  std::deque<TRVSample*> pending_;
  codecs::FieldScaler scaler_;
  std::shared_ptr<AVCodecContext> context_;
  std::shared_ptr<AVPacket> packet_;
  std::shared_ptr<AVFrame> frame_;
  int32_t pixelAspectCode_ = -1;
  int32_t width_ = 0, height_ = 0;
  bool interlaced_ = false;
  int32_t rateNumerator_ = 25000, rateDenominator_ = 1000;
  int32_t profile_ = 100, level_ = 0;  // High at the level the encoder picks, without property 67
  bool configurationSent_ = false;
  int32_t gopLength_ = 23;
  int32_t bitRateKbps_ = 4000;
  int32_t presentationCounter_ = 0, codedCounter_ = 0;
  TRVLogger* logger_ = nullptr;
};

}  // namespace trv::ffavc
