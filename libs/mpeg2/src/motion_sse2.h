#pragma once
// Prediction rows on 16-byte vectors: the byte rounding average
// (a + b + 1) >> 1 of _mm_avg_epu8 for every half-sample position and for
// the second prediction. Bit for bit the portable form of motion.cpp.
// Included by motion.h, so that the slice layer's calls are inlined.
#include <emmintrin.h>

#include <cstddef>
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

// The Cb row at p (low half) and the Cr row gap bytes after it (high half).
inline __m128i loadPair(const uint8_t* p, ptrdiff_t gap) {
  const __m128d cb = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  return _mm_castpd_si128(_mm_loadh_pd(cb, reinterpret_cast<const double*>(p + gap)));
}

template <int HalfX, int HalfY>
inline void pairRows(const uint8_t* s, ptrdiff_t sg, int32_t ss, int32_t height, uint8_t* d, ptrdiff_t dg,
                     int32_t ds, bool average) {
  for (int32_t row = 0; row < height; ++row, s += ss, d += ds) {
    __m128i p = loadPair(s, sg);
    if (HalfX) p = _mm_avg_epu8(p, loadPair(s + 1, sg));
    if (HalfY) {
      __m128i below = loadPair(s + ss, sg);
      if (HalfX) below = _mm_avg_epu8(below, loadPair(s + ss + 1, sg));
      p = _mm_avg_epu8(p, below);
    }
    if (average) p = _mm_avg_epu8(p, loadPair(d, dg));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), p);
    _mm_storeh_pd(reinterpret_cast<double*>(d + dg), _mm_castsi128_pd(p));
  }
}

}  // namespace sse2

// The 8-wide Cb and Cr blocks of one prediction in one pass: b locates the
// Cb samples, the Cr ones lie sourceGap bytes after them and their
// destination destinationGap bytes after the Cb destination (the two
// chroma planes have the same geometry).
inline void predictChromaRows(const BlockSource& b, ptrdiff_t sourceGap, int32_t height, uint8_t* destination,
                              ptrdiff_t destinationGap, int32_t destinationStride, bool average) {
  const uint8_t* s = b.samples;
  const int32_t ss = b.stride;
  uint8_t* d = destination;
  const int32_t ds = destinationStride;
  switch (b.halfX * 2 + b.halfY) {
    case 0: sse2::pairRows<0, 0>(s, sourceGap, ss, height, d, destinationGap, ds, average); break;
    case 1: sse2::pairRows<0, 1>(s, sourceGap, ss, height, d, destinationGap, ds, average); break;
    case 2: sse2::pairRows<1, 0>(s, sourceGap, ss, height, d, destinationGap, ds, average); break;
    default: sse2::pairRows<1, 1>(s, sourceGap, ss, height, d, destinationGap, ds, average); break;
  }
}

inline void predictRows(const BlockSource& b, int32_t width, int32_t height, uint8_t* destination,
                        int32_t destinationStride, bool average) {
  if (width == 16) {
    sse2::rowsOf<16>(b, height, destination, destinationStride, average);
  } else {
    sse2::rowsOf<8>(b, height, destination, destinationStride, average);
  }
}

}  // namespace xdcam_decoder
