#pragma once
// What coded H.264 data's first sequence parameter set tells: its profile
// and whether it codes fields.
#include <cstddef>
#include <cstdint>

namespace vorlan::bitstream {

// 1 when the first sequence parameter set (NAL type 7 after a 00 00 01
// prefix within the first 257 window positions) has frame_mbs_only_flag 0;
// 0 otherwise, also when none is found or the data ends inside it.
int32_t h264SpsIsInterlaced(const uint8_t* data, uint32_t length);

// profile_idc of the first sequence parameter set (NAL type 7 after a
// 00 00 01 prefix) anywhere in the data; 0 when there is none.
uint32_t h264SpsProfile(const uint8_t* data, size_t length);

// Whether the profile may code more than 8 bits or 4:2:2 and 4:4:4 chroma
// (High 10, High 4:2:2, High 4:4:4 and High 4:4:4 Predictive): streams the
// decoders hand on in the 10-bit layout.
bool h264ProfileCodesBeyond8Bit420(uint32_t profile);

}  // namespace vorlan::bitstream
