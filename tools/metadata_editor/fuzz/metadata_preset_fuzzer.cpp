// Any text as a metadata preset: applied or refused with PresetFailure, never
// anything else; labels sent never exceed one record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "editor_settings.h"
#include "metadata_preset.h"

namespace {

using namespace vorlan::metadata;

// Discards what a preset sends and checks only the values with a limit. A broken limit traps
// instead of throwing, so no catch can hide it.
class NoEditor final : public PresetTarget {
 public:
  void setFieldLayout(int32_t) override {}
  void setStartTimecode(int32_t, int32_t, int32_t) override {}
  void setTapeName(const std::string&) override {}
  void setFrameRate(int32_t numerator, int32_t denominator) override {
    if (numerator <= 0 || denominator <= 0) __builtin_trap();
  }
  void setScreenPadding(bool, int32_t, int32_t, int32_t, int32_t) override {}
  void setPixelAspectRatio(int32_t) override {}
  void setColorDescription(bool, int32_t, int32_t, int32_t) override {}
  void setColorRange(int32_t) override {}
  void setGamma(bool, float) override {}
  void setAudioLabels(int32_t, const std::vector<int32_t>& labels) override {
    if (labels.size() > kMaxLabelsPerTrack) __builtin_trap();
  }
  void setAudioLanguage(int32_t, const std::string&, bool) override {}
  void setTrackName(int32_t, const std::string&) override {}
  void setTrackOrder(int32_t, int32_t) override {}
};

}  // namespace

// The input's length also chooses the source: its remainders by 3 and by 2 give all six pairs of
// wrapper kind and scan, so 7 bytes mean kind 1, interlaced. Only PresetFailure is caught; any
// other exception escapes and is reported by the fuzzer as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PresetSource source;
  source.timecodeRate = 25;
  source.wrapperKind = size % 3;
  source.interlaced = size % 2;
  // Two tracks of different channel counts, so that labels can be tried against both a narrow and
  // a wide one.
  source.channelsPerTrack = {2, 8};
  NoEditor editor;
  try {
    sendPreset(std::string(reinterpret_cast<const char*>(data), size), source, editor);
  } catch (const PresetFailure&) {
  }
  return 0;
}
