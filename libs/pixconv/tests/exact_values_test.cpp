// Values the conversions must give exactly, and the pixels each leaves to
// black.
#include <gtest/gtest.h>
#include <pixconv/pixel_converter.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint32_t be32(const uint8_t* p) { return p[3] | p[2] << 8 | p[1] << 16 | uint32_t(p[0]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void putLe16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void putBe32(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v); }

Bytes run(int32_t source, int32_t target, int32_t width, int32_t height, const Bytes& in, int32_t inStride,
          int32_t outStride) {
  Bytes out(size_t(outStride) * height, 0xEE);
  pixconv::PixelConverter c(width, height, source, target);
  c.setOutput(out.data(), outStride);
  EXPECT_TRUE(c.convert(in.data(), inStride));
  return out;
}

TEST(ExactValues, GreyBgraTo2vuy) {
  for (const auto& [v, y] : {std::pair{255, 235}, std::pair{0, 16}, std::pair{128, 126}}) {
    Bytes in = {uint8_t(v), uint8_t(v), uint8_t(v), 255, uint8_t(v), uint8_t(v), uint8_t(v), 255};
    const Bytes out = run(7, 2, 2, 1, in, 8, 64);
    EXPECT_EQ(out[0], 128);
    EXPECT_EQ(out[1], y) << v;
    EXPECT_EQ(out[2], 128);
    EXPECT_EQ(out[3], y);
  }
}

TEST(ExactValues, R210WhiteToV210) {
  Bytes in(24);
  for (int x = 0; x < 6; ++x) putBe32(&in[4 * x], 1023u << 20 | 1023u << 10 | 1023u);
  const Bytes out = run(3, 4, 6, 1, in, 24, 128);
  const uint32_t w0 = le32(&out[0]), w1 = le32(&out[4]);
  EXPECT_EQ(w0 & 1023, 512u);
  EXPECT_EQ((w0 >> 10) & 1023, 943u);
  EXPECT_EQ((w0 >> 20) & 1023, 512u);
  EXPECT_EQ(w1 & 1023, 943u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(le32(&out[4 * i]) >> 30, 3u);
}

TEST(ExactValues, Argb16RedGreenTo2vuy) {
  Bytes in(16, 0);
  putLe16(&in[2], 65535);       // red
  putLe16(&in[8 + 4], 65535);   // green
  const Bytes out = run(6, 2, 2, 1, in, 16, 64);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{90, 82, 240, 144}));
}

TEST(ExactValues, V210GreyToR210AndBgra) {
  Bytes in(16);
  const uint32_t a = 512 | 940u << 10 | 512u << 20, b = 940 | 512u << 10 | 940u << 20;
  const uint32_t words[4] = {a, b, a, b};
  std::memcpy(in.data(), words, 16);
  const Bytes r210 = run(4, 3, 6, 1, in, 16, 64);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(be32(&r210[4 * x]), 940u << 20 | 940u << 10 | 940u) << x;
  const Bytes bgra = run(4, 7, 6, 1, in, 16, 64);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(Bytes(bgra.begin() + 4 * x, bgra.begin() + 4 * x + 4), (Bytes{235, 235, 235, 255}));
}

