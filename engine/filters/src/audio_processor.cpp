// The audio processor: each frame's interleaved PCM rebuilt into the output
// layout, every output channel from an input channel, silence, a tone or the
// fill buffer.
#include <trv/glue/audio.h>
#include <trv/glue/ref_counted.h>
#include <trv/glue/sample.h>
#include <trv/glue/timecode.h>
#include <trv/property_payloads.h>

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "engine_filter.h"
#include "vorlan/filters/engine_filters.h"

namespace vorlan::filters {
namespace {

class AudioProcessor final : public EngineFilter {
 public:
  AudioProcessor(uint32_t bytesIn, uint32_t bytesOut, uint32_t channelsIn, uint32_t channelsOut)
      : routes_(channelsOut, trv::prop::kRouteUnrouted),
        channelsIn_(channelsIn),
        channelsOut_(channelsOut),
        bytesIn_(bytesIn),
        bytesOut_(bytesOut) {}
  ~AudioProcessor() override { trv::safeRelease(&fill_); }

  const char* getName() override { return "Audio processor"; }

  TRVStatus process(TRVSample* sample) override {
    if (sample == nullptr) return kStatusWrongPointer;
    return guarded([&] { return rebuild(sample); });
  }

 protected:
  void takeProperty(const TRVProperty& record) override {
    switch (record.id()) {
      case kPropAudioRoute: {
        const auto route = record.get<trv::prop::AudioRoute>();
        if (route.outputChannel < 0 || uint32_t(route.outputChannel) >= channelsOut_) break;
        routes_[route.outputChannel] = route.source;
        if (route.source > trv::prop::kRouteSilence) {
          tones_[route.outputChannel] = std::make_shared<trv::audio::ToneGenerator>(route.source, bytesOut_);
        }
        break;
      }
      case kPropFrameRate: {
        const auto rate = record.get<trv::prop::FrameRate>();
        rateNumerator_ = rate.numerator;
        rateDenominator_ = rate.denominator;
        break;
      }
      case kPropAudioObject:
        trv::holdReference(fill_, record.get<trv::prop::AudioObject>().value);
        break;
      default:
        break;
    }
    EngineFilter::takeProperty(record);
  }

 private:
  bool passesThrough() const {
    if (fill_ != nullptr) return false;
    for (uint32_t j = 0; j < channelsOut_; ++j) {
      const int32_t r = routes_[j];
      if (r == trv::prop::kRouteUnrouted) continue;
      if (r == int32_t(j) && bytesIn_ == bytesOut_ && channelsIn_ == channelsOut_) continue;
      return false;
    }
    return true;
  }

  TRVStatus rebuild(TRVSample* sample) {
    if (next() == nullptr) return kStatusOk;
    if (passesThrough()) return next()->process(sample);
    TRVDataSample* audio = sample->getAudio();
    const uint8_t* in = audio != nullptr ? static_cast<const uint8_t*>(audio->getBuffer(0)) : nullptr;
    const int32_t inSize = in != nullptr ? std::max(audio->getSize(0), 0) : 0;
    const uint32_t inFrame = bytesIn_ * channelsIn_;
    const int32_t nominal =
        std::max(trv::audioSamplesPerFrame(sample->getFrameNumber(), rateNumerator_, rateDenominator_), 0);
    // The input's own sample frames: an audio part whose buffer is empty
    // gets the nominal count, but has nothing to copy from.
    const uint32_t inputSamples = inFrame > 0 ? uint32_t(inSize) / inFrame : 0;
    const uint32_t samples = inSize > 0 && inFrame > 0 ? inputSamples : uint32_t(nominal);
    const uint32_t outFrame = channelsOut_ * bytesOut_;
    const uint64_t outBytes = uint64_t(samples) * outFrame;
    if (outBytes > uint64_t(INT32_MAX)) return kStatusWrongData;
    const uint32_t size = uint32_t(outBytes), stride = outFrame;
    TRVDataSample* made = nullptr;
    if (trv::createDataSample(&made, nullptr, &size, &stride, 1, nullptr, nullptr) != kStatusOk) {
      return kStatusOutOfMemory;
    }
    auto* out = static_cast<uint8_t*>(made->getBuffer(0));
    if (out == nullptr && size > 0) {
      made->release();
      return kStatusOutOfMemory;
    }
    // Channels with nothing to copy (no fill buffer, an input channel the
    // frame lacks, widths without a conversion) stay silent.
    if (size > 0 && bytesOut_ > 0) trv::fillSilence(out, bytesOut_, bytesOut_, size / bytesOut_);
    for (uint32_t j = 0; j < channelsOut_ && size > 0; ++j) {
      writeChannel(j, in, inputSamples, samples, uint32_t(nominal), out);
    }
    const TRVStatus status = passRebuilt(sample, nullptr, made);
    made->release();
    return status;
  }

  void writeChannel(uint32_t j, const uint8_t* in, uint32_t inputSamples, uint32_t samples, uint32_t nominal,
                    uint8_t* out) {
    const int32_t route = routes_[j];
    const uint32_t outFrame = channelsOut_ * bytesOut_;
    uint8_t* channel = out + j * bytesOut_;
    if (route == trv::prop::kRouteUnrouted) {
      const uint8_t* fill = fill_ != nullptr ? static_cast<const uint8_t*>(fill_->getBuffer(0)) : nullptr;
      if (fill == nullptr) return;
      const uint32_t held = uint32_t(std::max(fill_->getSize(0), 0)) / outFrame;
      const uint32_t count = std::min({nominal, samples, held});
      trv::copyAudioSamples(fill + j * bytesOut_, channel, outFrame, outFrame, count, int32_t(bytesOut_),
                            int32_t(bytesOut_), false);
    } else if (route >= 0 && route < trv::prop::kRouteSilence) {
      if (in == nullptr || uint32_t(route) >= channelsIn_) return;
      trv::copyAudioSamples(in + uint32_t(route) * bytesIn_, channel, channelsIn_ * bytesIn_, outFrame,
                            std::min(samples, inputSamples), int32_t(bytesIn_), int32_t(bytesOut_), false);
    } else if (route == trv::prop::kRouteSilence) {
      trv::fillSilence(channel, outFrame, bytesOut_, samples);
    } else if (route > trv::prop::kRouteSilence) {
      const auto tone = tones_.find(int32_t(j));
      if (tone != tones_.end()) tone->second->generate(channel, int32_t(samples), int32_t(channelsOut_));
    }
  }

  std::vector<int32_t> routes_;
  uint32_t channelsIn_, channelsOut_, bytesIn_, bytesOut_;
  int32_t rateNumerator_ = 24000, rateDenominator_ = 1000;
  std::map<int32_t, std::shared_ptr<trv::audio::ToneGenerator>> tones_;
  TRVDataSample* fill_ = nullptr;
};

}  // namespace

TRVStatus createAudioProcessor(TRVFilter** out, uint32_t bytesIn, uint32_t bytesOut, uint32_t channelsIn,
                               uint32_t channelsOut) {
  return makeFilter<AudioProcessor>(out, bytesIn, bytesOut, channelsIn, channelsOut);
}

}  // namespace vorlan::filters
