#include "qc_timecodes.h"

#include "vorlan/tools/picture_models.h"
#include "vorlan/tools/timecode.h"

namespace vorlan::qc {
namespace {

std::string timecodeText(int64_t frames, const MediaTiming& timing, const std::string& rate) {
  const auto clamped = static_cast<int32_t>(frames > INT32_MAX ? INT32_MAX : frames);
  return tools::timecodeToString(tools::framesToTimecode(clamped, timing.dropFrame, timing.timebase)) + ":" + rate;
}

}  // namespace

TamrelFileEntry fileEntryOf(const std::string& source, const MediaTiming& timing) {
  const std::string rate =
      Orn::frameRateFromMedia(timing.rateNumerator, timing.rateDenominator, timing.interlaced)->getRateText();
  return {source, source, "1", timecodeText(timing.startFrames, timing, rate),
          timecodeText(int64_t{timing.startFrames} + timing.duration, timing, rate)};
}

}  // namespace vorlan::qc
