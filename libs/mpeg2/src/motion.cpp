#include "motion.h"

namespace xdcam_decoder {

namespace {

inline uint32_t avg(uint32_t a, uint32_t b) { return (a + b + 1) >> 1; }

template <int HalfX, int HalfY>
void predictRows(const uint8_t* s, int32_t ss, int32_t width, int32_t height, uint8_t* d, int32_t ds, bool average) {
  for (int32_t row = 0; row < height; ++row, s += ss, d += ds) {
    for (int32_t x = 0; x < width; ++x) {
      uint32_t p;
      if (HalfX && HalfY) {
        p = avg(avg(s[x], s[x + 1]), avg(s[x + ss], s[x + ss + 1]));
      } else if (HalfX) {
        p = avg(s[x], s[x + 1]);
      } else if (HalfY) {
        p = avg(s[x], s[x + ss]);
      } else {
        p = s[x];
      }
      d[x] = uint8_t(average ? avg(d[x], p) : p);
    }
  }
}

}  // namespace

void predictBlock(const ReferencePlane& r, int32_t x, int32_t y, int32_t vx, int32_t vy, int32_t width, int32_t height,
                  uint8_t* destination, int32_t destinationStride, bool average) {
  int32_t halfX = vx & 1, halfY = vy & 1;
  int32_t ix = x + (vx >> 1), iy = y + (vy >> 1);
  if (ix < 0 || ix + width + halfX > r.width) {
    ix = x;
    halfX = 0;
  }
  if (iy < 0 || iy + height + halfY > r.lines) {
    iy = y;
    halfY = 0;
  }
  const uint8_t* s = r.base + iy * r.stride + ix;
  switch (halfX * 2 + halfY) {
    case 0: predictRows<0, 0>(s, r.stride, width, height, destination, destinationStride, average); break;
    case 1: predictRows<0, 1>(s, r.stride, width, height, destination, destinationStride, average); break;
    case 2: predictRows<1, 0>(s, r.stride, width, height, destination, destinationStride, average); break;
    default: predictRows<1, 1>(s, r.stride, width, height, destination, destinationStride, average); break;
  }
}

}  // namespace xdcam_decoder
