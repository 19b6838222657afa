// Compiled with -mssse3; called only when the processor has it.
#include <tmmintrin.h>

#include "argb_rows.h"

namespace vorlan::tiffreader::simd {

namespace {

constexpr char z = char(0x80);  // a shuffle slot that becomes zero

inline void put(uint16_t* out, __m128i words, bool aligned) {
  if (aligned) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(out), words);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), words);
  }
}

inline __m128i load(const uint8_t* in) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)); }

inline bool aligned(const uint16_t* out) { return (reinterpret_cast<uintptr_t>(out) & 15) == 0; }

// 16-bit R G B (6 bytes) into A R G B with A = FFFF, four pixels a step.
int64_t rgb16(const uint8_t* in, uint16_t* out, int64_t cols) {
  const __m128i order = _mm_setr_epi8(z, z, 0, 1, 2, 3, 4, 5, z, z, 6, 7, 8, 9, 10, 11);
  const __m128i opaque = _mm_setr_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  const bool a = aligned(out);
  int64_t c = 0;
  // The second load reaches 4 bytes into the fifth pixel.
  for (; c + 5 <= cols; c += 4, in += 24, out += 16) {
    put(out, _mm_or_si128(_mm_shuffle_epi8(load(in), order), opaque), a);
    put(out + 8, _mm_or_si128(_mm_shuffle_epi8(load(in + 12), order), opaque), a);
  }
  return c;
}

// 16-bit R G B A (8 bytes) into A R G B, two pixels a step.
int64_t rgba16(const uint8_t* in, uint16_t* out, int64_t cols) {
  const __m128i order = _mm_setr_epi8(6, 7, 0, 1, 2, 3, 4, 5, 14, 15, 8, 9, 10, 11, 12, 13);
  const bool a = aligned(out);
  int64_t c = 0;
  for (; c + 2 <= cols; c += 2, in += 16, out += 8) put(out, _mm_shuffle_epi8(load(in), order), a);
  return c;
}

// 8-bit R G B, each sample repeated into both bytes of its word (× 257),
// four pixels a step.
int64_t rgb8(const uint8_t* in, uint16_t* out, int64_t cols) {
  const __m128i low = _mm_setr_epi8(z, z, 0, 0, 1, 1, 2, 2, z, z, 3, 3, 4, 4, 5, 5);
  const __m128i high = _mm_setr_epi8(z, z, 6, 6, 7, 7, 8, 8, z, z, 9, 9, 10, 10, 11, 11);
  const __m128i opaque = _mm_setr_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  const bool a = aligned(out);
  int64_t c = 0;
  // One load of 16 bytes covers five and a third pixels.
  for (; c + 6 <= cols; c += 4, in += 12, out += 16) {
    const __m128i v = load(in);
    put(out, _mm_or_si128(_mm_shuffle_epi8(v, low), opaque), a);
    put(out + 8, _mm_or_si128(_mm_shuffle_epi8(v, high), opaque), a);
  }
  return c;
}

// 8-bit R G B A into A R G B words (× 257), four pixels a step.
int64_t rgba8(const uint8_t* in, uint16_t* out, int64_t cols) {
  const __m128i low = _mm_setr_epi8(3, 3, 0, 0, 1, 1, 2, 2, 7, 7, 4, 4, 5, 5, 6, 6);
  const __m128i high = _mm_setr_epi8(11, 11, 8, 8, 9, 9, 10, 10, 15, 15, 12, 12, 13, 13, 14, 14);
  const bool a = aligned(out);
  int64_t c = 0;
  for (; c + 4 <= cols; c += 4, in += 16, out += 16) {
    const __m128i v = load(in);
    put(out, _mm_shuffle_epi8(v, low), a);
    put(out + 8, _mm_shuffle_epi8(v, high), a);
  }
  return c;
}

}  // namespace

Row rowFor(int bytes, bool alpha) {
  if (bytes == 1) return alpha ? rgba8 : rgb8;
  if (bytes == 2) return alpha ? rgba16 : rgb16;
  return nullptr;
}

void storesDone() { _mm_sfence(); }

}  // namespace vorlan::tiffreader::simd
