// What an OP-Atom picture track holds, row by row of the rules: each coding
// and container label, the DNxHD quality grid by compression id and rate,
// and the pixel format of DNxHD and DNxHR compression ids.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "picture_coding.h"

namespace {

using vorlan::mxf::UL;
using vorlan::mxf::ul;
using vorlan::opatom::identifyPicture;

// The essence container labels, short: Avid's 0e.04 and SMPTE's 0d.01.03.01.02.
UL avid(uint8_t b10, uint8_t b13, uint8_t b14, uint8_t b15) {
  // The parameters are named by byte position counted from 0. Bytes 8 and 9 mark the Avid branch,
  // and byte 10 parts its families: 02 in the ProRes rows, 03 in the uncompressed ones.
  return ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0e, 0x04, b10, 0x01, 0x02, b13, b14, b15});
}
UL smpte(uint8_t b13, uint8_t b14, uint8_t b15) {
  // Bytes 8 to 12 are fixed, so a row states just the last three, which tell the kind of essence
  // and its form.
  return ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x02, b13, b14, b15});
}
// The VC-3 coding label of a DNxHR profile, with a version byte.
UL vc3(uint8_t profile, uint8_t version) {
  // The version is byte 7 and the profile byte 13. Both are parameters so that rows can vary the
  // version and show that it does not change the result.
  return ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, version, 0x04, 0x01, 0x02, 0x02, 0x71, profile, 0x00, 0x00});
}
// A coding label, not a container: it gives the codec with no container beside it.
const UL kAvidDnxCoding = ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0e, 0x04, 0x02, 0x01, 0x02, 0x04, 0x01, 0x00});
// Fills the place of the label a row leaves out, so the answer must come from the other one.
const UL kNone{};

struct CodingCase {
  const char* name;
  UL coding, container;
  // A codec of -1 means no rule matched. A quality of -1 beside a known codec means the labels
  // cannot tell it: for DNxHD it takes the compression id and rate. The compression id is 0 unless
  // the label names a DNxHR profile.
  int32_t codec, quality, pixelFormat, compressionId;
};

void PrintTo(const CodingCase& c, std::ostream* out) { *out << c.name; }

// Three things to keep when changing rules: DNxHR profile bytes 24 to 28 map to ids 1270 to 1274
// while quality falls from 204 to 200; ProRes quality does not follow byte 14, as 02 gives 2 and
// 03 gives 1; and the uncompressed SMPTE forms are a list, not a range, since 05.01.03 lies
// between the first and last known rows and is still refused.
const CodingCase kCodings[] = {
    {"avid_dnx_coding", kAvidDnxCoding, kNone, 2, -1, 0, 0},
    {"smpte_vc3_clip_container_v0a",
     kNone, ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x11, 0x02, 0x00}), 2, -1, 0, 0},
    {"smpte_vc3_frame_container", kNone, smpte(0x11, 0x01, 0x00), 2, -1, 0, 0},
    {"dnxhr_lb", vc3(0x28, 0x0d), kNone, 3, 200, 0, 1274},
    {"dnxhr_sq", vc3(0x27, 0x0d), kNone, 3, 201, 0, 1273},
    {"dnxhr_hq", vc3(0x26, 0x0d), kNone, 3, 202, 0, 1272},
    {"dnxhr_hqx", vc3(0x25, 0x0d), kNone, 3, 203, 0, 1271},
    {"dnxhr_444", vc3(0x24, 0x0d), kNone, 3, 204, 0, 1270},
    {"dnxhr_sq_any_version", vc3(0x27, 0x01), kNone, 3, 201, 0, 1273},
    {"prores_proxy", kNone, avid(0x02, 0x11, 0x01, 0x00), 0, 0, 0, 0},
    {"prores_lt", kNone, avid(0x02, 0x11, 0x02, 0x00), 0, 2, 0, 0},
    {"prores_422", kNone, avid(0x02, 0x11, 0x03, 0x00), 0, 1, 0, 0},
    {"prores_hq", kNone, avid(0x02, 0x11, 0x04, 0x00), 0, 3, 0, 0},
    {"prores_4444", kNone, avid(0x02, 0x11, 0x05, 0x00), 0, 4, 0, 0},
    {"prores_4444xq", kNone, avid(0x02, 0x11, 0x06, 0x00), 0, 5, 0, 0},
    // FFmpeg's ProRes: the RDD 44 coding label, as the Avid container of its profile.
    {"rdd44_prores_422", ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0d, 0x04, 0x01, 0x02, 0x02, 0x03, 0x06, 0x03, 0x00}),
     kNone, 0, 1, 0, 0},
    {"smpte_uncompressed_first", kNone, smpte(0x05, 0x01, 0x01), 4, 300, 0, 0},
    {"smpte_uncompressed_last", kNone, smpte(0x05, 0x03, 0x26), 4, 300, 0, 0},
    {"avid_uncompressed_10bit_a", kNone, avid(0x03, 0x07, 0x02, 0x02), 4, 300, 2, 0},
    {"avid_uncompressed_10bit_b", kNone, avid(0x03, 0x07, 0x02, 0x01), 4, 300, 2, 0},
    {"avid_uncompressed_10bit_c", kNone, avid(0x03, 0x07, 0x02, 0x03), 4, 300, 2, 0},
    {"avid_uncompressed_rgb", kNone, avid(0x03, 0x08, 0x01, 0x00), 4, 300, 3, 0},
    {"imx30_625", kNone, smpte(0x01, 0x06, 0x7f), 10, 800, 0, 0},
    {"imx30_525", kNone, smpte(0x01, 0x05, 0x7f), 10, 800, 0, 0},
    {"imx40_625", kNone, smpte(0x01, 0x04, 0x7f), 10, 801, 0, 0},
    {"imx40_525", kNone, smpte(0x01, 0x03, 0x7f), 10, 801, 0, 0},
    {"imx50_625", kNone, smpte(0x01, 0x02, 0x7f), 10, 802, 0, 0},
    {"imx50_525", kNone, smpte(0x01, 0x01, 0x7f), 10, 802, 0, 0},
    // What no rule knows: the open fails.
    {"smpte_uncompressed_unlisted_form", kNone, smpte(0x05, 0x01, 0x03), -1, -1, 0, 0},
    {"xdcam_long_gop", kNone, smpte(0x04, 0x60, 0x01), -1, -1, 0, 0},
    {"nothing", kNone, kNone, -1, -1, 0, 0},
};

