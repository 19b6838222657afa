// The bit readers and parsers on hand-made bit strings.
#include <gtest/gtest.h>

#include <vector>

#include "vorlan/bitstream/bit_reader.h"
#include "vorlan/bitstream/dnx_header.h"
#include "vorlan/bitstream/h264_sps.h"
#include "vorlan/bitstream/mpeg2_sequence.h"

namespace {

using namespace vorlan::bitstream;

// Appends bits most significant first; bytes() pads the last byte with zeros.
class BitWriter {
 public:
  void put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) bits_.push_back((value >> i) & 1);
  }
  // Exp-Golomb code: v + 1 in binary behind one zero for each bit after its first. For v = 4, x is
  // 101 and len is 2, which gives 00101.
  void ue(uint32_t v) {
    const uint32_t x = v + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    put(0, len);
    put(x, len + 1);
  }
  // Maps signed to unsigned as H.264 does: 5 becomes 9, -3 becomes 6, 0 stays 0.
  void se(int32_t v) { ue(v > 0 ? 2 * v - 1 : -2 * v); }
  void align() {
    while (bits_.size() % 8) bits_.push_back(0);
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits_.size(); ++i) out[i / 8] |= bits_[i] << (7 - i % 8);
    return out;
  }

 private:
  std::vector<uint8_t> bits_;
};

TEST(NalBitReader, DropsEmulationPreventionBytes) {
  const uint8_t data[] = {0x11, 0x00, 0x00, 0x03, 0x01, 0x22};
  NalBitReader r;
  nalBitReaderInit(&r, data, sizeof data);
  EXPECT_EQ(nalBitReaderGetBits(&r, 8), 0x11u);
  // These 24 bits span the dropped 03, so they use up four bytes.
  EXPECT_EQ(nalBitReaderGetBits(&r, 24), 0x000001u);
  EXPECT_EQ(nalBitReaderGetBits(&r, 8), 0x22u);
}

struct SpsCase {
  const char* name;
  uint32_t profile;
  uint32_t chromaFormat;  // 0: a profile whose set carries none
  uint32_t pocType;
  uint32_t frameMbsOnly;
  size_t leadingBytes;
  int32_t expected;
};

// Writes a sequence parameter set in syntax order, up to the bit after the frame_mbs_only flag.
// The case's fields decide which optional parts appear; one part too many or too few would shift
// everything behind it.
std::vector<uint8_t> spsBytes(const SpsCase& c) {
  BitWriter w;
  // 0x55 holds no zero byte, so the filler cannot form part of a start code.
  for (size_t i = 0; i < c.leadingBytes; ++i) w.put(0x55, 8);
  // The prefix 00 00 01 and the NAL header 0x67, whose low five bits give type 7.
  w.put(0x00000167, 32);
  w.put(c.profile, 8);
  w.put(0, 8);
  w.put(40, 8);
  w.ue(0);
  if (c.chromaFormat != 0) {
    w.ue(c.chromaFormat);
    if (c.chromaFormat == 3) w.put(1, 1);
    w.ue(2);
    w.ue(2);
    w.put(0, 1);
    w.put(1, 1);  // scaling matrix present: list 0 with deltas, the rest absent
    w.put(1, 1);
    // Scales start at 8, so 4 makes 12 and -12 makes 0; after that no more deltas are coded for
    // this list.
    w.se(4);
    w.se(-12);  // next becomes 0: the list ends
    for (int i = 1; i < 8; ++i) w.put(0, 1);
  }
  w.ue(4);
  w.ue(c.pocType);
  if (c.pocType == 0) w.ue(2);
  if (c.pocType == 1) {
    w.put(0, 1);
    w.se(-3);
    w.se(5);
    // Announces two offsets per cycle, so exactly two follow.
    w.ue(2);
    w.se(7);
    w.se(-9);
  }
  w.ue(4);
  w.put(0, 1);
  w.ue(119);
  w.ue(33);
  // The bit under test: 0 allows field coding, for which h264SpsIsInterlaced answers 1.
  w.put(c.frameMbsOnly, 1);
  w.put(1, 1);
  w.align();
  return w.bytes();
}

