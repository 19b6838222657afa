// AACEncoder: the AAC tracks among the interleaved PCM each sample carries
// become AAC-LC access units (FAAC's interface over FFmpeg's encoder). A
// sample leaves once a later one has come and every AAC track has a unit
// ready, or once a few samples wait behind it, its PCM untouched in audio
// buffer 0 and the units in the buffers after it, each tagged with its
// track.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <trv/glue/chain_filter.h>
#include <trv/logger.h>
#include <trv/sample.h>

#include "faac_like.h"

namespace trv::aac {

inline constexpr uint32_t kSampleRate = 48000;
inline constexpr int32_t kEsDescriptorBytes = 27;

// The MPEG-4 elementary-stream descriptor of an AAC-LC track.
std::vector<uint8_t> esDescriptor(int32_t bitRate, int32_t channels, int32_t rateIndex);

class AacEncoderFilter : public ChainFilter {
 public:
  AacEncoderFilter();
  const char* getName() override { return "marloway aac encoder filter"; }
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

 protected:
  ~AacEncoderFilter() override;

 private:
  struct Track {
    int32_t index = 0, bytesPerSample = 0, bitRate = 0, channels = 0, firstChannel = 0;
    uint32_t sampleRate = kSampleRate;
    std::unique_ptr<FaacEncoder> faac;
    uint32_t inputSamples = 0, outputCapacity = 0;
    std::vector<uint8_t> block, output;
    std::deque<std::vector<uint8_t>> units;
    uint32_t pending = 0, written = 0, read = 0;
  };

  void takeTrack(TRVProperty& record);
  bool setUp();
  bool encode(Track& track, const uint8_t* pcm, uint32_t samples);
  void parse(Track& track);
  void encodeFrames(Track& track, const uint8_t* pcm, uint32_t frames);
  TRVSample* emit(bool flushing);
  TRVStatus sendAll(bool flushing);
  TRVStatus flush();
  // Keeps the first failure of the stream for its end (kStatusOk and
  // kStatusNeedMoreData are none).
  void keepFailure(TRVStatus status);
  void log(const std::string& text);

  TRVLogger* logger_ = nullptr;
  std::vector<Track> tracks_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> partFrame_;  // a sample frame's first bytes, its rest still to come
  bool started_ = false;
  uint32_t announcedChannels_ = 0;
  uint32_t bytesPerFrame_ = 0;
  std::deque<TRVSample*> held_;
  TRVStatus failure_ = kStatusOk;  // the stream's first lost units or samples
};

}  // namespace trv::aac
