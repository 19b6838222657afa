// Exact values of the conversions on hand-made pictures: the colour
// arithmetic, the clamps, the packing and the chroma filters.
#include <gtest/gtest.h>
#include <prores/convert.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Planes of one colour (codes at `bits`), `width` x 1.
struct Solid {
  std::vector<uint16_t> y, cb, cr;
  PrPlanarImage image{};
  Solid(int width, int chroma, int bits, std::vector<uint16_t> luma, std::vector<uint16_t> cbs,
        std::vector<uint16_t> crs)
      : y(std::move(luma)), cb(std::move(cbs)), cr(std::move(crs)) {
    y.resize(size_t(width), y.back());
    const size_t cw = chroma == 3 ? size_t(width) : (size_t(width) + 1) / 2;
    cb.resize(cw, cb.back());
    cr.resize(cw, cr.back());
    image.plane[0] = y.data();
    image.plane[1] = cb.data();
    image.plane[2] = cr.data();
    image.stride[0] = ptrdiff_t(2 * y.size());
    image.stride[1] = image.stride[2] = ptrdiff_t(2 * cw);
    image.width = width;
    image.height = 1;
    image.chroma = chroma;
    image.bits = bits;
  }
};

std::vector<uint8_t> decode(const Solid& s, uint32_t layout, int matrix, size_t bytes) {
  std::vector<uint8_t> out(bytes + 8, 0xEE);
  const PrImageBuffer dst{out.data(), int32_t(bytes), layout, s.image.width, 1};
  prWriteLayoutRows(s.image, dst, 0, 1, matrix);
  return out;
}

// First pixel bytes of 4:4:4 pictures (10-bit codes times 8 at 13 bits).
TEST(DecodeValues, RgbPixelsOfKnownColours) {
  struct Case {
    uint16_t y, cb, cr;
    int matrix;
    uint32_t layout;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {64, 512, 512, 6, kPrB64a, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}},
      {940, 512, 512, 6, kPrR10k, {0xFF, 0xFF, 0xFF, 0xFC}},
      {940, 512, 512, 1, kPrR210, {0x3F, 0xFF, 0xFF, 0xFF}},
      {250, 409, 960, 1, kPrR10k, {0xFF, 0xC0, 0x00, 0x00}},
      {250, 409, 960, 1, kPrN302, {0x00, 0x00, 0xC0, 0xFF}},
      {250, 409, 960, 1, kPrB64a, {0xFF, 0xFF, 0xFF, 0xED, 0, 0, 0, 0}},
      {512, 512, 512, 6, kPrR10k, {0x82, 0xE0, 0xB8, 0x2C}},
      {512, 512, 512, 6, kPrR210, {0x20, 0xB8, 0x2E, 0x0B}},
      {512, 512, 512, 6, kPrB64a, {0xFF, 0xFF, 0x82, 0xEC, 0x82, 0xEC, 0x82, 0xEC}},
      {64, 512, 512, 9, kPrArgb32, {0xFF, 0, 0, 0}},
      {64, 512, 512, 9, kPrBgra, {0, 0, 0, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << " " << c.cb << " " << c.cr << " matrix " << c.matrix);
    const Solid s(16, 3, 13, {uint16_t(c.y * 8)}, {uint16_t(c.cb * 8)}, {uint16_t(c.cr * 8)});
    const auto out = decode(s, c.layout, c.matrix, 16 * c.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + long(c.bytes.size())), c.bytes);
  }
}

// Ties go to the even neighbour whatever the caller's rounding mode.
TEST(DecodeValues, HalvesRoundToEven) {
  std::fesetround(FE_DOWNWARD);
  for (const auto& [sample, expected] : {std::pair{-2416, 42}, std::pair{-80, 128}}) {
    const Solid s(2, 3, 13, {uint16_t(sample + 4096)}, {4096}, {4096});
    const auto out = decode(s, kPrArgb32, 6, 8);
    EXPECT_EQ(out[1], expected);
    EXPECT_EQ(out[2], expected);
    EXPECT_EQ(out[3], expected);
  }
  EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
  std::fesetround(FE_TONEAREST);
}