TEST(H264Sps, InterlaceFlagAcrossProfilesAndLayouts) {
  // The last two rows pin the search range: with the start code at byte 257 the set is not found,
  // and the answer is 0 although its flag says interlaced.
  const SpsCase cases[] = {
      {"baseline progressive", 66, 0, 2, 1, 0, 0},
      {"main interlaced", 77, 0, 0, 0, 0, 1},
      {"high 4:2:2 interlaced", 122, 2, 0, 0, 3, 1},
      {"high 4:4:4 separate planes", 144, 3, 0, 0, 0, 1},
      {"high 4:4:4 predictive progressive", 244, 3, 0, 1, 0, 0},
      {"high 4:4:4 predictive interlaced", 244, 1, 0, 0, 0, 1},
      {"cavlc 4:4:4 intra progressive", 44, 3, 2, 1, 0, 0},
      {"poc type 1 with offsets", 100, 1, 1, 0, 0, 1},
      {"poc type 1 progressive", 100, 1, 1, 1, 0, 0},
      {"start code at byte 256", 77, 0, 0, 0, 256, 1},
      {"start code at byte 257", 77, 0, 0, 0, 257, 0},
  };
  for (const auto& c : cases) {
    const auto bytes = spsBytes(c);
    EXPECT_EQ(h264SpsIsInterlaced(bytes.data(), static_cast<uint32_t>(bytes.size())), c.expected) << c.name;
  }
}

TEST(H264Sps, TruncatedOrMissingGivesProgressive) {
  // Whole, this set answers 1 (the "main interlaced" case), so a 0 below shows that the cut set
  // was not used.
  const auto bytes = spsBytes({"", 77, 0, 0, 0, 0, 1});
  for (uint32_t n = 0; n + 1 < bytes.size(); ++n) EXPECT_EQ(h264SpsIsInterlaced(bytes.data(), n), 0) << n;
  EXPECT_EQ(h264SpsIsInterlaced(nullptr, 10), 0);
}

// Builds a sequence header, optional user data, a sequence extension and a display extension, then
// a picture start code, at which mpeg2ParseExtensions stops.
std::vector<uint8_t> sequenceHeader(int width, int height, int rateCode, int progressive, int chroma,
                                    bool userData) {
  BitWriter w;
  w.put(0x000001B3, 32);
  w.put(width, 12);
  w.put(height, 12);
  w.put(3, 4);
  w.put(rateCode, 4);
  w.put(12345, 18);
  w.put(1, 1);
  w.put(100, 10);
  w.put(0, 1);
  w.put(0, 1);
  w.put(1, 1);  // non-intra matrix follows
  // 64 different values, so a matrix stored in the wrong order shows.
  for (int k = 0; k < 64; ++k) w.put(k + 1, 8);
  w.align();
  // Sits between header and extension to check that parsing goes on past it.
  if (userData) {
    w.put(0x000001B2, 32);
    w.put(0xABCDEF, 24);
  }
  w.put(0x000001B5, 32);
  w.put(1, 4);
  w.put(0x82, 8);
  w.put(progressive, 1);
  w.put(chroma, 2);
  w.put(0, 2);
  w.put(0, 2);
  w.put(7, 12);
  w.put(1, 1);
  w.put(9, 8);
  w.put(0, 1);
  w.put(0, 2);
  w.put(0, 5);
  w.align();
  w.put(0x000001B5, 32);
  w.put(2, 4);
  w.put(5, 3);
  w.put(1, 1);
  w.put(1, 8);
  w.put(1, 8);
  w.put(1, 8);
  w.put(width, 14);
  w.put(1, 1);
  w.put(height, 14);
  w.align();
  w.put(0x00000100, 32);
  w.put(0, 16);
  return w.bytes();
}

