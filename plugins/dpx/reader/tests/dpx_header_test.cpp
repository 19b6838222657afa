// Values derived from DPX headers, and the header the writer builds.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "trv/pixel_format.h"
#include "vorlan/dpx/dpx_header.h"
#include "vorlan/dpx/dpx_layout.h"

namespace {

namespace dpx = vorlan::dpx;

dpx::Header withRate(float rate) {
  dpx::Header h{};
  std::memcpy(h.data(), "SDPX", 4);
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
               {60.0f, 60000, 1000, 60, 60},
               // Fields that round to no rate (damaged or hostile headers) keep
               // their row's rate as the timebase, never 0.
               {0.3f, 24000, 1001, 24, 24}, {-5.0f, 24000, 1001, 24, 24},
               {std::numeric_limits<float>::quiet_NaN(), 60000, 1000, 60, 60},
               {std::numeric_limits<float>::infinity(), 60000, 1000, 60, 60}, {3.0e9f, 60000, 1000, 60, 60}};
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
    // 01:00:00:05 as a word in the file's byte order.
    const uint8_t beTc[4] = {0x01, 0x00, 0x00, 0x05}, leTc[4] = {0x05, 0x00, 0x00, 0x01};
    std::memcpy(h->data() + 1920, h == &big ? beTc : leTc, 4);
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
  EXPECT_EQ(h[801], 5);
  EXPECT_EQ(h[802], 6);
  EXPECT_EQ(dpx::dpxFrameRate(h).numerator, 25000);
  EXPECT_EQ(h[804], 0);
  EXPECT_EQ(h[805], 2);  // "r210" words are method B words
  EXPECT_EQ(dpx::readLayout(h, 1920).pixelFormat, kPixelFormatRgb10Dpx);
  EXPECT_EQ(dpx::readLayout(h, 1920).fileRow, 1920u * 4);
  EXPECT_EQ(dpx::dpxTimecodeFrames(h, 25), ((1 * 60 + 2) * 60 + 3) * 25 + 4);
  const uint8_t rate[4] = {0x41, 0xC8, 0x00, 0x00};  // 25.0f
  EXPECT_EQ(std::memcmp(h.data() + 1724, rate, 4), 0);
}

// Little-endian files hold their rate and time code in that byte order
// too; drop frame is bit 6 of the time code's frames byte.
TEST(DpxHeader, LittleEndianRateTimecodeAndDropFrame) {
  dpx::Header h{};
  std::memcpy(h.data(), "XPDS", 4);
  const float rate = 25.0f;
  uint32_t bits;
  std::memcpy(&bits, &rate, 4);
  for (int i = 0; i < 4; ++i) h[1940 + i] = static_cast<uint8_t>(bits >> (8 * i));
  const uint8_t tc[4] = {0x00, 0x00, 0x00, 0x01};  // 01:00:00:00 as a little-endian word
  std::memcpy(h.data() + 1920, tc, 4);
  EXPECT_EQ(dpx::dpxFrameRate(h).numerator, 25000);
  EXPECT_EQ(dpx::dpxFrameRate(h).roundedRate, 25);
  EXPECT_EQ(dpx::dpxTimecodeFrames(h, 25), 90000);
  EXPECT_FALSE(dpx::dpxDropFrame(h));

  const dpx::Header df = dpx::buildDpxHeader(64, 2, kPixelFormatRgb10Dpx, 30000, 1001, 512, {0, 1, 0, 2, true});
  EXPECT_EQ(df[1923], 0x42);
  EXPECT_TRUE(dpx::dpxDropFrame(df));
  EXPECT_EQ(dpx::dpxTimecode(df).frames, 2);
  EXPECT_EQ(dpx::dpxTimecodeFrames(df, 30), 1800);  // 00:01:00;02 is the 1800th frame
}

// A time code word of all ones is the header's mark of a field left
// undefined: its set bit 6 is no drop-frame flag, in either byte order, and
// its digits no time code; a rate of all ones is no rate.
TEST(DpxHeader, AnUndefinedTimecodeIsNoDropFrame) {
  for (const char* magic : {"SDPX", "XPDS"}) {
    SCOPED_TRACE(magic);
    dpx::Header h = withRate(29.97f);
    std::memcpy(h.data(), magic, 4);
    std::memset(h.data() + 1920, 0xFF, 4);
    EXPECT_FALSE(dpx::dpxDropFrame(h));
    // Nor are its digits a time code, nor an undefined rate field a rate.
    const dpx::TimecodeFields t = dpx::dpxTimecode(h);
    EXPECT_EQ(std::vector<int32_t>({t.hours, t.minutes, t.seconds, t.frames}), std::vector<int32_t>({0, 0, 0, 0}));
    std::memset(h.data() + 1940, 0xFF, 4);
    const dpx::Rate r = dpx::dpxFrameRate(h);
    EXPECT_EQ(std::vector<int32_t>({r.numerator, r.denominator, r.roundedRate}),
              std::vector<int32_t>({24000, 1001, 24}));
  }
}

