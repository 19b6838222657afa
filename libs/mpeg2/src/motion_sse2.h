#pragma once
// Prediction rows on 16-byte vectors: the byte rounding average
// (a + b + 1) >> 1 of _mm_avg_epu8 for every half-sample position and for
// the second prediction. Bit for bit the portable form of motion.cpp.
// Included by motion.h, so that the slice layer's calls are inlined.
#include <emmintrin.h>

#include <cstdint>

namespace xdcam_decoder {

namespace sse2 {

template <int Width>
inline __m128i loadRow(const uint8_t* p) {
  if constexpr (Width == 16) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  } else {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  }
}

template <int Width>
inline void storeRow(uint8_t* p, __m128i v) {
  if constexpr (Width == 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  }
}

template <int Width, int HalfX, int HalfY>
inline void rows(const uint8_t* s, int32_t ss, int32_t height, uint8_t* d, int32_t ds, bool average) {
  for (int32_t row = 0; row < height; ++row, s += ss, d += ds) {
    __m128i p = loadRow<Width>(s);
    if (HalfX) p = _mm_avg_epu8(p, loadRow<Width>(s + 1));
    if (HalfY) {
      __m128i below = loadRow<Width>(s + ss);
      if (HalfX) below = _mm_avg_epu8(below, loadRow<Width>(s + ss + 1));
      p = _mm_avg_epu8(p, below);
    }
    if (average) p = _mm_avg_epu8(p, loadRow<Width>(d));
    storeRow<Width>(d, p);
  }
}

template <int Width>
inline void rowsOf(const BlockSource& b, int32_t height, uint8_t* d, int32_t ds, bool average) {
  switch (b.halfX * 2 + b.halfY) {
    case 0: rows<Width, 0, 0>(b.samples, b.stride, height, d, ds, average); break;
    case 1: rows<Width, 0, 1>(b.samples, b.stride, height, d, ds, average); break;
    case 2: rows<Width, 1, 0>(b.samples, b.stride, height, d, ds, average); break;
    default: rows<Width, 1, 1>(b.samples, b.stride, height, d, ds, average); break;
  }
}

}  // namespace sse2

inline void predictRows(const BlockSource& b, int32_t width, int32_t height, uint8_t* destination,
                        int32_t destinationStride, bool average) {
  if (width == 16) {
    sse2::rowsOf<16>(b, height, destination, destinationStride, average);
  } else {
    sse2::rowsOf<8>(b, height, destination, destinationStride, average);
  }
}

}  // namespace xdcam_decoder
