// H.264 access units between the byte-stream form an encoder writes (start
// codes) and the form MP4 and MOV tracks carry (4-byte lengths), and the
// decoder configuration record built from a unit's parameter sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trv::avci {

// Every NAL unit of the access unit behind its 4-byte big-endian length.
// Units start after 00 00 01 (a fourth leading zero belongs to the start
// code); zero bytes before a start code end no unit. Bytes before the first
// start code are dropped.
std::vector<uint8_t> toLengthPrefixed(const uint8_t* data, size_t size);

// The AVCDecoderConfigurationRecord (ISO/IEC 14496-15) of the sequence (7)
// and picture (8) parameter sets among length-prefixed units: version 1,
// profile, constraint flags and level from the first sequence set, 4-byte
// lengths, the sets behind 16-bit lengths. Empty without a sequence set.
std::vector<uint8_t> buildAvcDecoderConfig(const uint8_t* units, size_t size);

}  // namespace trv::avci
