// The audio levels filter: each channel's peak and RMS level of every frame,
// as 20 log10 + 60 figures, attached to the frame's audio.
#include <trv/sample.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine_filter.h"
#include "vorlan/filters/engine_filters.h"

namespace vorlan::filters {
namespace {

class AudioLevels final : public EngineFilter {
 public:
  AudioLevels(uint32_t bytesPerSample, uint32_t channels) : channels_(channels), bytesPerSample_(bytesPerSample) {}

  const char* getName() override { return "Audio levels filter"; }

  TRVStatus process(TRVSample* sample) override {
    return guarded([&] {
      measure(sample);
      return pass(sample, kStatusOk);
    });
  }

 private:
  void measure(TRVSample* sample) {
    std::fill(std::begin(peak_), std::end(peak_), 0.0f);
    std::fill(std::begin(rms_), std::end(rms_), 0.0f);
    TRVDataSample* audio = sample != nullptr ? sample->getAudio() : nullptr;
    const auto* in = audio != nullptr ? static_cast<const uint8_t*>(audio->getBuffer(0)) : nullptr;
    if (in == nullptr) return;
    if (audio->getMetadataSize(kMetaAudioFormat) >= int32_t(sizeof(trv::AudioFormat))) {
      trv::AudioFormat format;
      std::memcpy(&format, audio->getMetadata(kMetaAudioFormat), sizeof(format));
      channels_ = uint32_t(std::max(format.channels, 0));
      bytesPerSample_ = uint32_t(std::max(format.bytesPerSample, 0));
    }
    // The sample frame counted in 64 bits: a layout whose frame does not
    // fit the buffer holds no whole sample frame, however its 32-bit
    // product would wrap.
    const uint64_t frame64 = uint64_t(channels_) * bytesPerSample_;
    const uint64_t bytes = uint64_t(std::max(audio->getSize(0), 0));
    const uint32_t n = frame64 != 0 ? uint32_t(bytes / frame64) : 0;
    if (n == 0 || bytesPerSample_ < 2) return;
    const uint32_t frame = uint32_t(frame64);  // at most the buffer's size here
    const uint32_t measured = std::min<uint32_t>(channels_, kLevelChannels);
    for (uint32_t c = 0; c < measured; ++c) {
      // The sample's two most significant bytes as a signed 16-bit value.
      const uint8_t* p = in + c * bytesPerSample_ + bytesPerSample_ - 2;
      int32_t largest = 0;
      double squares = 0;
      for (uint32_t i = 0; i < n; ++i, p += frame) {
        const int32_t v = int16_t(uint16_t(p[0] | p[1] << 8));
        largest = std::max(largest, std::abs(v));
        squares += double(v) * double(v);
      }
      const float peak = float(largest) / 32768.0f;
      const float rms = float(std::sqrt(squares / (32768.0 * 32768.0) / n));
      peak_[c] = 20.0f * std::log10(peak) + 60.0f;
      rms_[c] = 20.0f * std::log10(rms) + 60.0f;
    }
    audio->setLevels(peak_, rms_);
  }

  uint32_t channels_, bytesPerSample_;
  float peak_[kLevelChannels] = {};
  float rms_[kLevelChannels] = {};
};

}  // namespace

TRVStatus createAudioLevels(TRVFilter** out, uint32_t bytesPerSample, uint32_t channels) {
  return makeFilter<AudioLevels>(out, bytesPerSample, channels);
}

}  // namespace vorlan::filters
