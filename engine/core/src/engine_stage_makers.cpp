// Where the core meets the engine filters. Until the filter library is part
// of the engine no stage can be made: chains that need one end with the
// status of a missing stage.
#include "vorlan/core/stage_makers.h"

namespace vorlan::core {
namespace {

TRVStatus noConversion(TRVFilter** out, int32_t, int32_t) {
  if (out) *out = nullptr;
  return kStatusAllBits;
}
TRVStatus noScale(TRVFilter** out, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  if (out) *out = nullptr;
  return kStatusAllBits;
}
TRVStatus noFilter(TRVFilter** out) {
  if (out) *out = nullptr;
  return kStatusAllBits;
}
TRVStatus noAudioProcessor(TRVFilter** out, int32_t, int32_t, int32_t, int32_t) {
  if (out) *out = nullptr;
  return kStatusAllBits;
}
int32_t sameFormat(int32_t, int32_t colorSpace, int32_t) { return colorSpace; }
int32_t sameClass(int32_t format) { return format; }

}  // namespace

StageMakers engineStageMakers() {
  return StageMakers{noConversion, noScale, noFilter, noFilter, noAudioProcessor, sameFormat, sameClass};
}

}  // namespace vorlan::core
