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
      // Two samples of a channel in one 8-byte store: its last two bytes
      // land where the channel's next sample goes and are overwritten by
      // it. The last one or two sample frames (whose extra bytes would lie
      // past the source or in the next run) go by three.
      const size_t step = channels * n;
      for (; i + 2 < samples; i += 2) {
        uint8_t* out = destination + i * n;
        const uint8_t* first = source;
        for (size_t c = 0; c < channels; ++c, first += n, out += runBytes) {
          uint32_t a, b;
          std::memcpy(&a, first, 4);
          std::memcpy(&b, first + step, 4);
          const uint64_t v = (a & 0xFFFFFFu) | (uint64_t{b} << 24);
          std::memcpy(out, &v, 8);
        }
        source += 2 * step;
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
