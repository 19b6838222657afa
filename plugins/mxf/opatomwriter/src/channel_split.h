#pragma once
// Interleaved PCM split into one run of samples per channel.
#include <cstddef>
#include <cstdint>

namespace vorlan::opatom {

// Copies samples sample frames of channels interleaved channels of width
// bytes from source into destination, channel c's samples contiguous from
// destination + c * samples * width: one pass over the source. Widths 1 to
// 4; others copy nothing (false). 24-bit samples of a multiple of four
// channels go through vector code where the processor has SSE4.1; every
// layout gives the same bytes.
bool splitChannels(const uint8_t* source, size_t channels, size_t samples, size_t width, uint8_t* destination);

namespace detail {

// The SSE4.1 build (channel_split_sse41.cpp, compiled with -msse4.1) for
// 24-bit samples, channels a multiple of four: splits the leading sample
// frames it can without touching a byte past a run or the source, and
// returns how many; the caller splits the rest.
size_t splitChannels24Sse41(const uint8_t* source, size_t channels, size_t samples, uint8_t* destination);

}  // namespace detail
}  // namespace vorlan::opatom