// File layouts and the engine formats they are delivered in; the fields the
// writer gives each engine format.
TEST(DpxLayout, ReadAndWriteTables) {
  struct ReadCase {
    const char* magic;
    uint8_t descriptor, bits;
    uint16_t packing;
    int32_t width, format;
    uint32_t fileRow;
    uint16_t encoding = 0;  // 1: run-length encoded
  } reads[] = {
      {"SDPX", 50, 10, 1, 101, kPixelFormatRgb10Dpx, 404}, {"XPDS", 50, 10, 1, 101, kPixelFormatRgb10Le, 404},
      {"SDPX", 50, 10, 2, 7, kPixelFormatRgb10Dpx, 28},    {"SDPX", 50, 10, 0, 64, -1, 0},
      {"SDPX", 50, 12, 1, 101, kPixelFormatRgb12, 608},    {"XPDS", 50, 12, 2, 101, kPixelFormatRgb12, 608},
      {"SDPX", 51, 12, 1, 3, kPixelFormatRgb12, 24},       {"SDPX", 50, 12, 0, 8, kPixelFormatRgb12Packed, 36},
      {"SDPX", 50, 16, 0, 101, kPixelFormatB64a, 608},     {"XPDS", 50, 16, 0, 101, kPixelFormatRgb16, 608},
      {"SDPX", 51, 16, 0, 3, kPixelFormatB64a, 24},        {"SDPX", 50, 8, 1, 64, -1, 0},
      {"SDPX", 6, 10, 1, 64, -1, 0},
      {"SDPX", 50, 10, 1, 101, -1, 0, 1},                  {"XPDS", 50, 16, 0, 101, -1, 0, 1},
  };
  for (const ReadCase& c : reads) {
    dpx::Header h{};
    std::memcpy(h.data(), c.magic, 4);
    h[800] = c.descriptor;
    h[803] = c.bits;
    const bool big = std::memcmp(c.magic, "SDPX", 4) == 0;
    h[big ? 805 : 804] = static_cast<uint8_t>(c.packing);
    h[big ? 807 : 806] = static_cast<uint8_t>(c.encoding);
    const dpx::ReadLayout l = dpx::readLayout(h, c.width);
    SCOPED_TRACE(std::string(c.magic) + " " + std::to_string(c.descriptor) + "/" + std::to_string(c.bits) + "/" +
                 std::to_string(c.packing) + " encoding " + std::to_string(c.encoding));
    EXPECT_EQ(l.pixelFormat, c.format);
    if (c.format >= 0) {
      EXPECT_EQ(l.fileRow, c.fileRow);
    }
  }
  struct WriteCase {
    int32_t format;
    bool supported;
    uint8_t descriptor, bits;
    uint16_t packing;
    uint32_t fileRow;
  } writes[] = {
      {kPixelFormatRgb10, true, 50, 10, 2, 404},    {kPixelFormatRgb10Dpx, true, 50, 10, 1, 404},
      {kPixelFormatRgb10Le, true, 50, 10, 1, 404},  {kPixelFormatRgb12, true, 51, 12, 1, 808},
      {kPixelFormatRgb16, true, 50, 16, 0, 608},    {kPixelFormatB64a, true, 50, 16, 0, 608},
      {kPixelFormatRgb12Packed, true, 50, 12, 0, 456}, {kPixelFormatYuv8, false, 0, 0, 0, 0},
      {kPixelFormatYuv10, false, 0, 0, 0, 0},
  };
  for (const WriteCase& c : writes) {
    SCOPED_TRACE(c.format);
    const dpx::WriteLayout l = dpx::writeLayout(c.format, 101);
    EXPECT_EQ(l.supported, c.supported);
    if (!c.supported) continue;
    EXPECT_EQ(l.descriptor, c.descriptor);
    EXPECT_EQ(l.bitSize, c.bits);
    EXPECT_EQ(l.packing, c.packing);
    EXPECT_EQ(l.fileRow, c.fileRow);
  }
}

}  // namespace
