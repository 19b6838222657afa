#pragma once
// The interlace test of an H.264 sequence parameter set found in coded data.
#include <cstdint>

namespace vorlan::bitstream {

// 1 when the first sequence parameter set (NAL type 7 after a 00 00 01
// prefix within the first 257 window positions) has frame_mbs_only_flag 0;
// 0 otherwise, also when none is found or the data ends inside it.
int32_t h264SpsIsInterlaced(const uint8_t* data, uint32_t length);

}  // namespace vorlan::bitstream
