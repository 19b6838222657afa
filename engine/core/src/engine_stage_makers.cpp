// Where the core meets the engine filters. Without the filter library in
// the build no stage can be made, and chains that need one end with the
// status of a missing stage.
#include "vorlan/core/stage_makers.h"

#if VORLAN_ENGINE_FILTERS
#include "vorlan/filters/engine_filters.h"
#endif

namespace vorlan::core {
namespace {

TRVStatus noFilter(TRVFilter** out) {
  if (out) *out = nullptr;
  return kStatusAllBits;
}

#if VORLAN_ENGINE_FILTERS
TRVStatus audioProcessor(TRVFilter** out, int32_t sourceBytes, int32_t targetBytes, int32_t sourceChannels,
                         int32_t targetChannels) {
  auto count = [](int32_t v) { return v < 0 ? 0u : static_cast<uint32_t>(v); };
  return filters::createAudioProcessor(out, count(sourceBytes), count(targetBytes), count(sourceChannels),
                                       count(targetChannels));
}
TRVStatus audioLevels(TRVFilter** out, int32_t bytesPerSample, int32_t channels) {
  auto count = [](int32_t v) { return v < 0 ? 0u : static_cast<uint32_t>(v); };
  return filters::createAudioLevels(out, count(bytesPerSample), count(channels));
}
#else
TRVStatus noConversion(TRVFilter** out, int32_t, int32_t) { return noFilter(out); }
TRVStatus noScale(TRVFilter** out, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return noFilter(out); }
TRVStatus noAudioProcessor(TRVFilter** out, int32_t, int32_t, int32_t, int32_t) { return noFilter(out); }
int32_t sameFormat(int32_t, int32_t colorSpace, int32_t) { return colorSpace; }
int32_t sameClass(int32_t format) { return format; }
TRVStatus noLevels(TRVFilter** out, int32_t, int32_t) { return noFilter(out); }
#endif

}  // namespace

StageMakers engineStageMakers() {
#if VORLAN_ENGINE_FILTERS
  return StageMakers{filters::createCscFilter, filters::createScaleFilter,   filters::createLutFilter,
                     filters::createBurnsFilter, audioProcessor, filters::decodedPixelFormat,
                     filters::burnInPixelClass, audioLevels, filters::displayPixelFormat};
#else
  return StageMakers{noConversion, noScale, noFilter, noFilter, noAudioProcessor, sameFormat, sameClass, noLevels,
                     sameClass};
#endif
}

}  // namespace vorlan::core
