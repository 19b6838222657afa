// The MPEG-2 picture analysis on hand-made frames: the index entry values of
// a closed and an open GOP, the fix-ups that complete earlier temporal
// offsets, and the bit-rate value read and written in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "vorlan/bitstream/mpeg2_picture_analysis.h"

namespace vorlan::bitstream {
namespace {

// Bits appended most significant first.
struct Bits {
  std::vector<uint8_t> bytes;
  int used = 8;
  void put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 8) {
        bytes.push_back(0);
        used = 0;
      }
      if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> used);
      ++used;
    }
  }
  void code(uint8_t c) {
    used = 8;
    bytes.insert(bytes.end(), {0x00, 0x00, 0x01, c});
  }
};

// One frame: optional sequence and GOP headers, a picture header and a slice.
std::vector<uint8_t> frame(int type, int temporalReference, bool sequence, int gop /* -1 none, 0 open, 1 closed */) {
  Bits b;
  if (sequence) {
    b.code(0xB3);
    b.put(1920, 12), b.put(1080, 12), b.put(3, 4), b.put(3, 4), b.put(0x15, 18), b.put(1, 1), b.put(0x3FF, 10);
    b.put(0, 1), b.put(0, 1), b.put(0, 1);
  }
  if (gop >= 0) {
    b.code(0xB8);
    b.put(0, 1), b.put(1, 5), b.put(0, 6), b.put(1, 1), b.put(0, 6), b.put(0, 6), b.put(uint32_t(gop), 1), b.put(0, 1);
  }
  b.code(0x00);
  b.put(uint32_t(temporalReference), 10), b.put(uint32_t(type), 3), b.put(0xFFFF, 16);
  if (type >= 2) b.put(0, 1), b.put(1, 3);
  if (type == 3) b.put(0, 1), b.put(1, 3);
  b.put(0, 1);
  b.code(0x01);
  b.put(0xAAAA, 16);
  return b.bytes;
}

struct Entry {
  bool known;
  int temporalOffset, keyFrameOffset, flags;
  int fixup;  // 127: none
};

TEST(Mpeg2PictureAnalysis, TheEntriesOfAClosedAndAnOpenGop) {
  // Coded order I2 B0 B1 P5 B3 B4, first closed, then open.
  const struct {
    int type, tr;
  } pattern[] = {{1, 2}, {3, 0}, {3, 1}, {2, 5}, {3, 3}, {3, 4}};
  const Entry closed[] = {{false, 0, 0, 0xC0, 127}, {false, 0, -1, 0x13, 1}, {true, -2, -2, 0x13, 1},
                          {false, 0, -3, 0x22, 127}, {false, 0, -4, 0x33, 1}, {true, -2, -5, 0x33, 1}};
  Mpeg2IndexState s;
  const int64_t n = 100;
  mpeg2InitIndexState(&s, n);
  for (int gop = 0; gop < 2; ++gop)
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(gop * 6 + i);
      const auto f = frame(pattern[i].type, pattern[i].tr, i == 0, i == 0 ? (gop == 0 ? 1 : 0) : -1);
      mpeg2AnalyzePicture(&s, f.data(), uint32_t(f.size()));
      EXPECT_EQ(s.position, n + gop * 6 + i + 1);
      if (gop == 0) {
        EXPECT_EQ(s.temporalOffsetKnown != 0, closed[i].known);
        EXPECT_EQ(mpeg2TemporalOffset(&s, false), closed[i].temporalOffset);
        EXPECT_EQ(s.keyFrameOffset, closed[i].keyFrameOffset);
        EXPECT_EQ(mpeg2IndexFlags(&s), closed[i].flags);
        EXPECT_EQ(s.fixupPending != 0, closed[i].fixup != 127);
        if (s.fixupPending) EXPECT_EQ(s.fixupValue, closed[i].fixup);
      }
    }
  // The open GOP's I (at n + 6) has flags 0x40; its leading B pictures point
  // back at the I at n.
  Mpeg2IndexState t;
  mpeg2InitIndexState(&t, n);
  std::vector<int> keyOffsets, flags;
  for (int gop = 0; gop < 2; ++gop)
    for (int i = 0; i < 6; ++i) {
      const auto f = frame(pattern[i].type, pattern[i].tr, i == 0, i == 0 ? (gop == 0 ? 1 : 0) : -1);
      mpeg2AnalyzePicture(&t, f.data(), uint32_t(f.size()));
      keyOffsets.push_back(t.keyFrameOffset);
      flags.push_back(t.flags);
    }
  EXPECT_EQ(flags[6], 0x40);
  EXPECT_EQ(keyOffsets[7], -7);
  EXPECT_EQ(keyOffsets[8], -8);
  EXPECT_EQ(flags[7], 0x33);
  EXPECT_EQ(flags[8], 0x33);
}

