// The byte budgets of the JPEG 2000 encoder's quality codes.
#pragma once

#include <cstdint>

namespace trv::codecs {

inline constexpr int32_t kQualityLossless = 700;
// Room kept in every rate-limited image for what the limit does not count.
inline constexpr uint32_t kImageReserve = 10240;

// Bit rate in Mbit/s of a rate-limited quality code.
uint32_t qualityMegabits(int32_t quality);
// Bytes per frame of a rate-limited quality at numerator / denominator
// frames per second (fields counted as half frames); 0 for a rate that
// is not a positive number.
uint32_t frameBudget(int32_t quality, uint32_t numerator, uint32_t denominator, int32_t interlaced);
// Byte limit of each image of a frame: its share of the budget less the
// reserve; 0 when the share does not exceed the reserve.
uint32_t imageLimit(uint32_t budget, int32_t interlaced);

}  // namespace trv::codecs