// A neutral grey through the 4:2:2 path; the odd pixel's chroma is the mean
// of its neighbours' (codes 400 and 600 give 500).
TEST(DecodeValues, FourTwoTwoInterpolation) {
  const Solid grey(4, 2, 13, {4096}, {4096}, {4096});
  const auto g = decode(grey, kPrR10k, 1, 16);
  EXPECT_EQ(std::vector<uint8_t>(g.begin(), g.begin() + 4), (std::vector<uint8_t>{0x82, 0xE0, 0xB8, 0x2C}));
  const Solid a(3, 2, 13, {4096}, {400 * 8, 600 * 8}, {4096});
  const Solid b(3, 3, 13, {4096}, {500 * 8}, {4096});
  const auto odd = decode(a, kPrB64a, 6, 24), mean = decode(b, kPrB64a, 6, 24);
  EXPECT_EQ(std::vector<uint8_t>(odd.begin() + 8, odd.begin() + 16),
            std::vector<uint8_t>(mean.begin() + 8, mean.begin() + 16));
}

// v210: a width of 7 takes two groups; the unused slots hold black.
TEST(DecodeValues, V210PartialGroup) {
  const Solid s(7, 2, 10, {940}, {448}, {576});
  const auto out = decode(s, kPrV210, 1, 32);
  auto word = [&](int i) { return uint32_t(out[4 * i]) | out[4 * i + 1] << 8 | out[4 * i + 2] << 16 | out[4 * i + 3] << 24; };
  EXPECT_EQ(word(4), 448u | 940u << 10 | 576u << 20);  // Cb6 Y6 Cr6
  EXPECT_EQ(word(5), 64u | 512u << 10 | 64u << 20);    // Y7 black, then black
  EXPECT_EQ(out[32], 0xEE);                             // nothing past the groups
}

std::vector<int> encodeSamples(const std::vector<uint8_t>& row, uint32_t layout, int width, int chroma, int matrix,
                               int plane, int index) {
  const size_t n = static_cast<size_t>(width);
  std::vector<uint16_t> y(n), cb(n), cr(n);
  PrPlanarImage p{};
  p.plane[0] = y.data();
  p.plane[1] = cb.data();
  p.plane[2] = cr.data();
  p.stride[0] = p.stride[1] = p.stride[2] = ptrdiff_t(2 * width);
  p.width = width;
  p.height = 1;
  p.chroma = chroma;
  p.bits = 12;
  const PrImageBuffer src{const_cast<uint8_t*>(row.data()), int32_t(row.size()), layout, width, 1};
  prReadLayoutRows(src, p, 0, 1, matrix);
  const auto& v = plane == 0 ? y : plane == 1 ? cb : cr;
  return {int(v[size_t(index)]) - 2048};
}

// Samples the encoder codes (12-bit codes minus 2048).
TEST(EncodeValues, RgbAndYuvSamples) {
  const std::vector<uint8_t> blue{255, 0, 0, 255};
  EXPECT_EQ(encodeSamples(blue, kPrArgb32, 1, 3, 1, 0, 0)[0], -1539);
  EXPECT_EQ(encodeSamples(blue, kPrArgb32, 1, 3, 1, 1, 0)[0], 1792);
  EXPECT_EQ(encodeSamples(blue, kPrArgb32, 1, 3, 1, 2, 0)[0], -164);
  const std::vector<uint8_t> white{255, 255, 255, 255};
  EXPECT_EQ(encodeSamples(white, kPrArgb32, 1, 3, 9, 0, 0)[0], 1712);
  const std::vector<uint8_t> extremes{0, 0, 255, 255};  // 2vuy Cb 0, Y 0, Cr 255, Y 255
  EXPECT_EQ(encodeSamples(extremes, kPr2vuy, 2, 2, 6, 1, 0)[0], -2048);
  EXPECT_EQ(encodeSamples(extremes, kPr2vuy, 2, 2, 6, 0, 1)[0], 2032);
}

