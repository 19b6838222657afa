#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trv/glue/prores_header.h"
#include "trv/pixel_format.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

using vorlan::test::FixtureRecipe;

std::vector<std::string> encoderArgs(int profile, const std::string& pixFmt, bool interlaced) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25",
                                   "-frames:v", "1", "-c:v", "prores_ks", "-profile:v",
                                   std::to_string(profile), "-pix_fmt", pixFmt};
  if (interlaced) args.insert(args.end(), {"-flags", "+ildct", "-top", "1"});
  return args;
}

TEST(ProResFrameHeader, FramesOfTheFfmpegEncoder) {
  struct Case {
    int profile;
    std::string pixFmt;
    bool interlaced;
    int32_t pixelFormat;
  };
  const Case cases[] = {
      {0, "yuv422p10le", false, kPixelFormatYuv10}, {1, "yuv422p10le", false, kPixelFormatYuv10},
      {2, "yuv422p10le", false, kPixelFormatYuv10}, {3, "yuv422p10le", true, kPixelFormatYuv10},
      {4, "yuva444p10le", false, kPixelFormatRgb10},
  };
  for (const Case& c : cases) {
    const std::string name = "prores_p" + std::to_string(c.profile) + (c.interlaced ? "i" : "");
    auto args = encoderArgs(c.profile, c.pixFmt, c.interlaced);
    const auto mov = vorlan::test::fixture(FixtureRecipe{name + ".mov", args});
    args.insert(args.end(), {"-f", "rawvideo"});
    const auto raw = vorlan::test::fixture(FixtureRecipe{name + ".bin", args});
    const std::string frame = vorlan::test::readFile(raw);

    trv::ProResFrameHeader header;
    ASSERT_TRUE(parseProResFrameHeader(reinterpret_cast<const uint8_t*>(frame.data()),
                                       static_cast<uint32_t>(frame.size()), &header));
    const std::string probed = vorlan::test::ffprobe(
        mov, {"-v", "error", "-select_streams", "v:0", "-show_entries",
              "stream=width,height,field_order", "-of", "csv=p=0"});
    const bool probedInterlaced = probed.find("progressive") == std::string::npos;
    EXPECT_EQ(std::to_string(header.width) + "," + std::to_string(header.height),
              probed.substr(0, probed.find(',', probed.find(',') + 1)))
        << probed;
    EXPECT_EQ(header.interlaced, probedInterlaced) << probed;
    EXPECT_EQ(header.pixelFormat, c.pixelFormat) << name;
  }
}

TEST(ProResFrameHeader, SourcePixelCodesAndChroma) {
  struct Case {
    uint8_t flags, source;
    int32_t pixelFormat;
  };
  const Case cases[] = {
      {0x80, 0x10, kPixelFormatYuv8},  {0x80, 0x20, kPixelFormatYuv10},
      {0xC0, 0x20, kPixelFormatRgb10}, {0x80, 0x60, kPixelFormatYuv10},
      {0x40, 0x60, kPixelFormatRgb10}, {0xC0, 0x60, kPixelFormatRgb10},
      {0x80, 0x90, kPixelFormatRgb10}, {0x80, 0xA0, kPixelFormatB64a},
      {0xC0, 0xA0, kPixelFormatB64a},  {0x80, 0xE0, kPixelFormatB64a},
      {0xC0, 0xE0, kPixelFormatB64a},  {0x80, 0xB0, kPixelFormatYuv10},
      {0xC0, 0x10, kPixelFormatRgb10}, {0x80, 0x40, kPixelFormatYuv10},
      {0x80, 0x00, kPixelFormatYuv10}, {0x80, 0xD0, kPixelFormatYuv10},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> frame(64, 0);
    frame[16] = 0x07;
    frame[17] = 0x80;
    frame[18] = 0x04;
    frame[19] = 0x38;
    frame[20] = c.flags;
    frame[25] = c.source;
    int32_t pixelFormat = -1, width = 0, height = 0;
    bool interlaced = true;
    ASSERT_TRUE(trv::parseProResFrameHeader(frame.data(), 64, &pixelFormat, &interlaced, &width,
                                            &height));
    EXPECT_EQ(pixelFormat, c.pixelFormat) << int(c.flags) << " " << int(c.source);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
    EXPECT_FALSE(interlaced);
  }
  std::vector<uint8_t> shortFrame(63, 0);
  int32_t untouched = 99;
  EXPECT_FALSE(trv::parseProResFrameHeader(shortFrame.data(), 63, &untouched, nullptr, nullptr,
                                           nullptr));
  EXPECT_EQ(untouched, 99);
}

}  // namespace
