// Every conversion pair: the portable and the SSE4.1 builds give the same
// bytes on random pictures of many widths, read nothing outside the rows'
// units and leave no output byte unwritten.
#include <gtest/gtest.h>
#include <pixconv/pixel_converter.h>

#include <climits>
#include <random>
#include <vector>

namespace {

using pixconv::Isa;
using pixconv::PixelConverter;

struct Pair {
  int32_t source, target;
};

std::vector<Pair> allPairs() {
  std::vector<Pair> pairs;
  for (int32_t s = 0; s < 20; ++s) {
    for (int32_t t = 0; t < 20; ++t) {
      if (pixconv::hasConversion(s, t)) pairs.push_back({s, t});
    }
  }
  return pairs;
}

// Row bytes as the engine allocates them: whole units rounded up to 64.
size_t paddedRow(int32_t code, int32_t width) {
  if (code == pixconv::kCodeV210Planes) return (size_t(width) * 20 / 8 + 63) / 64 * 64;
  return (pixconv::rowExtent(code, width) + 63) / 64 * 64;
}

std::vector<uint8_t> convert(const Pair& p, int32_t width, int32_t height, const std::vector<uint8_t>& input,
                             size_t inStride, Isa isa, uint8_t prefill) {
  const size_t outStride = paddedRow(p.target, width);
  std::vector<uint8_t> out(outStride * height, prefill);
  PixelConverter converter(width, height, p.source, p.target);
  converter.setIsa(isa);
  converter.setOutput(out.data(), int32_t(outStride));
  EXPECT_TRUE(converter.convert(input.data(), int32_t(inStride)));
  return out;
}

TEST(KernelTable, EveryPairAgreesAcrossBuildsAndWritesEveryByte) {
  const std::vector<Pair> pairs = allPairs();
  ASSERT_EQ(pairs.size(), 67u);  // the listed pairs, with 2vuy and code 9 to r210, and r210 to b64a
  if (pixconv::bestIsa() != Isa::kSse41) GTEST_SKIP() << "no SSE4.1";
  std::vector<int32_t> widths;
  for (int32_t w = 1; w <= 64; ++w) widths.push_back(w);
  for (int32_t w : {95, 96, 97, 100, 719, 720, 1279, 1280, 1281, 1919, 1920, 1930}) widths.push_back(w);
  std::mt19937 random(7);
  for (const Pair& p : pairs) {
    for (int32_t width : widths) {
      const int32_t height = 3;
      SCOPED_TRACE(testing::Message() << p.source << " -> " << p.target << " at width " << width);
      // Input exactly as large as the converter may read, with a stride
      // that is not the engine's.
      const size_t inStride = pixconv::rowExtent(p.source, width) + (width % 3) * 4;
      std::vector<uint8_t> input(pixconv::pictureExtent(p.source, width, height, inStride));
      for (uint8_t& b : input) b = uint8_t(random());
      const auto portable = convert(p, width, height, input, inStride, Isa::kPortable, 0x00);
      const auto portable2 = convert(p, width, height, input, inStride, Isa::kPortable, 0xFF);
      const auto vector = convert(p, width, height, input, inStride, Isa::kSse41, 0x5A);
      ASSERT_EQ(portable, portable2) << "bytes left unwritten";
      ASSERT_EQ(portable, vector) << "SSE4.1 differs from portable";
    }
  }
}

TEST(KernelTable, PairsWithoutConversionWriteNothing) {
  for (const Pair p : {Pair{2, 2}, Pair{8, 2}, Pair{9, 12}, Pair{3, 9}, Pair{1, 2}}) {
    EXPECT_FALSE(pixconv::hasConversion(p.source, p.target));
    std::vector<uint8_t> in(256, 1), out(256, 0xAB);
    PixelConverter converter(8, 2, p.source, p.target);
    converter.setOutput(out.data(), 128);
    EXPECT_FALSE(converter.convert(in.data(), 128));
    EXPECT_EQ(out, std::vector<uint8_t>(256, 0xAB));
  }
}

TEST(KernelTable, OutputsTooSmallForTheTargetAreRefused) {
  for (const Pair p : {Pair{4, 2}, Pair{4, 11}, Pair{2, 11}}) {
    std::vector<uint8_t> in(4096, 1), out(64, 0xAB);
    PixelConverter converter(48, 2, p.source, p.target);
    converter.setOutput(out.data(), 32);  // a row of 48 pixels needs more, and so do the planes
    EXPECT_FALSE(converter.convert(in.data(), 256)) << p.source << " -> " << p.target;
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0xAB));
  }
}

// Sides the row code cannot address are refused, in both builds, without
// touching either picture (the strides are as large as the rows would need;
// the buffers are small because nothing may be read or written).
TEST(KernelTable, PicturesThatCannotBeAddressedAreRefused) {
  struct Case {
    int32_t source, target;
    uint32_t width, height;
    int32_t inStride, outStride;
  };
  const Case cases[] = {
      {2, 4, 1u << 31, 1, 64, 64},              // a width of 2^31
      {7, 2, 0xFFFFFFFFu, 2, 64, 64},           // the widest
      {2, 4, 6, 1u << 31, 16, 16},              // a height of 2^31
      {4, 2, 6, 0xFFFFFFFFu, 16, 12},           // the tallest
      {2, 11, 8, 0x80000001u, 16, 64},          // two planes
      {11, 4, 12, 1u << 31, 0, 32},
      {2, 12, 1u << 30, 1, 64, 64},             // a code-12 row of 2^32 bytes
      {11, 2, 1073741776u, 1, 0, INT32_MAX},    // rows that fit, a component row beyond int
      {14, 2, 1u << 28, 1, 64, 1 << 29},        // a b64a row of 2^31 bytes
      {17, 3, 477218589u, 1, 64, INT32_MAX},    // a packed 12-bit row of 2^31 + 4 bytes
      {2, 7, 536870912u, 1, 64, 64},            // a BGRA row of 2^31 bytes
  };
  std::vector<uint8_t> in(256, 0x11);
  for (const Case& c : cases) {
    for (Isa isa : {Isa::kPortable, Isa::kSse41}) {
      SCOPED_TRACE(testing::Message() << c.source << " -> " << c.target << " at " << c.width << " x " << c.height);
      std::vector<uint8_t> out(256, 0xAB);
      PixelConverter converter(c.width, c.height, c.source, c.target);
      converter.setIsa(isa);
      converter.setOutput(out.data(), c.outStride);
      EXPECT_FALSE(converter.convert(in.data(), c.inStride));
      EXPECT_EQ(out, std::vector<uint8_t>(256, 0xAB));
      EXPECT_EQ(in, std::vector<uint8_t>(256, 0x11));
    }
  }
}

TEST(KernelTable, ExternalIdsMapToConverterCodes) {
  const int32_t expected[] = {2, 12, 4, 3, 9, 6, 12, 14, 15, 16, 10, 11, 7, 17, 8};
  for (int32_t id = 0; id < 15; ++id) EXPECT_EQ(pixconv::toConverterCode(id), expected[id]) << id;
  EXPECT_EQ(pixconv::toConverterCode(15), 2);
  EXPECT_EQ(pixconv::toConverterCode(-1), 2);
}

}  // namespace
