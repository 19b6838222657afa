#pragma once
// TRVXDCAMEncoder: 2vuy pictures into XDCAM long-GOP MPEG-2 through FFmpeg's
// mpeg2video encoder, sent on in coding order, each with its coded-frame
// record (kind, prediction, display offset, MXF temporal and key-frame offsets).
// v210 pictures are brought to 2vuy first; pictures announced in any other
// layout are refused.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <encoderkit/coded_frame_queue.h>
#include <encoderkit/encoder_settings.h>
#include <fieldscaler/field_scaler.h>
#include <pixconv/pixel_converter.h>
#include <trv/glue/chain_filter.h>
#include <trv/logger.h>
#include <trv/sample.h>

#include "xdcam_settings.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace trv::xdcam {

class XdcamEncoderFilter : public ChainFilter {
 public:
  explicit XdcamEncoderFilter(const EncoderFamily& family = kXdcamFamily);
  const char* getName() override { return family_.filterName; }
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

 protected:
  ~XdcamEncoderFilter() override;

 private:
  void takeProperty(const TRVProperty& record) override;
  TRVStatus start(int32_t timecode);
  TRVStatus receivePictures();
  // False when the coded picture's buffer could not be had.
  bool onPictureCoded(const AVPacket* packet);
  TRVStatus finish();  // codes what the encoder holds and sends every queued frame on
  void log(int32_t level, const std::string& text, const char* function, int32_t line);

  const EncoderFamily& family_;
  int32_t padTop_ = 0;
  int32_t startedWidth_ = 0, startedHeight_ = 0;  // the picture geometry of the running session
  bool interlaced_ = false;
  bool bottomFirst_ = false;  // the field shown first, as the interlace code names it
  size_t frameBytes_ = 0;  // the constant size of a coded frame, or 0
  codecs::EncoderSettings settings_;
  int32_t requestedGop_ = 0;
  int32_t aspectNumerator_ = 0, aspectDenominator_ = 0;  // the display aspect asked for (kPropAspectRatio)
  bool dropFrameTimecode_ = false;  // the chain's time code counts drop frame (kPropTimecode)
  static constexpr int32_t kPixelFormatUnset = -1;
  int32_t pixelFormat_ = kPixelFormatUnset;  // as the chain announced it (kPropPixelFormat)
  bool startPending_ = true;
  bool lastIClosed_ = true;
  int64_t framesGiven_ = 0;  // display index of the next picture given to the encoder
  int64_t codedCount_ = 0;   // coding position of the next coded picture
  int32_t sinceI_ = 0, sinceAnchor_ = 0;
  std::shared_ptr<AVCodecContext> context_;
  std::shared_ptr<AVFrame> frame_;
  std::shared_ptr<AVPacket> packet_;
  // 2vuy to the coded planes.
  codecs::FieldScaler scaler_;
  // For pictures announced as v210: their conversion to 2vuy and its picture.
  std::unique_ptr<pixconv::PixelConverter> toEightBits_;
  std::vector<uint8_t> eightBits_;
  codecs::CodedFrameQueue queue_;
  TRVStatus drainFailure_ = kStatusOk;  // of a drain asked for within the stream
  std::string compressorName_;
};

}  // namespace trv::xdcam
