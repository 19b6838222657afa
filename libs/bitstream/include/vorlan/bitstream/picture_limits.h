#pragma once
// The largest picture side a coded frame's or stream's header may claim
// (8192: 8K pictures and their portrait form): a claim past it is refused
// before anything is allocated for the picture.
#include <cstdint>

namespace vorlan::bitstream {

inline constexpr int32_t kMaxPictureSide = 8192;

}  // namespace vorlan::bitstream