class OpAtomPictureCoding : public ::testing::TestWithParam<CodingCase> {};

TEST_P(OpAtomPictureCoding, EachRuleGivesItsCodecQualityAndPixelFormat) {
  const CodingCase& c = GetParam();
  const vorlan::opatom::PictureCoding p = identifyPicture(c.coding, c.container);
  // EXPECTs throughout, so one run shows each field a rule gets wrong.
  EXPECT_EQ(p.codec, c.codec);
  EXPECT_EQ(p.quality, c.quality);
  EXPECT_EQ(p.pixelFormat, c.pixelFormat);
  EXPECT_EQ(p.compressionId, c.compressionId);
}

INSTANTIATE_TEST_SUITE_P(Rules, OpAtomPictureCoding, ::testing::ValuesIn(kCodings),
                         [](const ::testing::TestParamInfo<CodingCase>& info) { return std::string(info.param.name); });

TEST(OpAtomPictureCoding, DnxhdQualityGridAndPixelFormats) {
  struct Row {
    int32_t id;
    // One quality for each entry of rates below, in the same order; -1 where the id has none at
    // that rate.
    int32_t at[5];
  };
  // Rates are given in thousandths, as the file info reports its numerator: 25 is 25000, and 30000
  // serves 29.97 too.
  const int32_t rates[5] = {24000, 25000, 30000, 50000, 60000};
  // Some ids have a quality at 25 and 30 alone, like 1241, and 1256 has the same one at all five
  // rates. 1273 is a DNxHR id and gets nothing from this function, whatever the rate.
  const Row grid[] = {
      {1235, {118, 119, 120, 122, 123}}, {1237, {106, 107, 108, 112, 113}}, {1238, {109, 110, 111, 114, 115}},
      {1241, {-1, 119, 120, -1, -1}},    {1242, {-1, 107, 108, -1, -1}},    {1243, {-1, 110, 111, -1, -1}},
      {1250, {116, 116, 117, 118, 120}}, {1251, {104, 104, 105, 109, 111}}, {1252, {102, 102, 103, 106, 108}},
      {1253, {100, 100, 101, 103, 104}}, {1256, {124, 124, 124, 124, 124}}, {1244, {-1, -1, -1, -1, -1}},
      {1258, {-1, -1, -1, -1, -1}},      {1259, {-1, -1, -1, -1, -1}},      {1260, {-1, -1, -1, -1, -1}},
      {1273, {-1, -1, -1, -1, -1}},
  };
  for (const Row& row : grid)
    for (int i = 0; i < 5; ++i) EXPECT_EQ(vorlan::opatom::dnxhdQuality(row.id, rates[i]), row.at[i]) << row.id << " " << rates[i];
  // Another rate leaves the quality unset.
  EXPECT_EQ(vorlan::opatom::dnxhdQuality(1237, 48000), -1);

  // The quality falls by one as the id rises: 1270 gives 204, 1272 gives 202 and 1274 gives 200,
  // the same pairs as in the label table. A DNxHD id such as 1237 gives -1.
  for (int32_t id = 1270; id <= 1274; ++id) EXPECT_EQ(vorlan::opatom::dnxhrQuality(id), 204 - (id - 1270));
  EXPECT_EQ(vorlan::opatom::dnxhrQuality(1237), -1);

  struct Format {
    int32_t id, depth, pixelFormat;
  };
  // The depth does not settle the format by itself: 12 gives 1 for id 1250 but 0 for 1274, and 10
  // gives 2 for 1235 but 3 for 1256 and 1270. Id 1241 gives 2 even with a depth of 0.
  const Format formats[] = {{1235, 10, 2}, {1241, 0, 2},  {1250, 12, 1}, {1271, 16, 6}, {1256, 10, 3},
                            {1270, 10, 3}, {1237, 8, 0},  {1273, 8, 0},  {1274, 12, 0}};
  for (const Format& f : formats) EXPECT_EQ(vorlan::opatom::vc3PixelFormat(f.id, f.depth), f.pixelFormat) << f.id;
}

}  // namespace
