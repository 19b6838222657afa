#pragma once
// TRVAVCIEncoder: AVC-Intra from v210 pictures and long-GOP H.264 from 2vuy
// pictures through libx264 (by way of FFmpeg), sent on in coding order, each
// with its coded-frame record. Long-GOP frames leave as 4-byte length-
// prefixed NAL units, preceded once by the decoder configuration record
// (property 65) and the GOP length (property 68).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <encoderkit/coded_frame_queue.h>
#include <encoderkit/encoder_settings.h>
#include <fieldscaler/field_scaler.h>
#include <trv/glue/chain_filter.h>
#include <trv/sample.h>

#include "avc_settings.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace trv::avci {

class AvciEncoderFilter : public ChainFilter {
 public:
  AvciEncoderFilter();
  const char* getName() override { return "marloway avc intra encoder filter"; }
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

 protected:
  ~AvciEncoderFilter() override;

 private:
  void takeProperty(const TRVProperty& record) override;
  bool start();
  bool fillFrame(const uint8_t* picture, int64_t stride);
  TRVStatus receivePictures();
  TRVStatus onPictureCoded(const AVPacket* packet);
  TRVStatus sendParameterSets(const std::vector<uint8_t>& units);
  TRVStatus drain();
  void log(const std::string& text, const char* function, int32_t line);

  codecs::EncoderSettings settings_;
  int32_t profileIdc_ = 77, levelIdc_ = 41;
  int32_t gopLength_ = 30;
  int32_t bitRateKbps_ = 10000;
  AvcFormat format_{};
  bool started_ = false;
  // The geometry the session started with: the scaler and the coded frame
  // were made for it, whatever geometry record came since.
  int32_t startedWidth_ = 0, startedHeight_ = 0;
  bool startedInterlaced_ = false;
  bool parameterSetsSent_ = false;
  bool lastIIdr_ = true;
  int32_t sinceKey_ = 0;
  int64_t framesGiven_ = 0, codedCount_ = 0;
  std::shared_ptr<AVCodecContext> context_;
  std::shared_ptr<AVFrame> rows_;   // the picture in planar 4:2:2 at the input's width
  std::shared_ptr<AVFrame> frame_;  // what the encoder takes
  std::shared_ptr<AVPacket> packet_;
  codecs::FieldScaler scaler_;
  codecs::CodedFrameQueue queue_;
  TRVStatus drainFailure_ = kStatusOk;  // of a drain asked for within the stream
};

}  // namespace trv::avci
