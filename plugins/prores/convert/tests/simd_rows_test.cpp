// The SSE4.1 rows give exactly what the portable rows give.
#include <gtest/gtest.h>
#include <prores/convert.h>

#include <random>
#include <string>
#include <vector>

namespace {

// One 4:2:2 picture in memory. The image holds raw pointers into the three vectors, so a copy's
// image would still point at the original's samples. An odd width rounds its chroma up: 37 pixels
// give 19 chroma samples per row.
struct Planes {
  std::vector<uint16_t> y, cb, cr;
  PrPlanarImage image{};
  Planes(int width, int height, int bits) : y(size_t(width * height)), cb(size_t((width + 1) / 2 * height)), cr(cb.size()) {
    image.plane[0] = y.data();
    image.plane[1] = cb.data();
    image.plane[2] = cr.data();
    // Strides count bytes, two per sample: width 37 gives 74 for luma and 38 for chroma.
    image.stride[0] = 2 * width;
    image.stride[1] = image.stride[2] = 2 * ((width + 1) / 2);
    image.width = width;
    image.height = height;
    image.chroma = 2;
    image.bits = bits;
  }
};

// The run must build its output afresh and return it by value, or the second pass would overwrite
// what the first is compared with. The switch is left on afterwards.
template <typename Run>
void bothWays(Run run) {
  prSetSimdEnabled(false);
  const auto portable = run();
  prSetSimdEnabled(true);
  const auto simd = run();
  EXPECT_EQ(portable, simd);
}

// The layouts with SSE4.1 rows, the code range their planes hold, and
// widths below, at and past the vector groups (an odd one, rows whose ends
// are not 16-byte aligned, and longer ones).
struct SimdLayout {
  const char* name;
  uint32_t fourcc;
  int bits;
  uint16_t lo, hi;
};
constexpr SimdLayout kSimdLayouts[] = {{"2vuy", kPr2vuy, 8, 1, 254}, {"v210", kPrV210, 10, 4, 1019}};

TEST(SimdRows, BothWaysMatchThePortableRows) {
  // The fixed seed makes a failing width fail again with the same samples.
  std::mt19937 random(7);
  for (const SimdLayout& layout : kSimdLayouts) {
    for (const int width : {12, 16, 18, 37, 64, 100, 1920}) {
      SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(width));
      const int height = 3;
      Planes decoded(width, height, layout.bits);
      for (auto* v : {&decoded.y, &decoded.cb, &decoded.cr})
        for (auto& s : *v) s = uint16_t(layout.lo + random() % (layout.hi - layout.lo + 1));
      for (const int pad : {4, 16}) {
        const int stride = int(prSourceRowBytes(layout.fourcc, width)) + pad;
        bothWays([&] {
          // Zero filling makes the row padding comparable too, so a write past the row end by just
          // one of the two versions shows up.
          std::vector<uint8_t> out(size_t(stride * height), 0);
          prWriteLayoutRows(decoded.image, {out.data(), stride, layout.fourcc, width, height}, 0, height, 6);
          return out;
        });
        std::vector<uint8_t> source(size_t(stride * height));
        // Packed input takes arbitrary bytes, not just codes between lo and hi.
        for (auto& b : source) b = uint8_t(random());
        bothWays([&] {
          Planes read(width, height, 12);
          prReadLayoutRows({source.data(), stride, layout.fourcc, width, height}, read.image, 0, height, 6);
          return std::vector<std::vector<uint16_t>>{read.y, read.cb, read.cr};
        });
      }
    }
  }
}

}  // namespace
