// The calls of FAAC's encoder interface the AAC encoder makes, done by
// FFmpeg's native AAC-LC encoder: an open that gives the samples each encode
// takes (1024 per channel, all channels together) and the largest frame, a
// configuration to read and set, and an encode that turns interleaved
// integer PCM into ADTS frames (a 7-byte header before each raw frame).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace trv::aac {

// The fields of FAAC's configuration the encoder reads or sets.
struct FaacConfiguration {
  int32_t mpegVersion = 0;    // 0 MPEG-4
  int32_t aacObjectType = 2;  // 2 LC, the only one coded
  int32_t allowMidside = 1;
  int32_t useLfe = 1;
  int32_t useTns = 1;
  int32_t bitRate = 64000;    // per channel, bits per second
  int32_t bandWidth = 0;      // kept; FFmpeg's encoder chooses its own cut-off
  int32_t outputFormat = 1;   // 1 ADTS, the only one coded
  int32_t inputFormat = 1;    // bytes per sample - 1: 1 16-bit, 2 24-bit, 3 32-bit
};

class FaacEncoder {
 public:
  FaacEncoder(const FaacEncoder&) = delete;
  FaacEncoder& operator=(const FaacEncoder&) = delete;
  ~FaacEncoder();

  // Null when the rate, the channel count or FFmpeg's encoder cannot be had.
  static std::unique_ptr<FaacEncoder> open(uint32_t sampleRate, uint32_t channels, uint32_t* inputSamples,
                                           uint32_t* maxOutputBytes);

  FaacConfiguration configuration() const { return configuration_; }
  // Opens FFmpeg's encoder with it; false when it is refused.
  bool setConfiguration(const FaacConfiguration& configuration);

  // Codes samples (over all channels, interleaved; at most the input
  // samples of the open) and writes the ADTS frames that are ready, at most
  // room bytes: the bytes written, or -1 on a failure. A null pcm drains the
  // encoder: each call gives the frames still held, 0 once none is left.
  int32_t encode(const uint8_t* pcm, uint32_t samples, uint8_t* output, uint32_t room);

 private:
  FaacEncoder() = default;
  bool deliver(uint8_t* output, uint32_t room, int32_t* written);

  uint32_t sampleRate_ = 0, channels_ = 0;
  int32_t rateIndex_ = 0;
  FaacConfiguration configuration_;
  std::shared_ptr<AVCodecContext> context_;
  std::shared_ptr<AVFrame> frame_;
  std::shared_ptr<AVPacket> packet_;
  std::vector<std::vector<uint8_t>> ready_;  // ADTS frames that did not fit yet
  bool draining_ = false;
};

// The ADTS sampling-frequency index of a rate; -1 for a rate AAC has none for.
int32_t samplingFrequencyIndex(uint32_t rate);

}  // namespace trv::aac
