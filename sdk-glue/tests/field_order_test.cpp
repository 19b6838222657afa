// The field order a writer reads from the coded pictures it is given:
// FFmpeg's ProRes, MPEG-2 and DNxHD frames, and the field pictures of MPEG-2 that
// FFmpeg does not make.
#include <gtest/gtest.h>

#include <fstream>
#include <utility>
#include <iterator>
#include <string>
#include <vector>

#include "trv/glue/field_order.h"
#include "trv/identifiers.h"
#include "vorlan/testsupport/fixtures.h"

namespace {

using trv::FieldOrder;

std::vector<uint8_t> firstFrameOf(const std::string& name, const std::string& codec, const std::string& format,
                                  const std::vector<std::string>& options, const std::string& size = "720x576") {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25", "-frames:v", "1", "-c:v", codec};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-f", format});
  std::ifstream in(vorlan::test::fixture({name, args}), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(CodedFieldOrder, FramesOfFfmpegsEncoders) {
  const struct {
    const char* name;
    int32_t codec;
    std::vector<std::string> options;
    FieldOrder order;
  } cases[] = {
      {"prores_top.bin", kCodecProRes, {"-flags", "+ildct", "-top", "1"}, FieldOrder::kTopFirst},
      {"prores_bottom.bin", kCodecProRes, {"-flags", "+ildct", "-top", "0"}, FieldOrder::kBottomFirst},
      {"prores_progressive.bin", kCodecProRes, {}, FieldOrder::kUnknown},
      {"mpeg2_top.m2v", kCodecXdcam, {"-flags", "+ildct+ilme", "-top", "1"}, FieldOrder::kTopFirst},
      {"mpeg2_bottom.m2v", kCodecXdcam, {"-flags", "+ildct+ilme"}, FieldOrder::kBottomFirst},
      {"mpeg2_progressive.m2v", kCodecImx, {}, FieldOrder::kUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool prores = c.codec == kCodecProRes;
    const std::vector<uint8_t> frame =
        firstFrameOf(c.name, prores ? "prores_ks" : "mpeg2video", prores ? "rawvideo" : "mpeg2video", c.options);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(trv::codedFieldOrder(c.codec, frame.data(), frame.size()), c.order);
    // Other codecs do not say; a header cut short says nothing.
    EXPECT_EQ(trv::codedFieldOrder(kCodecDnxhd, frame.data(), frame.size()), FieldOrder::kUnknown);
    EXPECT_EQ(trv::codedFieldOrder(c.codec, frame.data(), 8), FieldOrder::kUnknown);
  }
}

// DNxHD codes each field of an interlaced frame under a header of its own:
// the first one names the field it holds.
TEST(CodedFieldOrder, DnxhdFramesOfFfmpeg) {
  for (const auto& [field, order] :
       {std::pair{"tff", FieldOrder::kTopFirst}, std::pair{"bff", FieldOrder::kBottomFirst}}) {
    const std::vector<uint8_t> frame =
        firstFrameOf(std::string("dnxhd_") + field + ".dnxhd", "dnxhd", "dnxhd",
                     {"-vf", std::string("setfield=") + field, "-flags", "+ildct", "-b:v", "120M", "-pix_fmt", "yuv422p"},
                     "1920x1080");
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(trv::codedFieldOrder(kCodecDnxhd, frame.data(), frame.size()), order) << field;
    EXPECT_EQ(trv::codedFieldOrder(kCodecDnxhr, frame.data(), frame.size()), order) << field;
  }
  const std::vector<uint8_t> progressive =
      firstFrameOf("dnxhd_progressive.dnxhd", "dnxhd", "dnxhd", {"-b:v", "120M", "-pix_fmt", "yuv422p"}, "1920x1080");
  EXPECT_EQ(trv::codedFieldOrder(kCodecDnxhd, progressive.data(), progressive.size()), FieldOrder::kUnknown);
}

// The interlace codes of picture geometries: field layouts.
TEST(InterlaceCode, FieldLayoutsNameTheFieldShownFirst) {
  const struct {
    int32_t code;
    FieldOrder order;
  } cases[] = {{0, FieldOrder::kUnknown}, {1, FieldOrder::kTopFirst},    {14, FieldOrder::kTopFirst},
               {6, FieldOrder::kBottomFirst}, {9, FieldOrder::kBottomFirst}, {2, FieldOrder::kTopFirst}};
  for (const auto& c : cases) EXPECT_EQ(trv::interlaceCodeOrder(c.code), c.order) << c.code;
  // A source's field dominance where it is a layout, else top first.
  EXPECT_EQ(trv::sourceInterlaceCode(0, 6), 0);
  EXPECT_EQ(trv::sourceInterlaceCode(1, 6), 6);
  EXPECT_EQ(trv::sourceInterlaceCode(1, 9), 9);
  EXPECT_EQ(trv::sourceInterlaceCode(1, -1), 1);
  EXPECT_EQ(trv::sourceInterlaceCode(1, 0), 1);
}

TEST(CodedFieldOrder, Mpeg2FieldPicturesAndStreamsWithoutTheExtension) {
  // Picture start, then the picture coding extension: f_codes, then
  // intra_dc_precision 0 and the picture structure, top_field_first clear.
  const auto picture = [](uint8_t structure) {
    return std::vector<uint8_t>{0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8, 0, 0, 1, 0xB5, 0x8F, 0xFF,
                                static_cast<uint8_t>(0xF0 | structure), 0x00, 0x00, 0, 0, 1, 0x01, 0x12};
  };
  EXPECT_EQ(trv::codedFieldOrder(kCodecXdcam, picture(1).data(), picture(1).size()), FieldOrder::kTopFirst);
  EXPECT_EQ(trv::codedFieldOrder(kCodecXdcam, picture(2).data(), picture(2).size()), FieldOrder::kBottomFirst);
  EXPECT_EQ(trv::codedFieldOrder(kCodecXdcam, picture(3).data(), picture(3).size()), FieldOrder::kBottomFirst);
  // MPEG-1: the first slice comes before any extension.
  const std::vector<uint8_t> mpeg1 = {0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8, 0, 0, 1, 0x01, 0x12,
                                      0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF2, 0x00, 0x00};
  EXPECT_EQ(trv::codedFieldOrder(kCodecXdcam, mpeg1.data(), mpeg1.size()), FieldOrder::kUnknown);
  EXPECT_EQ(trv::codedFieldOrder(kCodecXdcam, nullptr, 0), FieldOrder::kUnknown);
}

}  // namespace