TEST(Mpeg2PictureAnalysis, FramesWithoutAPictureOrASequenceHeader) {
  Mpeg2IndexState s;
  mpeg2InitIndexState(&s, 0);
  // An I picture without a sequence header in its frame: flags 0 even in a closed GOP.
  const auto i = frame(1, 0, false, 1);
  mpeg2AnalyzePicture(&s, i.data(), uint32_t(i.size()));
  EXPECT_EQ(s.flags, 0x00);
  // A frame of 200 slices before its picture is not analysed.
  std::vector<uint8_t> late;
  for (int k = 0; k < 200; ++k) late.insert(late.end(), {0x00, 0x00, 0x01, 0x01, 0x55});
  const auto p = frame(2, 1, false, -1);
  late.insert(late.end(), p.begin(), p.end());
  mpeg2AnalyzePicture(&s, late.data(), uint32_t(late.size()));
  EXPECT_EQ(s.position, 1);
  const uint8_t junk[] = {0xFF, 0x00, 0x00};
  mpeg2AnalyzePicture(&s, junk, sizeof junk);
  mpeg2AnalyzePicture(&s, nullptr, 0);
  EXPECT_EQ(s.position, 1);
}

// A frame cut off inside its picture start code (its last bytes 00 00 01)
// holds no picture: it is not analysed and does not advance the position.
TEST(Mpeg2PictureAnalysis, APrefixAtTheEndOfAFrameIsNoPicture) {
  // Sequence and GOP headers, then the picture start code without its last byte.
  std::vector<uint8_t> headers = frame(1, 0, true, 1);
  const uint8_t picture[] = {0x00, 0x00, 0x01, 0x00};
  headers.resize(size_t(std::search(headers.begin(), headers.end(), picture, picture + 4) - headers.begin()) + 3);
  const std::vector<std::vector<uint8_t>> frames = {{0x00, 0x00, 0x01}, {0xFF, 0x00, 0x00, 0x01}, headers};
  for (size_t k = 0; k < frames.size(); ++k) {
    SCOPED_TRACE(k);
    Mpeg2IndexState s;
    mpeg2InitIndexState(&s, 5);
    mpeg2AnalyzePicture(&s, frames[k].data(), uint32_t(frames[k].size()));
    EXPECT_EQ(s.position, 5);
    EXPECT_EQ(s.pictureType, -1);
  }
}

TEST(Mpeg2PictureAnalysis, TheBitRateValueReadAndWrittenInPlace) {
  std::vector<uint8_t> f = frame(1, 0, true, 1);
  EXPECT_EQ(mpeg2ReadBitRateValue(f.data(), uint32_t(f.size())), 0x15u);
  // Bytes 8 to 10 after the start code hold the 18 bits; the low six bits of
  // byte 10 (marker and VBV size) stay.
  const std::vector<uint8_t> before = f;
  EXPECT_EQ(f[8], 0x00);
  EXPECT_EQ(f[9], 0x05);
  mpeg2WriteBitRateValue(f.data(), uint32_t(f.size()), 0x3FFFF);
  EXPECT_EQ(f[8], 0xFF);
  EXPECT_EQ(f[9], 0xFF);
  EXPECT_EQ(f[10], uint8_t(0xC0 | (before[10] & 0x3F)));
  for (size_t k = 0; k < f.size(); ++k)
    if (k < 8 || k > 10) EXPECT_EQ(f[k], before[k]) << k;
  EXPECT_EQ(mpeg2ReadBitRateValue(f.data(), uint32_t(f.size())), 0x3FFFFu);
  const auto noSequence = frame(2, 0, false, -1);
  EXPECT_EQ(mpeg2ReadBitRateValue(noSequence.data(), uint32_t(noSequence.size())), 0u);
}

}  // namespace
}  // namespace vorlan::bitstream
