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

}  // namespace trv::codecs
