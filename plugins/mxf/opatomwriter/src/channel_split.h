#pragma once
// Interleaved PCM split into one run of samples per channel.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vorlan::opatom {

// Copies samples sample frames of channels interleaved channels of width
// bytes from source into destination, channel c's samples contiguous from
// destination + c * samples * width: one pass over the source. Widths 1 to
// 4; others copy nothing (false).
inline bool splitChannels(const uint8_t* source, size_t channels, size_t samples, size_t width, uint8_t* destination) {
  auto run = [&](auto w) {
    constexpr size_t n = decltype(w)::value;
    const size_t runBytes = samples * n;
    size_t i = 0;
    if constexpr (n == 3) {
      // Four bytes moved at a time: the fourth lands where the channel's
      // next sample goes and is overwritten by it; the last sample frame
      // (whose fourth bytes lie past the source or in the next run) goes
      // by three.
      for (; i + 1 < samples; ++i) {
        uint8_t* out = destination + i * n;
        for (size_t c = 0; c < channels; ++c, source += n, out += runBytes) {
          uint32_t v;
          std::memcpy(&v, source, 4);
          std::memcpy(out, &v, 4);
        }
      }
    }
    for (; i < samples; ++i) {
      uint8_t* out = destination + i * n;
      for (size_t c = 0; c < channels; ++c, source += n, out += runBytes) std::memcpy(out, source, n);
    }
  };
  switch (width) {
    case 1: run(std::integral_constant<size_t, 1>{}); return true;
    case 2: run(std::integral_constant<size_t, 2>{}); return true;
    case 3: run(std::integral_constant<size_t, 3>{}); return true;
    case 4: run(std::integral_constant<size_t, 4>{}); return true;
    default: return false;
  }
}

}  // namespace vorlan::opatom
