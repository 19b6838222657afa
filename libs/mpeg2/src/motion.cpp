/*
 * Builds a predicted block sample by sample in plain C++. The half-sample flags select one of four
 * instantiations of a single row loop, and chroma takes that same path once per plane.
 */
#include "motion.h"

namespace xdcam_decoder {

namespace {

// Ties round up, as in _mm_avg_epu8: 2 and 3 give 3.
inline uint32_t avg(uint32_t a, uint32_t b) { return (a + b + 1) >> 1; }

template <int HalfX, int HalfY>
void rows(const uint8_t* s, int32_t ss, int32_t width, int32_t height, uint8_t* d, int32_t ds, bool average) {
  for (int32_t row = 0; row < height; ++row, s += ss, d += ds) {
    for (int32_t x = 0; x < width; ++x) {
      uint32_t p;
      if (HalfX && HalfY) {
        // Each stage rounds, so the order matters: 0, 1 over 0, 0 gives avg(1, 0) = 1, where one
        // rounded sum of four would give 0.
        p = avg(avg(s[x], s[x + 1]), avg(s[x + ss], s[x + ss + 1]));
      } else if (HalfX) {
        p = avg(s[x], s[x + 1]);
      } else if (HalfY) {
        p = avg(s[x], s[x + ss]);
      } else {
        p = s[x];
      }
      // With average set, d must already hold the earlier prediction; 10 there and p = 13 store
      // 12.
      d[x] = uint8_t(average ? avg(d[x], p) : p);
    }
  }
}

}  // namespace

void predictRowsPortable(const BlockSource& b, int32_t width, int32_t height, uint8_t* destination,
                         int32_t destinationStride, bool average) {
  // Flags must be 0 or 1; halfX = 1, halfY = 0 gives case 2.
  switch (b.halfX * 2 + b.halfY) {
    case 0: rows<0, 0>(b.samples, b.stride, width, height, destination, destinationStride, average); break;
    case 1: rows<0, 1>(b.samples, b.stride, width, height, destination, destinationStride, average); break;
    case 2: rows<1, 0>(b.samples, b.stride, width, height, destination, destinationStride, average); break;
    default: rows<1, 1>(b.samples, b.stride, width, height, destination, destinationStride, average); break;
  }
}

void predictChromaRowsPortable(const BlockSource& b, ptrdiff_t sourceGap, int32_t height, uint8_t* destination,
                               ptrdiff_t destinationGap, int32_t destinationStride, bool average) {
  predictRowsPortable(b, 8, height, destination, destinationStride, average);
  const BlockSource cr{b.samples + sourceGap, b.stride, b.halfX, b.halfY};
  predictRowsPortable(cr, 8, height, destination + destinationGap, destinationStride, average);
}

}  // namespace xdcam_decoder
