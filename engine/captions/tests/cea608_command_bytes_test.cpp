#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorlan/captions/cea608_pair_decoder.h"
#include "vorlan/enginecaptions/caption_command.h"
#include "vorlan/enginecaptions/cea608_blocks_generator.h"

namespace {

using namespace vorlan::enginecaptions;

struct Param {
  size_t offset;
  uint32_t value;
  int width;  // 1, 2 or 4 bytes
};
CaptionCommand command(uint32_t type, uint8_t channel, const std::vector<Param>& params = {}) {
  CaptionCommand c;
  c.setType(type);
  c.setChannel(channel);
  for (const Param& p : params) {
    if (p.width == 1) c.setU8(p.offset, static_cast<uint8_t>(p.value));
    if (p.width == 2) c.setU16(p.offset, static_cast<uint16_t>(p.value));
    if (p.width == 4) c.setU32(p.offset, p.value);
  }
  return c;
}
Param u8(size_t o, uint32_t v) { return {o, v, 1}; }
Param u16(size_t o, uint32_t v) { return {o, v, 2}; }
Param u32(size_t o, uint32_t v) { return {o, v, 4}; }

TEST(Cea608CommandBytes, RecordFieldsSitAtTheirOffsets) {
  CaptionCommand c;
  c.setStandard(1);
  c.setChannel(3);
  c.setFrame(-2);
  c.setBlockIndex(0x01020304);
  c.setType(16);
  c.setU32(46, 0xAABBCCDD);
  c.setU32(47, 1);  // would run past the record: ignored
  const uint8_t* p = c.bytes();
  EXPECT_EQ(std::vector<uint8_t>(p, p + 18), (std::vector<uint8_t>{1, 3, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                                    4, 3, 2, 1, 16, 0, 0, 0}));
  EXPECT_EQ(p[46], 0xDD);
  EXPECT_EQ(p[49], 0xAA);
  EXPECT_EQ(c.u32(47), 0u);
}

TEST(Cea608CommandBytes, EveryCommand) {
  struct Case {
    const char* what;
    CaptionCommand command;
    int32_t length;
    uint8_t first, second;
  } cases[] = {
      {"end of caption", command(kEndOfCaption, 0), 2, 0x14, 0x2F},
      {"end of caption, CC2", command(kEndOfCaption, 1), 2, 0x1C, 0x2F},
      {"end of caption, CC3", command(kEndOfCaption, 2), 2, 0x14, 0x2F},
      {"carriage return", command(kCarriageReturn, 0), 2, 0x14, 0x2D},
      {"resume caption loading", command(kResumeCaptionLoading, 0), 2, 0x14, 0x20},
      {"backspace CC4", command(kBackspace, 3), 2, 0x1C, 0x21},
      {"resume direct captioning", command(kResumeDirectCaptioning, 0), 2, 0x14, 0x29},
      {"erase displayed", command(kEraseDisplayedMemory, 0), 2, 0x14, 0x2C},
      {"erase non-displayed", command(kEraseNonDisplayedMemory, 0), 2, 0x14, 0x2E},
      {"roll-up 2", command(kRollUp, 0, {u8(18, 2)}), 2, 0x14, 0x25},
      {"roll-up 4", command(kRollUp, 0, {u8(18, 4)}), 2, 0x14, 0x27},
      {"roll-up 5", command(kRollUp, 0, {u8(18, 5)}), 0, 0, 0},
      {"tab offset 3", command(kTabOffset, 1, {u8(18, 3)}), 2, 0x1F, 0x23},
      {"tab offset 0", command(kTabOffset, 0, {u8(18, 0)}), 0, 0, 0},
      {"indent row 0", command(kIndentPreamble, 0, {u8(18, 0)}), 2, 0x11, 0x50},
      {"indent row 1 column 4 underlined", command(kIndentPreamble, 0, {u8(18, 1), u8(19, 4), u8(20, 1)}), 2, 0x11,
       0x73},
      {"indent row 4", command(kIndentPreamble, 0, {u8(18, 4)}), 2, 0x15, 0x50},
      {"indent row 9 column 28", command(kIndentPreamble, 0, {u8(18, 9), u8(19, 28)}), 2, 0x17, 0x7E},
      {"indent row 10", command(kIndentPreamble, 0, {u8(18, 10)}), 2, 0x10, 0x50},
      {"indent row 11", command(kIndentPreamble, 0, {u8(18, 11)}), 2, 0x13, 0x50},
      {"indent row 14, CC2", command(kIndentPreamble, 1, {u8(18, 14), u8(19, 8)}), 2, 0x1C, 0x74},
      {"indent row 15", command(kIndentPreamble, 0, {u8(18, 15)}), 0, 0, 0},
      {"colour preamble red row 14", command(kColourPreamble, 0, {u8(18, 14), u32(21, 0xFFFF0000)}), 2, 0x14, 0x68},
      {"colour preamble italic underlined row 0", command(kColourPreamble, 0, {u8(19, 1), u8(20, 1)}), 2, 0x11, 0x4F},
      {"colour preamble grey", command(kColourPreamble, 0, {u32(21, 0xFF808080)}), 0, 0, 0},
      {"background green", command(kBackgroundAttribute, 0, {u32(18, 0xFF00FF00)}), 2, 0x10, 0x22},
      {"background black CC2", command(kBackgroundAttribute, 1, {u32(18, 0xFF000000)}), 2, 0x18, 0x2E},
      {"background transparent", command(kBackgroundAttribute, 0, {u32(18, 0x00123456)}), 2, 0x17, 0x2D},
      {"mid-row magenta underlined", command(kMidRowCode, 0, {u8(19, 1), u32(20, 0xFFFF00FF)}), 2, 0x11, 0x2D},
      {"mid-row italic", command(kMidRowCode, 0, {u8(18, 1), u32(20, 0xFFFFFFFF)}), 2, 0x11, 0x2E},
      {"mid-row black", command(kMidRowCode, 1, {u32(20, 0xFF000000)}), 2, 0x1F, 0x2E},
      {"two basic characters", command(kCharacters, 0, {u16(18, 'H'), u16(20, 'i')}), 2, 'H', 'i'},
      {"one basic character", command(kCharacters, 0, {u16(18, 'E')}), 2, 'E', 0},
      {"basic code of another character", command(kCharacters, 0, {u16(18, 0xE9), u16(20, '*')}), 2, 0x5C, 0},
      {"asterisk: its basic code reads as a letter, so extended", command(kCharacters, 0, {u16(18, '*')}), 2, 0x12, 0x28},
      {"music note: special", command(kCharacters, 1, {u16(18, 0x266A), u16(20, 'A')}), 2, 0x19, 0x37},
      {"extended, first set", command(kCharacters, 0, {u16(18, 0xC1)}), 2, 0x12, 0x20},
      {"no code", command(kCharacters, 0, {u16(18, 0x4E00), u16(20, 'A')}), 2, 0, 'A'},
      {"unknown type", command(4, 0), 0, 0, 0},
  };
  for (const Case& c : cases) {
    uint8_t out[2] = {0xAA, 0xAA};
    const int32_t length = encodeCea608Command(c.command, out);
    EXPECT_EQ(length, c.length) << c.what;
    if (length == 2) {
      EXPECT_EQ(out[0], c.first) << c.what;
      EXPECT_EQ(out[1], c.second) << c.what;
    }
  }
}

TEST(Cea608CommandBytes, OddParity) {
  EXPECT_EQ(withOddParity(0x00), 0x80);
  EXPECT_EQ(withOddParity(0x14), 0x94);
  EXPECT_EQ(withOddParity(0x2C), 0x2C + 0x80 * 0);
  EXPECT_EQ(withOddParity(0x01), 0x01);
  EXPECT_EQ(withOddParity(0x7F), 0x7F);
  EXPECT_EQ(withOddParity(0x81), 0x01 | 0x80);
}

// The worked plan of one pop-on caption (ABCDE at row 14 from frame
// 100 for 50 frames), one command a frame, sent as pairs with parity and
// read back by the pair decoder and the blocks generator.
TEST(Cea608CommandBytes, APlannedPopOnCaptionDecodesBack) {
  const std::vector<std::pair<uint32_t, CaptionCommand>> plan = {
      {0, command(kEraseDisplayedMemory, 0)},
      {94, command(kResumeCaptionLoading, 0)},
      {95, command(kIndentPreamble, 0, {u8(18, 14), u8(19, 0)})},
      {96, command(kCharacters, 0, {u16(18, 'A'), u16(20, 'B')})},
      {97, command(kCharacters, 0, {u16(18, 'C'), u16(20, 'D')})},
      {98, command(kCharacters, 0, {u16(18, 0x266A)})},
      {99, command(kEraseDisplayedMemory, 0)},
      {100, command(kEndOfCaption, 0)},
      {150, command(kEraseDisplayedMemory, 0)},
  };
  CaptionBlockList blocks;
  CEA608BlocksGenerator generator(blocks);
  vorlan::captions::cea608::CEA608PairDecoder decoder;
  decoder.setChannels(&generator, nullptr);
  size_t next = 0;
  for (uint32_t frame = 0; frame <= 160; ++frame) {
    generator.setFrame(static_cast<int32_t>(frame));
    uint8_t pair[2] = {0, 0};
    if (next < plan.size() && plan[next].first == frame) ASSERT_EQ(encodeCea608Command(plan[next++].second, pair), 2);
    decoder.decode(withOddParity(pair[0]), withOddParity(pair[1]));
    generator.endOfFrame();
  }
  generator.closeBlock(true);
  ASSERT_EQ(blocks.size(), 1u);
  const CaptionBlock& b = blocks[0];
  EXPECT_EQ(b.mode(), kPopOn);
  EXPECT_EQ(b.vertical(), 14);
  EXPECT_EQ(b.horizontal(), 0);
  EXPECT_EQ(b.startFrame(), 100u);
  EXPECT_EQ(b.duration(), 50u);
  EXPECT_EQ(b.rowText(0), u"ABCD\x266A");
}

}  // namespace
