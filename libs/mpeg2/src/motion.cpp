#include "motion.h"

namespace xdcam_decoder {

namespace {

inline uint32_t avg(uint32_t a, uint32_t b) { return (a + b + 1) >> 1; }

template <int HalfX, int HalfY>
void rows(const uint8_t* s, int32_t ss, int32_t width, int32_t height, uint8_t* d, int32_t ds, bool average) {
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

BlockSource locateBlock(const ReferencePlane& r, int32_t x, int32_t y, int32_t vx, int32_t vy, int32_t width,
                        int32_t height) {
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
  return BlockSource{r.base + iy * r.stride + ix, r.stride, halfX, halfY};
}

void predictRowsPortable(const BlockSource& b, int32_t width, int32_t height, uint8_t* destination,
                         int32_t destinationStride, bool average) {
  switch (b.halfX * 2 + b.halfY) {
    case 0: rows<0, 0>(b.samples, b.stride, width, height, destination, destinationStride, average); break;
    case 1: rows<0, 1>(b.samples, b.stride, width, height, destination, destinationStride, average); break;
    case 2: rows<1, 0>(b.samples, b.stride, width, height, destination, destinationStride, average); break;
    default: rows<1, 1>(b.samples, b.stride, width, height, destination, destinationStride, average); break;
  }
}

}  // namespace xdcam_decoder