TEST(Mpeg2Sequence, Hd422InterlacedGeometry) {
  auto bytes = sequenceHeader(1920, 1080, 4, 0, 2, true);
  // Three leading bytes make the search skip data before the header.
  bytes.insert(bytes.begin(), {0x12, 0x00, 0x34});
  Mpeg2DecodeContext c;
  ASSERT_TRUE(mpeg2InitDecoder(&c, bytes.data(), static_cast<uint32_t>(bytes.size())));
  const auto& h = c.header;
  EXPECT_EQ(h.horizontal_size, 1920);
  EXPECT_EQ(h.vertical_size, 1080);
  EXPECT_EQ(h.bit_rate_value, 12345);
  EXPECT_EQ(h.profile_and_level_indication, 0x82);
  EXPECT_EQ(h.chroma_format, 2);
  EXPECT_EQ(h.bit_rate_extension, 7);
  EXPECT_NEAR(h.frameRate, 29.97002997, 1e-8);
  EXPECT_EQ(h.displayExtensionPresent, 1);
  EXPECT_EQ(h.colour_primaries, 1);
  EXPECT_EQ(h.display_vertical_size, 1080);
  EXPECT_EQ(h.intraMatrix[0], 8);
  EXPECT_EQ(h.intraMatrix[63], 83);
  EXPECT_EQ(h.nonIntraMatrix[8], 3);  // the third coded value sits at natural position 8
  EXPECT_EQ(h.chromaNonIntraMatrix[8], 3);
  EXPECT_EQ(c.mbWidth, 120);
  // Interlaced: 2 * ((1080 + 31) / 32) = 68; 4:2:2 chroma keeps all 16 * 68 = 1088 rows.
  EXPECT_EQ(c.mbHeight, 68);
  EXPECT_EQ(c.chromaHeight, 1088);
  EXPECT_EQ(c.blocksPerMacroblock, 8);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c.frames[2].planes[0]) % 32, 0u);
  EXPECT_EQ(c.wideFrame.storage, nullptr);
}

TEST(Mpeg2Sequence, Hdv1440ProgressiveHasWideBuffer) {
  const auto bytes = sequenceHeader(1440, 1080, 3, 1, 1, false);
  Mpeg2DecodeContext c;
  ASSERT_TRUE(mpeg2InitDecoder(&c, bytes.data(), static_cast<uint32_t>(bytes.size())));
  EXPECT_EQ(c.mbHeight, 68);
  // 4:2:0 halves the rows: 8 * 68 = 544.
  EXPECT_EQ(c.chromaHeight, 544);
  EXPECT_EQ(c.blocksPerMacroblock, 6);
  EXPECT_NE(c.wideFrame.storage, nullptr);
  EXPECT_EQ(c.header.frameRate, 25.0);
}

TEST(Mpeg2Sequence, NoSequenceHeaderOrTruncated) {
  // Two start codes, 00 and B8, neither a sequence header: the search must pass both and end.
  const uint8_t none[] = {0, 0, 1, 0, 0x11, 0x22, 0, 0, 1, 0xB8, 0, 0};
  Mpeg2DecodeContext c;
  EXPECT_FALSE(mpeg2InitDecoder(&c, none, sizeof none));
  const auto bytes = sequenceHeader(720, 576, 3, 0, 2, true);
  for (uint32_t n = 0; n < bytes.size(); n += 3) {
    Mpeg2DecodeContext t;
    mpeg2InitDecoder(&t, bytes.data(), n);  // must end, whatever it answers
  }
}

TEST(DnxHeader, FieldsAndPixelFormats) {
  std::vector<uint8_t> f(64, 0);
  f[5] = 0x02;
  f[40] = 0x00; f[41] = 0x00; f[42] = 0x04; f[43] = 0xE5;  // 1253
  f[33] = 2 << 5;
  // Start values differ from the expected results, so each assertion proves a write.
  int32_t format = -7, interlaced = -1, id = 0;
  parseDnxHeader(f.data(), 64, &format, &interlaced, &id);
  EXPECT_EQ(id, 1253);
  EXPECT_EQ(interlaced, 1);
  EXPECT_EQ(format, 2);
  // 0x04F6 is 1270; this value of byte 44 and the next one differ only in the lowest bit, which
  // switches the format from 3 to 2.
  f[42] = 0x04; f[43] = 0xF6; f[44] = 0xC0;  // 1270 RGB, as FFmpeg writes it from gbrp10
  parseDnxHeader(f.data(), 64, &format, &interlaced, &id);
  EXPECT_EQ(format, 3);
  f[44] = 0xC1;  // 1270 Y'CbCr 4:4:4, from yuv444p10
  parseDnxHeader(f.data(), 64, &format, &interlaced, &id);
  EXPECT_EQ(format, 2);
  format = 9;
  // One byte short of the 64 used above: format must keep its 9.
  parseDnxHeader(f.data(), 63, &format, &interlaced, &id);
  EXPECT_EQ(format, 9);
}

}  // namespace