// 4:2:2 coding of RGB: the v216 words of a red, blue, red, blue row under
// BT.709, read as 16-bit codes ((v + 8) / 16).
TEST(EncodeValues, RgbRowsCodedFourTwoTwo) {
  const std::vector<uint8_t> row{255, 255, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 0, 255};
  auto code = [](int v) { return (v + 8) / 16 - 2048; };
  EXPECT_EQ(encodeSamples(row, kPrArgb32, 4, 2, 1, 1, 0)[0], code(35008));
  EXPECT_EQ(encodeSamples(row, kPrArgb32, 4, 2, 1, 0, 0)[0], code(16015));
  EXPECT_EQ(encodeSamples(row, kPrArgb32, 4, 2, 1, 2, 0)[0], code(53615));
  EXPECT_EQ(encodeSamples(row, kPrArgb32, 4, 2, 1, 0, 1)[0], code(8144));
  EXPECT_EQ(encodeSamples(row, kPrArgb32, 4, 2, 1, 1, 1)[0], code(43819));
  EXPECT_EQ(encodeSamples(row, kPrArgb32, 4, 2, 1, 2, 1)[0], code(45789));
}

// The 4:4:4:4 Y'CbCr readers: 8-bit and r408 luma, floats, and the chroma
// low-pass of 4:2:2 coding.
TEST(EncodeValues, FourFourFourYuvSamples) {
  const std::vector<uint8_t> r408{255, 0, 0, 255, 255, 240, 128, 128};  // A Y' Cb Cr
  EXPECT_EQ(encodeSamples(r408, kPrR408, 2, 3, 6, 0, 0)[0], -1792);
  EXPECT_EQ(encodeSamples(r408, kPrR408, 2, 3, 6, 0, 1)[0], 2032);
  EXPECT_EQ(encodeSamples(r408, kPrY408, 2, 3, 6, 1, 0)[0], -2048);
  // Width 2 coded 4:2:2: pixel 0's chroma becomes (3 x(0) + x(1) + 2) >> 2.
  EXPECT_EQ(encodeSamples(r408, kPrY408, 2, 2, 6, 1, 0)[0], ((3 * 0 + 128 + 2) >> 2) * 16 - 2048);
  auto floats = [](std::vector<float> v) {
    std::vector<uint8_t> b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  const auto r4fl = floats({1, 0.0f, 1.0f, 0.5f, 1, 1.0f, std::nanf(""), 0.0f});
  EXPECT_EQ(encodeSamples(r4fl, kPrR4fl, 2, 3, 6, 0, 0)[0], -1792);
  EXPECT_EQ(encodeSamples(r4fl, kPrR4fl, 2, 3, 6, 1, 0)[0], 2032);
  EXPECT_EQ(encodeSamples(r4fl, kPrR4fl, 2, 3, 6, 2, 0)[0], -8);
  EXPECT_EQ(encodeSamples(r4fl, kPrR4fl, 2, 3, 6, 0, 1)[0], 2032);
  EXPECT_EQ(encodeSamples(r4fl, kPrR4fl, 2, 3, 6, 1, 1)[0], -2048);
}

// The limits of each Y'CbCr layout, reached from planes at the extremes the
// slice decoder now delivers (the whole 8- and 13-bit ranges): 2vuy and v408
// keep 1-254, y408 0-255, r408 0-239, v216 and y416 0-65528.
TEST(DecodeValues, LayoutLimitsAtTheExtremes) {
  struct Case {
    int bits, chroma;
    uint16_t low, high;
    uint32_t layout;
    size_t bytes;
    std::vector<uint8_t> lowBytes, highBytes;  // the first pixel (pair)
  };
  const Case cases[] = {
      {8, 2, 0, 255, kPr2vuy, 4, {1, 1, 1, 1}, {254, 254, 254, 254}},
      {8, 3, 0, 255, kPrV408, 4, {1, 1, 1, 235}, {254, 254, 254, 235}},
      {8, 3, 0, 255, kPrY408, 4, {255, 0, 0, 0}, {255, 255, 255, 255}},
      {8, 3, 0, 255, kPrR408, 4, {255, 0, 0, 0}, {255, 239, 255, 255}},
      {13, 2, 0, 8191, kPrV216, 8, {0, 0, 0, 0, 0, 0, 0, 0}, {0xF8, 0xFF, 0xF8, 0xFF, 0xF8, 0xFF, 0xF8, 0xFF}},
      {13, 3, 0, 8191, kPrY416, 8, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, {0xFF, 0xFF, 0xF8, 0xFF, 0xF8, 0xFF, 0xF8, 0xFF}},
  };
  for (const Case& c : cases) {
    for (const bool high : {false, true}) {
      const uint16_t v = high ? c.high : c.low;
      const Solid s(2, c.chroma, c.bits, {v}, {v}, {v});
      const auto out = decode(s, c.layout, 6, 2 * c.bytes);
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.bytes), high ? c.highBytes : c.lowBytes)
          << c.layout << (high ? " high" : " low");
    }
  }
  // Rows of 16 pixels and more take the vector form of 2vuy: the same limits.
  for (const uint16_t v : {uint16_t(0), uint16_t(255)}) {
    const Solid wide(32, 2, 8, {v}, {v}, {v});
    const auto out = decode(wide, kPr2vuy, 6, 64);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 64), std::vector<uint8_t>(64, v == 0 ? 1 : 254));
  }
}

