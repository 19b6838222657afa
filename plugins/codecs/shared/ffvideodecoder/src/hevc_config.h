// An HEVC configuration record (hvcC) cut to what a property record could
// carry: the decoder keeps the parameter-set arrays that arrived whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trv::codecs {

// The record with only its complete NAL units, the counts rewritten; an
// intact record comes back unchanged, one too short for its header empty.
std::vector<uint8_t> wholeHevcConfig(const uint8_t* data, size_t size);

// The length of the NAL unit size fields of the samples that a decoder
// configuration describes as FFmpeg reads it: 1 to 4 for an hvcC, 0 for
// start codes (a configuration of parameter sets in Annex B, or none).
int hevcLengthSize(const uint8_t* config, size_t size);

// The type of the first picture NAL unit of a coded picture whose NAL units
// carry size fields of lengthSize bytes (0: start codes); -1 without one.
int firstHevcPictureNalType(const uint8_t* data, size_t size, int lengthSize);

}  // namespace trv::codecs
