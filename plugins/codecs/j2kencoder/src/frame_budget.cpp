/*
 * Turns a quality code and a frame rate into bytes per frame, and that into the size limit of each
 * coded image.
 */
#include "frame_budget.h"

namespace trv::codecs {

uint32_t qualityMegabits(int32_t quality) {
  struct Row {
    int32_t quality;
    uint32_t megabits;
  };
  static constexpr Row kRows[] = {{702, 120}, {703, 160}, {704, 200}, {705, 250}, {706, 500}};
  for (const Row& row : kRows)
    if (row.quality == quality) return row.megabits;
  return 100;
}

uint32_t frameBudget(int32_t quality, uint32_t numerator, uint32_t denominator, int32_t interlaced) {
  if (numerator == 0 || denominator == 0) return 0;
  double fps = double(numerator) / double(denominator);
  if (interlaced != 0) fps /= 2;
  const uint32_t bytesPerSecond = uint32_t(qualityMegabits(quality) * 1000000u) >> 3;
  // Code 701 is not in the table and gets 100 Mbit/s: 12500000 bytes a second, or 500000 per frame
  // at 25 fps.
  const double budget = double(bytesPerSecond) / fps;
  // Converting a double too large for 32 bits would be undefined, so such a budget becomes 0.
  return budget >= 4294967295.0 ? 0 : uint32_t(budget);
}

uint32_t imageLimit(uint32_t budget, int32_t interlaced) {
  const uint32_t share = budget >> (interlaced != 0 ? 1 : 0);
  return share > kImageReserve ? share - kImageReserve : 0;
}

}  // namespace trv::codecs
