// Slice entropy coding: FFmpeg-made slices decode to levels that re-encode
// to the same bytes; codebook and header edge cases.
#include <gtest/gtest.h>
#include <prores/prores.h>

#include <random>

#include "entropy.h"
#include "ffmpeg_peer.h"
#include "frame_syntax.h"
#include "transforms.h"

namespace prores::test {
namespace {

// Points into the frame's bytes without owning them, so the frame must outlive the view. size
// includes the slice's own header, and mbs is its width in macroblocks.
struct SliceView {
  const uint8_t* data;
  size_t size;
  int mbs;
};

// Every slice of the first picture of a frame.
std::vector<SliceView> slicesOf(const Bytes& frame, PrParsedHeader* header) {
  // The first 8 bytes are the frame size and the tag; the parsed header starts after them, and its
  // returned length leads to the picture header.
  const int hs = prParseFrameHeader(frame.data() + 8, frame.size() - 8, header);
  const size_t pic = 8 + size_t(hs);
  // The first picture of an interlaced frame gets the extra row when the height is odd: 487 lines
  // give 244.
  const int rows = header->interlace ? (header->height + 1) / 2 : header->height;
  const PrPictureLayout L = prParsePictureHeader(frame.data() + pic, frame.size() - pic, header->width, rows);
  std::vector<SliceView> out;
  // A table of 2-byte sizes, one per slice, follows the picture header, and the slice data starts
  // right behind it. Positions are not stored, so they have to be summed up in order.
  size_t index = pic + size_t(L.headerSize), pos = index + 2 * size_t(L.totalSlices);
  for (int r = 0, n = 0; r < L.mbRows; ++r) {
    // Both values start afresh in each row. The slice width halves until it fits what is left: 45
    // columns with slices of 8 give five of 8, then one of 4 and one of 1.
    int left = L.mbColumns, log2 = L.log2SliceWidth;
    for (int k = 0; k < L.slicesPerRow; ++k, ++n) {
      while ((1 << log2) > left) --log2;
      const size_t size = readBe16(frame.data() + index + 2 * n);
      out.push_back({frame.data() + pos, size, 1 << log2});
      pos += size;
      left -= 1 << log2;
    }
  }
  return out;
}

struct EntropyCase {
  const char* name;
  int profile;
  int width, height;
  const char* source;
  bool interlaced;
};

class FfmpegSlices : public ::testing::TestWithParam<EntropyCase> {};

// Decodes each component to levels and encodes it again. The bytes must match exactly, so code
// choice, sign handling and final padding are all compared with FFmpeg's, not just the levels.
TEST_P(FfmpegSlices, ReencodeToIdenticalPayloads) {
  const EntropyCase& c = GetParam();
  const int chroma = c.profile >= 4 ? 3 : 2;
  Planes source = content(c.source, c.width, c.height, chroma);
  FfEncoder* enc = ffmpegEncoderOpen("prores_ks", c.profile, c.width, c.height, chroma, false, 1, 16, c.interlaced);
  const Bytes frame = ffmpegEncode(enc, source);
  ffmpegEncoderClose(enc);
  PrParsedHeader h;
  const auto slices = slicesOf(frame, &h);
  ASSERT_FALSE(slices.empty());
  const uint8_t* scan = prSelectScanTable(h.interlace);
  // Room for the largest component tested: 8 macroblocks of 4 blocks with 64 levels each.
  std::vector<int16_t> blocks(32 * 64);
  std::vector<uint8_t> out(65536);
  int checked = 0;
  for (const SliceView& s : slices) {
    // The slice header's length sits in the upper five bits of its first byte; 0x30, for instance,
    // means 6 bytes.
    const size_t headerSize = s.data[0] >> 3;
    size_t sizes[3] = {readBe16(s.data + 2), readBe16(s.data + 4), 0};
    // The third size is not read from the header but is what remains of the slice after the header
    // and the first two components.
    sizes[2] = s.size - headerSize - sizes[0] - sizes[1];
    const uint8_t* p = s.data + headerSize;
    for (int comp = 0; comp < 3; ++comp) {
      const int blockCount = comp == 0 ? 4 * s.mbs : (chroma == 3 ? 4 : 2) * s.mbs;
      // The buffer is shared by all components and slices, so levels from the one before must not
      // remain.
      std::fill(blocks.begin(), blocks.end(), 0);
      // The decoder takes the log2 of the block count, which works because slice widths are powers
      // of two: 8 macroblocks have 32 luma blocks, hence 5, and 16 blocks per 4:2:2 chroma
      // component, hence 4.
      prDecodeComponent(p, sizes[comp], blocks.data(), __builtin_ctz(unsigned(blockCount)), 64, scan);
      const size_t written = prEncodeComponent(out.data(), out.size(), blocks.data(), blockCount, scan, nullptr);
      ASSERT_EQ(Bytes(out.begin(), out.begin() + long(written)), Bytes(p, p + sizes[comp]))
          << "slice " << checked << " component " << comp;
      // The counting function has to agree with the encoder to the byte, since it predicts the
      // size without an output buffer.
      EXPECT_EQ(prCountComponent(blocks.data(), blockCount, scan, nullptr), written);
      p += sizes[comp];
    }
    ++checked;
  }
}

// 720 and 100 pixels make 45 and 7 macroblock columns, so those rows also cover the narrower
// slices at the end of a row.
const EntropyCase kEntropyCases[] = {
    {"proxy_bars", 0, 720, 486, "smptehdbars", false},  {"hq_testsrc", 3, 1920, 1080, "testsrc2", false},
    {"hq_noise_interlaced", 3, 320, 240, "noise", true}, {"4444xq_mandelbrot", 5, 100, 36, "mandelbrot", false},
    {"4444_noise", 4, 256, 64, "noise", false},
};
INSTANTIATE_TEST_SUITE_P(Profiles, FfmpegSlices, ::testing::ValuesIn(kEntropyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Entropy, ZeroSliceCodes) {
  // One macroblock, all zero: first DC 0 is 100000, then DC differences
  // 1000 and single 1 bits, and no AC data.
  int16_t blocks[4 * 64] = {};
  uint8_t out[16] = {};
  const size_t n = prEncodeComponent(out, sizeof out, blocks, 4, kProgressiveScan, nullptr);
  // The codes take 6 + 4 + 1 + 1 = 12 bits, and zero bits fill up the second byte.
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(out[0], 0x82);  // 100000 10
  EXPECT_EQ(out[1], 0x30);  // 00 1 1 0000
}

// The fixed seed makes a failing trial repeatable. The trial number sets the block count from 1 to
// 32, the share of non-zero levels from 10% to 90%, and the range of levels.
TEST(Entropy, RandomLevelsRoundTrip) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; ++trial) {
    const int log2Blocks = trial % 6;
    const int blockCount = 1 << log2Blocks;
    std::vector<int16_t> blocks(size_t(blockCount) * 64), back(blocks.size());
    const int density = 1 + trial % 9;
    // Every third trial uses the wide range. As the block count cycles with period 6, those trials
    // have 1 or 8 blocks.
    const int magnitude = trial % 3 == 0 ? 16383 : 40;
    for (auto& v : blocks)
      v = int16_t(int(rng() % 10) < density ? int(rng() % (2 * magnitude + 1)) - magnitude : 0);
    std::vector<uint8_t> out(1 << 20);
    PrComponentStats stats;
    const size_t n = prEncodeComponent(out.data(), out.size(), blocks.data(), blockCount, kInterlacedScan, &stats);
    prDecodeComponent(out.data(), n, back.data(), log2Blocks, 64, kInterlacedScan);
    ASSERT_EQ(blocks, back) << trial;
    // The statistics count bits without the final padding, so rounding up to whole bytes must give
    // the written size.
    EXPECT_EQ((uint64_t(stats.dcBits) + stats.acBits + 7) / 8, n);
  }
}

TEST(Entropy, CutAtLastWholeCode) {
  std::vector<int16_t> blocks(8 * 64);
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = int16_t((i * 37) % 11) - 5;
  // The encoder is told of 16 bytes, and the other 4 are guard bytes.
  std::vector<uint8_t> big(4096), small(20, 0xEE);
  const size_t full = prEncodeComponent(big.data(), big.size(), blocks.data(), 8, kProgressiveScan, nullptr);
  // Makes sure the complete coding would not fit; otherwise the short buffer would prove nothing.
  ASSERT_GT(full, 20u);
  const size_t cut = prEncodeComponent(small.data(), 16, blocks.data(), 8, kProgressiveScan, nullptr);
  EXPECT_LE(cut, 16u);
  EXPECT_EQ(small[16], 0xEE);  // nothing past the room
}

// The values fit steps of 1 up to 128 and of 4 above it: index 129 gives 132, scale 512 gives 128
// + 384 / 4 = 224, and index 255 is held at 512. Scale 129 goes down to index 128, while 130,
// halfway to 132, goes up to 129.
TEST(Entropy, QuantiserIndexAndScale) {
  EXPECT_EQ(prScaleOfIndex(0), 1);
  EXPECT_EQ(prScaleOfIndex(129), 132);
  EXPECT_EQ(prScaleOfIndex(255), 512);
  EXPECT_EQ(prIndexOfScale(129), 128);
  EXPECT_EQ(prIndexOfScale(130), 129);
  EXPECT_EQ(prIndexOfScale(512), 224);
}

// For the all-ones input the test asks only that the call returns; the levels are not looked at.
// All-zero input must leave the blocks as they were.
TEST(Entropy, DamagedDataStopsQuietly) {
  std::vector<int16_t> blocks(8 * 64, 0);
  const uint8_t ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  prDecodeComponent(ones, sizeof ones, blocks.data(), 3, 64, kProgressiveScan);
  const uint8_t zeros[8] = {};
  std::vector<int16_t> none(8 * 64, 0);
  prDecodeComponent(zeros, sizeof zeros, none.data(), 3, 64, kProgressiveScan);
  EXPECT_EQ(none, std::vector<int16_t>(8 * 64, 0));
}

}  // namespace
}  // namespace prores::test