// A source without alpha gives an opaque picture in every target that has
// alpha (a ProRes 4444 encoder codes alpha 0 as a transparent picture), in
// both builds of the row code.
TEST(ExactValues, SourcesWithoutAlphaGiveOpaquePictures) {
  const int32_t width = 13, height = 2;
  int checked = 0;
  for (int32_t source : {2, 3, 4, 10, 12, 16, 17}) {
    for (int32_t target : {6, 7, 8, 9, 14}) {
      if (!pixconv::hasConversion(source, target)) continue;
      const size_t inStride = pixconv::rowExtent(source, width), outStride = pixconv::rowExtent(target, width);
      Bytes in(pixconv::pictureExtent(source, width, height, inStride));
      for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 37 + 11);
      for (pixconv::Isa isa : {pixconv::Isa::kPortable, pixconv::Isa::kSse41}) {
        SCOPED_TRACE(testing::Message() << source << " -> " << target << (isa == pixconv::Isa::kSse41 ? " sse4.1" : ""));
        Bytes out(outStride * height, 0xEE);
        pixconv::PixelConverter c(width, height, source, target);
        c.setIsa(isa);
        c.setOutput(out.data(), int32_t(outStride));
        ASSERT_TRUE(c.convert(in.data(), int32_t(inStride)));
        const bool eightBit = target == 7 || target == 8;
        for (int32_t y = 0; y < height; ++y) {
          for (int32_t x = 0; x < width; ++x) {
            const uint8_t* px = &out[outStride * y + (eightBit ? 4 : 8) * x];
            if (eightBit) {
              EXPECT_EQ(px[3], 255) << x;
            } else {
              EXPECT_EQ(le16(px), 0xFFFF) << x;
            }
          }
        }
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, 20);
}

// An 8-bit alpha widened to 16 bits keeps its full scale: an opaque
// picture stays opaque (the colours are widened by 256).
TEST(ExactValues, BgraAlphaWidensToTheFullScale) {
  for (const auto& [a, wide] : {std::pair{255, 65535}, std::pair{0, 0}, std::pair{128, 32896}, std::pair{1, 257}}) {
    SCOPED_TRACE(a);
    const Bytes in = {10, 20, 255, uint8_t(a)};
    const Bytes out = run(7, 9, 1, 1, in, 4, 64);
    EXPECT_EQ(le16(&out[0]), wide);
    EXPECT_EQ(le16(&out[2]), 255 * 256);
    EXPECT_EQ(le16(&out[4]), 20 * 256);
    EXPECT_EQ(le16(&out[6]), 10 * 256);
  }
}

TEST(ExactValues, BottomUpArgb15IsFlippedAndDoubled) {
  Bytes in(16, 0);
  putLe16(&in[8 + 2], 32768);
  putLe16(&in[8 + 4], 32767);
  putLe16(&in[8 + 6], 100);
  const Bytes out = run(15, 6, 1, 2, in, 8, 64);
  EXPECT_EQ(le16(&out[2]), 65534);
  EXPECT_EQ(le16(&out[4]), 65534);
  EXPECT_EQ(le16(&out[6]), 200);
  EXPECT_EQ(le16(&out[64 + 2]), 0);
}

TEST(ExactValues, PackedTwelveBitToArgb16) {
  // One 36-bit group: R in bits 0-11, G in 12-23, B in 24-35.
  const uint64_t group = 4092ull | 4ull << 12 | 2048ull << 24;
  Bytes in(8);
  putBe32(&in[0], uint32_t(group));
  putBe32(&in[4], uint32_t(group >> 32));
  const Bytes out = run(17, 6, 1, 1, in, 8, 64);
  EXPECT_EQ(le16(&out[0]), 65535);
  EXPECT_EQ(le16(&out[2]), 65472);
  EXPECT_EQ(le16(&out[4]), 64);
  EXPECT_EQ(le16(&out[6]), 32768);
}

// Rows whose width is not a whole number of a conversion's steps are
// converted to their last pixel; the rest of a v210 group is black.
TEST(ExactValues, RowTailsAreConverted) {
  {
    Bytes in(64, 0);
    for (int i = 0; i < 20; ++i) in[i] = uint8_t(10 + i);
    const Bytes out = run(2, 12, 10, 1, in, 64, 64);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(le16(&out[2 * i]), (10 + i) * 256) << i;
  }
  {
    // v210 to 2vuy at 1280: the last pair comes from the partial 214th group.
    Bytes in(3456, 0);
    const uint32_t w0 = 400 | 800u << 10 | 600u << 20;
    std::memcpy(&in[213 * 16], &w0, 4);
    const Bytes out = run(4, 2, 1280, 1, in, 3456, 2560);
    EXPECT_EQ(Bytes(out.begin() + 2556, out.begin() + 2559), (Bytes{100, 200, 150}));
  }
  {
    // BGRA white to v210 at 13: a whole group of 12 with the spare bits set,
    // then the last pixel completed with black, spare bits clear.
    const Bytes in(13 * 4, 255);
    const Bytes out = run(7, 4, 13, 1, in, 52, 128);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(le32(&out[4 * i]) >> 30, 3u) << i;
    EXPECT_EQ(le32(&out[32]) >> 30, 0u);
    EXPECT_EQ((le32(&out[32]) >> 10) & 1023, 941u);                    // pixel 12
    EXPECT_EQ((le32(&out[36]) >> 20) & 1023, 64u);  // pixel 14: black
  }
}

TEST(ExactValues, SplitV210RowsCoversWholeGroups) {
  struct Case {
    uint32_t width, written;
  } cases[] = {{1920, 1920}, {1280, 1280}, {2048, 2040}};
  for (const Case& c : cases) {
    const int32_t stride = (c.width + 47) / 48 * 128;
    Bytes in(size_t(stride) * 2, 0xFF);  // every component 1023
    Bytes out(size_t(c.width) * 2 * 5 / 2, 0);
    pixconv::splitV210Rows(in.data(), out.data(), c.width, 2, stride);
    const size_t low = size_t(c.width) * 2 / 2;
    uint8_t* high = out.data() + low;
    size_t lowSet = 0, highSet = 0;
    for (size_t i = 0; i < low; ++i) lowSet += out[i] == 0xFF;
    for (size_t i = 0; i < size_t(c.width) * 2 * 2; ++i) highSet += high[i] == 0xFF;
    EXPECT_EQ(lowSet, size_t(c.written) * 2 / 2) << c.width;  // 2 rows, 4 components a byte
    EXPECT_EQ(highSet, size_t(c.written) * 2 * 2) << c.width;
  }
}

}  // namespace
