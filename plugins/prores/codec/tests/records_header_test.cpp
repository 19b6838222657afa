// Row sizes, profile table, colour-matrix rule and frame-header parsing.
#include <gtest/gtest.h>
#include <prores/prores.h>

#include "ffmpeg_peer.h"
#include "frame_syntax.h"

#include <vorlan/testsupport/fixtures.h>

namespace prores::test {
namespace {

// Checks the small lookup rules and the frame-header parser in two ways. Hand-made byte arrays pin
// what the parser accepts, what it refuses and what it fills in when a table is absent. Then a
// parameterised test has FFmpeg encode one frame per case, once as raw packet data and once as a
// QuickTime file, and compares the fields parsed from the first with what ffprobe reports for the
// second.
TEST(Records, RowBytesTable) {
  struct Row {
    int width;
    uint32_t layout;
    int selector;
    int expected;
  };
  // At selector 2 a 2vuy row of width 100 is halved to 50 pixels, and its 100 bytes are rounded up
  // to 112, a multiple of 16. The v210 row is not halved: 720 pixels at 16 bytes per 6 are 1920
  // bytes. An unknown layout gives 0.
  const Row rows[] = {{1920, kPr2vuy, 0, 3840}, {720, kPrV210, 2, 1920}, {1918, kPrV216, 0, 7680},
                      {1920, kPrB64v, 2, 7680}, {100, kPr2vuy, 2, 112},  {100, 0x12345678u, 0, 0}};
  for (const Row& r : rows) EXPECT_EQ(prRowBytes(r.width, r.layout, r.selector), r.expected) << r.width;
}

TEST(Records, ProfilesAndColourMatrix) {
  int q = 0, m = 0;
  prProfileParameters(kPrAp4x, &q, &m);
  EXPECT_EQ(q, 1);
  EXPECT_EQ(m, 0);
  prProfileParameters(kPrApco, &q, &m);
  EXPECT_EQ(q, 8);
  EXPECT_EQ(m, 4);
  EXPECT_TRUE(prIsProfile422(kPrApcs));
  EXPECT_TRUE(prIsProfile4444(kPrAp4h));
  EXPECT_FALSE(prIsKnownProfile(0x12345678u));
  // Code 2 (unspecified) is resolved by height, to 1 (BT.709) at 1080 lines and 6 (BT.601) at 576;
  // an explicit code such as 9 is kept at any height.
  EXPECT_EQ(prColourMatrix(2, 1080), 1);
  EXPECT_EQ(prColourMatrix(2, 576), 6);
  EXPECT_EQ(prColourMatrix(9, 576), 9);
}

TEST(FrameSyntax, SliceGeometry) {
  // The second argument is the log2 of the widest slice in macroblocks, and the rest of a row is
  // split into powers of two: 45 is five slices of 8, then 4 and 1, so 7.
  EXPECT_EQ(prSlicesPerRow(120, 3), 15);
  EXPECT_EQ(prSlicesPerRow(45, 3), 7);
  EXPECT_EQ(prSlicesPerRow(1, 3), 1);
}

TEST(FrameSyntax, ShortHeaderForm) {
  uint8_t frame[64] = {};
  frame[4] = 0x01;
  frame[5] = 0x12;
  frame[6] = 0x02; frame[7] = 0xD0;  // 720
  frame[8] = 0x01; frame[9] = 0xE6;  // 486
  frame[16] = 0x4E;                  // interlaced, bottom field first
  frame[17] = 0xC0;                  // 4:4:4
  frame[20] = 6;
  ASSERT_TRUE(prIsShortHeaderFrame(frame, sizeof frame));
  PrParsedHeader h;
  // The short form is parsed from the first byte of the frame, whereas the ordinary header is
  // passed without the 8 bytes of size and tag before it.
  EXPECT_EQ(prParseFrameHeader(frame, sizeof frame, &h), 24);
  EXPECT_EQ(h.width, 720);
  EXPECT_EQ(h.height, 486);
  EXPECT_EQ(h.interlace, 2);
  EXPECT_EQ(h.chroma, 3);
  EXPECT_EQ(h.matrix, 6);
  EXPECT_EQ(h.lumaMatrix[63], 4);
}

TEST(FrameSyntax, RefusesBadHeaders) {
  uint8_t header[148] = {};
  PrParsedHeader h;
  header[1] = 19;
  EXPECT_EQ(prParseFrameHeader(header, sizeof header, &h), 0);
  header[1] = 148;
  header[3] = 2;
  EXPECT_EQ(prParseFrameHeader(header, sizeof header, &h), 0);
  header[3] = 1;
  header[19] = 1;  // chroma matrix only: read from offset 20, luma all 4
  header[20] = 9;
  // The result follows the size field, not the tables read: 20 fixed bytes and one 64-byte table
  // end at 84, yet 148 is returned.
  EXPECT_EQ(prParseFrameHeader(header, sizeof header, &h), 148);
  EXPECT_EQ(h.lumaMatrix[0], 4);
  EXPECT_EQ(h.chromaMatrix[0], 9);
}

struct HeaderCase {
  const char* name;
  int profile;
  const char* size;
  const char* pixfmt;
  const char* extra;  // field setting
  int alphaBits;
};

class FfmpegHeaders : public ::testing::TestWithParam<HeaderCase> {};

// Parses the header of an FFmpeg-made frame and checks it against what
// ffprobe reports for the same stream.
TEST_P(FfmpegHeaders, ParseAsFfprobeReports) {
  const HeaderCase& c = GetParam();
  std::vector<std::string> args = {"-f", "lavfi", "-i", std::string("testsrc2=s=") + c.size, "-frames:v", "1"};
  if (std::string(c.extra) != "") {
    args.insert(args.end(), {"-flags", "+ildct", "-vf", std::string("setfield=") + c.extra});
  }
  args.insert(args.end(), {"-pix_fmt", c.pixfmt, "-c:v", "prores_ks", "-profile:v", std::to_string(c.profile),
                           "-alpha_bits", std::to_string(c.alphaBits)});
  const std::string base = std::string("prores_hdr_") + c.name;
  auto dataArgs = args;
  dataArgs.insert(dataArgs.end(), {"-map", "0:v", "-f", "data"});
  const Bytes frameBytes = readBytes(vorlan::test::fixture({base + ".bin", dataArgs}));
  const auto mov = vorlan::test::fixture({base + ".mov", args});
  const std::string probe = vorlan::test::ffprobe(
      mov, {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height,pix_fmt:frame=interlaced_frame,top_field_first",
            "-of", "default=noprint_wrappers=1"});
  // Cuts the value out of a "key=value" line: for "width=720" it starts behind the "=" and stops
  // before the newline. A missing key gives an empty string, which equals no parsed number.
  auto field = [&](const std::string& key) {
    const auto at = probe.find(key + "=");
    return at == std::string::npos ? std::string() : probe.substr(at + key.size() + 1, probe.find('\n', at) - at - key.size() - 1);
  };
  const auto frames = splitFrames(frameBytes);
  ASSERT_EQ(frames.size(), 1u);
  PrParsedHeader h;
  ASSERT_GT(prParseFrameHeader(frames[0].data() + 8, frames[0].size() - 8, &h), 0);
  EXPECT_EQ(std::to_string(h.width), field("width"));
  EXPECT_EQ(std::to_string(h.height), field("height"));
  const std::string pixfmt = field("pix_fmt");
  EXPECT_EQ(h.chroma == 3, pixfmt.find("444") != std::string::npos) << pixfmt;
  EXPECT_EQ(h.alphaType != 0, pixfmt.find("yuva") != std::string::npos) << pixfmt;
  // The parser's coding is 0 progressive, 1 top field first, 2 bottom field first, so
  // top_field_first counts only when the frame is interlaced.
  const int interlace = field("interlaced_frame") != "1" ? 0 : field("top_field_first") == "1" ? 1 : 2;
  EXPECT_EQ(h.interlace, interlace) << probe;
}

const HeaderCase kHeaderCases[] = {
    {"proxy", 0, "720x486", "yuv422p10le", "", 0},   {"lt", 1, "100x36", "yuv422p10le", "", 0},
    {"standard", 2, "720x486", "yuv422p10le", "bff", 0}, {"hq", 3, "1918x1080", "yuv422p10le", "", 0},
    {"hq_tff", 3, "720x486", "yuv422p10le", "tff", 0}, {"4444", 4, "100x36", "yuv444p10le", "", 0},
    {"4444_alpha8", 4, "720x486", "yuva444p10le", "", 8}, {"4444xq_alpha16", 5, "100x36", "yuva444p10le", "tff", 16},
};
// The case name also goes into the fixture file names, so it must be unique as well as valid in a
// GoogleTest name.
INSTANTIATE_TEST_SUITE_P(Profiles, FfmpegHeaders, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace prores::test
