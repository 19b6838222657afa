#include "channel_split.h"

#include <cstring>
#include <type_traits>

namespace vorlan::opatom {
namespace {

// Sample frames from first on, of n-byte samples, the portable way.
template <size_t n>
void splitFrom(const uint8_t* source, size_t channels, size_t samples, size_t first, uint8_t* destination) {
  const size_t runBytes = samples * n;
  const size_t step = channels * n;
  size_t i = first;
  source += first * step;
  if constexpr (n == 3) {
    // Two samples of a channel in one 8-byte store: its last two bytes
    // land where the channel's next sample goes and are overwritten by
    // it. The last one or two sample frames (whose extra bytes would lie
    // past the source or in the next run) go by three.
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
}

bool hasSse41() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1") != 0;
  }();
  return has;
}

}  // namespace

bool splitChannels(const uint8_t* source, size_t channels, size_t samples, size_t width, uint8_t* destination) {
  switch (width) {
    case 1: splitFrom<1>(source, channels, samples, 0, destination); return true;
    case 2: splitFrom<2>(source, channels, samples, 0, destination); return true;
    case 3: {
      const size_t done = channels % 4 == 0 && hasSse41()
                              ? detail::splitChannels24Sse41(source, channels, samples, destination)
                              : 0;
      splitFrom<3>(source, channels, samples, done, destination);
      return true;
    }
    case 4: splitFrom<4>(source, channels, samples, 0, destination); return true;
    default: return false;
  }
}

}  // namespace vorlan::opatom
