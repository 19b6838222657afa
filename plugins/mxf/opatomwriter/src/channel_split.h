#pragma once
// One channel of interleaved PCM, copied out into a run of its samples.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vorlan::opatom {

// Copies samples samples of width bytes from source (every step bytes) to
// destination (contiguous). Widths 1 to 4; others copy nothing (false).
inline bool splitChannel(const uint8_t* source, size_t step, uint8_t* destination, size_t samples, size_t width) {
  auto run = [&](auto w) {
    constexpr size_t n = decltype(w)::value;
    for (size_t i = 0; i < samples; ++i, source += step, destination += n) std::memcpy(destination, source, n);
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
