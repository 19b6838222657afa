#pragma once
// The value maps the MOV file info answers through: H.273 colour code
// points, "pasp" ratios, DNx qualities and mastering-display presets.
#include <cstdint>

namespace vorlan::mov {

// -1 (no "colr" box) stays -1; code points not listed give 0.
int32_t colourPrimariesFromH273(int32_t code);
int32_t transferFromH273(int32_t code);
int32_t matrixFromH273(int32_t code);
// 0 for 0/0, -1 for a ratio that is not listed.
int32_t pixelAspectCode(int32_t h, int32_t v);
// The quality of a DNx track; `quality` unchanged where the tables say nothing.
int32_t dnxQuality(int32_t codec, int32_t compressionId, int32_t rateNumerator, int32_t quality);
// -1 without a mastering display, 2 to 5 for the fixed volumes, else 1.
int32_t masteringPreset(bool present, const int32_t coordinates[8]);

}  // namespace vorlan::mov