TEST(DecodeValues, FourFourFourYuvPixels) {
  const Solid black(2, 3, 8, {16}, {128}, {128});
  const auto r408 = decode(black, kPrR408, 6, 8), v408 = decode(black, kPrV408, 6, 8);
  EXPECT_EQ(std::vector<uint8_t>(r408.begin(), r408.begin() + 4), (std::vector<uint8_t>{255, 0, 128, 128}));
  EXPECT_EQ(std::vector<uint8_t>(v408.begin(), v408.begin() + 4), (std::vector<uint8_t>{128, 16, 128, 235}));
  const Solid top(1, 3, 13, {8160}, {4096}, {8160});
  const auto f = decode(top, kPrR4fl, 6, 16);
  float v[4];
  std::memcpy(v, f.data(), 16);
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[1], 7648 * float(1.0 / 8160));
  EXPECT_EQ(v[2], 4096 * float(1.0 / 8160));
  EXPECT_EQ(v[3], 1.0f);
}

}  // namespace

namespace {

// v408 carries its alpha at video levels, 16 transparent to 235 opaque: the
// encoder widens it to the whole range, the decoder narrows it back, and
// the layouts with full-range alpha keep theirs.
TEST(AlphaValues, V408AlphaIsAtVideoLevels) {
  struct Case {
    uint32_t layout;
    uint8_t alpha;      // in the layout's pixel
    uint16_t coded;     // the 16-bit alpha the encoder codes
  };
  const Case encodeCases[] = {
      {kPrV408, 0, 0},      {kPrV408, 16, 0},          {kPrV408, 17, 257},       {kPrV408, 20, 5 * 257},
      {kPrV408, 128, 130 * 257}, {kPrV408, 235, 65535}, {kPrV408, 255, 65535},
      {kPrY408, 235, 235 * 257}, {kPrArgb32, 16, 16 * 257},
  };
  for (const Case& c : encodeCases) {
    std::vector<uint8_t> pixel{128, 128, 128, 128};
    pixel[c.layout == kPrV408 ? 3 : 0] = c.alpha;
    std::vector<uint16_t> y(1), cb(1), cr(1), a(1, 0xEEEE);
    PrPlanarImage p{{y.data(), cb.data(), cr.data(), a.data()}, {2, 2, 2, 2}, 1, 1, 3, 12};
    const PrImageBuffer src{pixel.data(), 4, c.layout, 1, 1};
    prReadLayoutRows(src, p, 0, 1, 6);
    EXPECT_EQ(a[0], c.coded) << c.layout << " alpha " << int(c.alpha);
  }
  struct Back {
    uint16_t alpha;  // decoded, 16-bit (8-bit streams times 257)
    uint8_t v408;
  };
  for (const Back b : {Back{0, 16}, Back{257, 17}, Back{32768, 126}, Back{130 * 257, 128}, Back{65280, 234},
                       Back{65535, 235}}) {
    Solid s(1, 3, 8, {128}, {128}, {128});
    std::vector<uint16_t> a(1, b.alpha);
    s.image.plane[3] = a.data();
    s.image.stride[3] = 2;
    const auto out = decode(s, kPrV408, 6, 4);
    EXPECT_EQ(out[3], b.v408) << "alpha " << b.alpha;
  }
}

}  // namespace
