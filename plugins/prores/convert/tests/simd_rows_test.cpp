// The SSE4.1 rows give exactly what the portable rows give.
#include <gtest/gtest.h>
#include <prores/convert.h>

#include <random>
#include <vector>

namespace {

struct Planes {
  std::vector<uint16_t> y, cb, cr;
  PrPlanarImage image{};
  Planes(int width, int height, int bits) : y(size_t(width * height)), cb(size_t((width + 1) / 2 * height)), cr(cb.size()) {
    image.plane[0] = y.data();
    image.plane[1] = cb.data();
    image.plane[2] = cr.data();
    image.stride[0] = 2 * width;
    image.stride[1] = image.stride[2] = 2 * ((width + 1) / 2);
    image.width = width;
    image.height = height;
    image.chroma = 2;
    image.bits = bits;
  }
};

template <typename Run>
void bothWays(Run run) {
  prSetSimdEnabled(false);
  const auto portable = run();
  prSetSimdEnabled(true);
  const auto simd = run();
  EXPECT_EQ(portable, simd);
}

TEST(SimdRows, TwoVuyBothWaysMatchThePortableRows) {
  std::mt19937 random(7);
  for (const int width : {16, 37, 64, 100}) {
    SCOPED_TRACE(width);
    const int height = 3;
    Planes decoded(width, height, 8);
    for (auto* v : {&decoded.y, &decoded.cb, &decoded.cr})
      for (auto& s : *v) s = uint16_t(1 + random() % 254);
    const int stride = (width + 1) / 2 * 4 + 4;
    bothWays([&] {
      std::vector<uint8_t> out(size_t(stride * height), 0);
      prWriteLayoutRows(decoded.image, {out.data(), stride, kPr2vuy, width, height}, 0, height, 6);
      return out;
    });
    std::vector<uint8_t> source(size_t(stride * height));
    for (auto& b : source) b = uint8_t(random());
    bothWays([&] {
      Planes read(width, height, 12);
      prReadLayoutRows({source.data(), stride, kPr2vuy, width, height}, read.image, 0, height, 6);
      return std::vector<std::vector<uint16_t>>{read.y, read.cb, read.cr};
    });
  }
}

}  // namespace
