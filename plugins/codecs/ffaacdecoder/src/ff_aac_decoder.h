// The AAC decoder filter: the access units each sample's audio part carries
// for every AAC track go through one libavcodec AAC decoder per track; the
// decoded audio waits in per-channel rings, and each sample leaves with its
// frame's cadence of 48 kHz samples, interleaved across the channels of all
// tracks, as integer PCM in the PCM buffer the reader cleared for it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include <trv/glue/audio.h>
#include <trv/glue/chain_filter.h>
#include <trv/logger.h>
#include <trv/sample.h>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace trv::codecs {

class FFAACDecoder final : public ChainFilter {
 public:
  FFAACDecoder();
  const char* getName() override { return "marloway avc intra decoder filter"; }
  TRVStatus getProperty(TRVProperty* record) override;
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

  // Samples per channel a ring holds; the rings never take more.
  static constexpr int32_t kRingSamples = 8192;

 protected:
  ~FFAACDecoder() override;

 private:
  struct Track {
    int32_t bytesPerSample = 0;
    int32_t channels = 0;
    int32_t firstOutputChannel = 0;
    int32_t frameSize = 0;
    int32_t sampleRate = 0;
    bool coded = false;
    bool layoutPending = false;
    std::shared_ptr<AVCodecContext> context;
    std::vector<CircularBuffer> rings;
    std::vector<uint8_t> configuration;  // followed by FFmpeg's input padding
    uint32_t configurationLength = 0;
    int32_t buffered = 0;
    int32_t skip = 0;
    int32_t nextUnit = -1;  // the first access unit not decoded yet, when numbered
    // A sample brought no access unit of the track while the oldest waiting
    // sample still lacks its sound: the track's sound has ended (a sound
    // track shorter than the pictures), and what it lacks stays silent.
    bool ended = false;
    bool unitThisFrame = false;
  };

  void takeProperty(const TRVProperty& record) override;
  bool open();
  // Sends one access unit (a zero-padded copy) and collects the track's
  // frames; false when FFmpeg refuses it.
  bool decodeUnit(Track& track, const uint8_t* data, int32_t size);
  bool collect(Track& track);
  void takeFirstFrame(Track& track);
  void makeRings(Track& track, int32_t channels);
  // The layout of a track whose configuration fixes it, before any unit
  // decoded; false (still pending) for one whose first frames must tell.
  bool takeConfiguredLayout(Track& track);
  // Silence ahead of a track's first decoded sound, in the frame it begins.
  void startSilence(Track& track, int32_t samples);
  // Silence in place of an access unit that did not decode, so later audio
  // keeps its place against the pictures.
  void fillSilence(Track& track);
  void writeRings(Track& track, const float* const* planes, int32_t offset, int32_t count);
  TRVStatus emit(bool flush);
  // The buffer of the audio part the PCM goes to (-1, null: none), and the
  // samples per channel the sample's frame takes.
  static int32_t pcmIndex(TRVDataSample* audio);
  static uint8_t* pcmBuffer(TRVDataSample* audio);
  int32_t samplesWanted(TRVSample* sample, TRVDataSample* audio) const;
  bool computeLayout();
  void releasePending();

  std::map<int32_t, Track> tracks_;
  std::shared_ptr<AVPacket> packet_;
  std::shared_ptr<AVFrame> frame_;
  std::vector<uint8_t> padded_;
  bool open_ = false;
  bool resync_ = true;
  bool layoutPending_ = true;
  int32_t totalChannels_ = 0;
  int32_t bytesPerFrame_ = 0;
  int32_t bytesPerSample_ = 0;
  int32_t rateNumerator_ = 24000;
  int32_t rateDenominator_ = 1000;
  int32_t startOffset_ = 0;
  std::vector<float> scratch_;
  TRVLogger* logger_ = nullptr;
  std::deque<TRVSample*> pending_;
  // For each waiting sample, the tracks (bit = track index, below 64) that
  // brought no unit in it: its frame lies before their sound begins or
  // after it ends, and they give it none, so the sound that comes later is
  // not taken for it.
  std::deque<uint64_t> pendingSilent_;
};

}  // namespace trv::codecs
