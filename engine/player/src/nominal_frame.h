#pragma once
// The nominal sound of a frame at the file's frame rate, as the players pace
// and pad by it.
#include <cstdint>

#include "trv/glue/timecode.h"

namespace vorlan::player {

// The longest a frame lasts for the players: that of a frame at half a frame
// a second, the slowest rate they take (below).
inline constexpr int32_t kLongestFrameMs = 2000;

// Samples at 48 kHz in frame `frame` at rate numerator / denominator; 0 for
// a rate that is not positive. A rate below half a frame a second (the
// slowest the caption writers take; slower ones only come from damaged
// files) counts as that rate, so that no frame lasts longer than two
// seconds: at 1/1000000 a player paced by it would sleep for hours, and its
// silence would not fit 32 bits.
inline int32_t nominalSamples(int32_t frame, int32_t numerator, int32_t denominator) {
  if (numerator <= 0 || denominator <= 0) return 0;
  if (int64_t{numerator} * 2 < denominator) return trv::audioSamplesPerFrame(frame, 1, 2);
  return trv::audioSamplesPerFrame(frame, numerator, denominator);
}

}  // namespace vorlan::player
