// The SSE4.1 build of the 24-bit channel split (compiled with -msse4.1).
#include <smmintrin.h>

#include "channel_split.h"

namespace vorlan::opatom::detail {
namespace {

// How far ahead of the frames being split the source is prefetched: far
// enough to hide the memory's latency when the source is beyond the
// caches, near enough to be still there when used.
constexpr size_t kPrefetchAhead = 2048;

// Lane j of a widened vector of frame f (f of a block of four) holds
// sample (j - f) mod 4 of the four, as the low three bytes of 32 bits, so
// that picking lane j of frame (j - k) mod 4 gathers sample k of all four
// frames in a vector with only blends.
inline __m128i widenMask(int f) {
  alignas(16) int8_t m[16];
  for (int j = 0; j < 4; ++j)
    for (int b = 0; b < 4; ++b) m[4 * j + b] = b < 3 ? int8_t(3 * ((j - f + 4) % 4) + b) : int8_t(-1);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

// Sample k's four frames, gathered as above, back to twelve bytes in frame
// order (the vector's last four bytes zero).
inline __m128i narrowMask(int k) {
  alignas(16) int8_t m[16];
  for (int f = 0; f < 4; ++f)
    for (int b = 0; b < 3; ++b) m[3 * f + b] = int8_t(4 * ((f + k) % 4) + b);
  for (int b = 12; b < 16; ++b) m[b] = -1;
  return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

template <int lanes>
inline __m128i blend(__m128i a, __m128i b) {
  return _mm_castps_si128(_mm_blend_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), lanes));
}

}  // namespace

size_t splitChannels24Sse41(const uint8_t* source, size_t channels, size_t samples, uint8_t* destination) {
  // Blocks of four sample frames; of each block, four channels at a time:
  // four 16-byte loads (the first twelve bytes of each are the four
  // samples), transposed, and a 16-byte store per channel whose last four
  // bytes land where the channel's next block goes. A block is split here
  // while those four bytes (and the four bytes loaded past its last frame)
  // lie within the next two frames.
  const size_t step = channels * 3;
  const size_t runBytes = samples * 3;
  const __m128i widen0 = widenMask(0), widen1 = widenMask(1), widen2 = widenMask(2), widen3 = widenMask(3);
  const __m128i narrow0 = narrowMask(0), narrow1 = narrowMask(1), narrow2 = narrowMask(2), narrow3 = narrowMask(3);
  size_t i = 0;
  for (; i + 6 <= samples; i += 4) {
    for (size_t at = 0; at < 4 * step; at += 64)
      _mm_prefetch(reinterpret_cast<const char*>(source + kPrefetchAhead + at), _MM_HINT_T0);
    uint8_t* out = destination + i * 3;
    for (size_t c = 0; c < channels; c += 4, out += 4 * runBytes) {
      const uint8_t* in = source + c * 3;
      const __m128i r0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), widen0);
      const __m128i r1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + step)), widen1);
      const __m128i r2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * step)), widen2);
      const __m128i r3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * step)), widen3);
      // Lanes (r0 r1 r0 r1), (r2 r3 r2 r3), (r3 r0 r3 r0), (r1 r2 r1 r2).
      const __m128i a = blend<0xA>(r0, r1), b = blend<0xA>(r2, r3), d = blend<0xA>(r3, r0), e = blend<0xA>(r1, r2);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(blend<0xC>(a, b), narrow0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + runBytes), _mm_shuffle_epi8(blend<0xC>(d, e), narrow1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * runBytes), _mm_shuffle_epi8(blend<0xC>(b, a), narrow2));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * runBytes), _mm_shuffle_epi8(blend<0xC>(e, d), narrow3));
    }
    source += 4 * step;
  }
  return i;
}

}  // namespace vorlan::opatom::detail
