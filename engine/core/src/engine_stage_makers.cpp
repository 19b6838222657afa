// Where the core meets the engine filters. The burn-in filter is not part of
// the engine yet: chains that need it end with the status of a missing stage.
#include "vorlan/core/stage_makers.h"

#include "vorlan/filters/engine_filters.h"

namespace vorlan::core {
namespace {

TRVStatus noFilter(TRVFilter** out) {
  if (out) *out = nullptr;
  return kStatusAllBits;
}
TRVStatus audioProcessor(TRVFilter** out, int32_t sourceBytes, int32_t targetBytes, int32_t sourceChannels,
                         int32_t targetChannels) {
  auto count = [](int32_t v) { return v < 0 ? 0u : uint32_t(v); };
  return filters::createAudioProcessor(out, count(sourceBytes), count(targetBytes), count(sourceChannels),
                                       count(targetChannels));
}
int32_t sameClass(int32_t format) { return format; }

}  // namespace

StageMakers engineStageMakers() {
  return StageMakers{filters::createCscFilter, filters::createScaleFilter,      filters::createLutFilter, noFilter,
                     audioProcessor,           filters::decodedPixelFormat, sameClass};
}

}  // namespace vorlan::core
