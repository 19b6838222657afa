// Values derived from DPX headers, and the header the writer builds.
#include <gtest/gtest.h>

#include <cstring>

#include "trv/pixel_format.h"
#include "vorlan/dpx/dpx_header.h"

namespace {

namespace dpx = vorlan::dpx;

dpx::Header withRate(float rate) {
  dpx::Header h{};
  uint32_t bits;
  std::memcpy(&bits, &rate, 4);
  for (int i = 0; i < 4; ++i) h[1940 + i] = static_cast<uint8_t>(bits >> (24 - 8 * i));
  return h;
}

TEST(DpxHeader, FrameRateTable) {
  struct Case {
    float x;
    int32_t numerator, denominator, integerRate, rounded;
  } cases[] = {{23.976f, 24000, 1001, 24, 24}, {24.0f, 24000, 1000, 24, 24}, {25.0f, 25000, 1000, 25, 25},
               {29.97f, 30000, 1001, 30, 30},  {48.0f, 30000, 1000, 30, 48}, {59.94f, 60000, 1001, 60, 60},
               {60.0f, 60000, 1000, 60, 60}};
  for (const Case& c : cases) {
    const dpx::Rate r = dpx::dpxFrameRate(withRate(c.x));
    EXPECT_EQ(r.numerator, c.numerator) << c.x;
    EXPECT_EQ(r.denominator, c.denominator) << c.x;
    EXPECT_EQ(r.integerRate, c.integerRate) << c.x;
    EXPECT_EQ(r.roundedRate, c.rounded) << c.x;
  }
  const dpx::Rate none = dpx::dpxFrameRate(dpx::Header{});
  EXPECT_EQ(none.numerator, 24000);
  EXPECT_EQ(none.denominator, 1001);
}

TEST(DpxHeader, ByteOrderSizeAndTimecode) {
  dpx::Header big{};
  std::memcpy(big.data(), "SDPX", 4);
  const uint8_t beOffset[4] = {0, 0, 8, 0}, beWidth[4] = {0, 0, 7, 128}, beHeight[4] = {0, 0, 4, 56};
  std::memcpy(big.data() + 4, beOffset, 4);
  std::memcpy(big.data() + 772, beWidth, 4);
  std::memcpy(big.data() + 776, beHeight, 4);
  dpx::Header little{};
  std::memcpy(little.data(), "XPDS", 4);
  const uint8_t leOffset[4] = {0, 8, 0, 0}, leWidth[4] = {128, 7, 0, 0}, leHeight[4] = {56, 4, 0, 0};
  std::memcpy(little.data() + 4, leOffset, 4);
  std::memcpy(little.data() + 772, leWidth, 4);
  std::memcpy(little.data() + 776, leHeight, 4);
  for (dpx::Header* h : {&big, &little}) {
    EXPECT_EQ(dpx::imageOffset(*h), 2048u);
    EXPECT_EQ(dpx::dpxPictureSize(*h).width, 1920);
    EXPECT_EQ(dpx::dpxPictureSize(*h).height, 1080);
    const uint8_t tc[4] = {0x01, 0x00, 0x00, 0x05};
    std::memcpy(h->data() + 1920, tc, 4);
    EXPECT_EQ(dpx::dpxTimecodeFrames(*h, 25), 90005);
  }
  big[1930] = 151;
  EXPECT_TRUE(dpx::dpxPictureSize(big).interlaced);
  std::memcpy(big.data() + 136, "2026:01:01;", 11);
  EXPECT_TRUE(dpx::dpxDropFrame(big));
}

TEST(DpxHeader, WrittenHeader) {
  const dpx::Header h = dpx::buildDpxHeader(1920, 1080, kPixelFormatRgb10, 25, 1, 1920 * 1080 * 4, {1, 2, 3, 4});
  EXPECT_EQ(std::memcmp(h.data(), "SDPX", 4), 0);
  EXPECT_EQ(h[800], 50);
  EXPECT_EQ(h[803], 10);
  EXPECT_EQ(h[805], 1);
  EXPECT_EQ(h[801], 5);
  EXPECT_EQ(h[802], 6);
  EXPECT_EQ(dpx::dpxFrameRate(h).numerator, 25000);
  EXPECT_EQ(dpx::dpxPixelFormat(h), kPixelFormatRgb10);
  EXPECT_EQ(dpx::dpxTimecodeFrames(h, 25), ((1 * 60 + 2) * 60 + 3) * 25 + 4);
  EXPECT_EQ(dpx::fileRowBytes(h, 1920), 1920u * 4);
  const uint8_t rate[4] = {0x41, 0xC8, 0x00, 0x00};  // 25.0f
  EXPECT_EQ(std::memcmp(h.data() + 1724, rate, 4), 0);
}

}  // namespace
