#include "vorlan/enginecaptions/caption_block.h"

#include <gtest/gtest.h>

namespace {

using namespace vorlan::enginecaptions;

TEST(CaptionBlock, FieldsSitAtTheirOffsets) {
  CaptionBlock b;
  b.setStandard(1);
  b.setChannel(2);
  b.setMode(3);
  b.setAnchorPoint(4);
  b.setVertical(5);
  b.setHorizontal(6);
  b.setStartFrame(0x0A0B0C0D);
  b.setDuration(0x01020304);
  b.setJustify(3);
  b.setText(1, 2, u'\x2026');
  b.setUnderline(14, 44, true);
  b.setItalic(0, 1, true);
  b.setForeground(0, 0, 0xFFAAAAAA);
  b.setBackground(14, 44, 0x11223344);
  const uint8_t* p = b.bytes();
  EXPECT_EQ(std::vector<uint8_t>(p, p + 15), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0x0D, 0x0C, 0x0B, 0x0A, 4, 3, 2,
                                                                    1, 3}));
  EXPECT_EQ(p[15 + 2 * 47], 0x26);
  EXPECT_EQ(p[15 + 2 * 47 + 1], 0x20);
  EXPECT_EQ(p[1365 + 674], 1);
  EXPECT_EQ(p[2040 + 1], 1);
  EXPECT_EQ(p[2715], 0xAA);
  EXPECT_EQ(p[2715 + 3], 0xFF);
  EXPECT_EQ(p[5415 + 4 * 674], 0x44);
  EXPECT_EQ(p[8114], 0x11);
}

TEST(CaptionBlock, OnScreenRowsAndReveal) {
  struct Case {
    uint32_t start, duration, frame;
    bool shown;
  };
  const Case cases[] = {{10, 0, 9, false},  {10, 0, 10, true},  {10, 0, 4000000000u, true},
                        {10, 5, 14, true}, {10, 5, 15, false}, {0xFFFFFFF0u, 0x20, 5, false}};
  for (const Case& c : cases) {
    CaptionBlock b;
    b.setStartFrame(c.start);
    b.setDuration(c.duration);
    EXPECT_EQ(b.onScreen(c.frame), c.shown) << c.start << "+" << c.duration << " at " << c.frame;
  }
  CaptionBlock b;
  EXPECT_EQ(b.lastRowShown(), 0);  // an empty block still shows one row
  b.setText(3, 0, u'A');
  EXPECT_EQ(b.lastRowShown(), 3);
  b.setMode(kRollUp2);
  EXPECT_EQ(b.lastRowShown(), 0);
  b.setStartFrame(100);
  EXPECT_EQ(b.revealedCharacters(100), 2u);
  EXPECT_EQ(b.revealedCharacters(103), 8u);
}

TEST(CaptionBlock, RollUpStackTakesOpenLinesUpToTheMode) {
  CaptionBlockList blocks(6);
  const uint8_t modes[] = {0, 3, 3, 3, 3, 3};
  const uint32_t durations[] = {0, 0, 7, 0, 0, 0};
  for (size_t i = 0; i < blocks.size(); ++i) {
    blocks[i].setMode(modes[i]);
    blocks[i].setDuration(durations[i]);
  }
  EXPECT_EQ(rollUpStack(blocks, 5), (std::vector<size_t>{3, 4, 5}));
  EXPECT_EQ(rollUpStack(blocks, 4), (std::vector<size_t>{3, 4}));
  EXPECT_EQ(rollUpStack(blocks, 0), std::vector<size_t>{});
  EXPECT_EQ(rollUpStack(blocks, 9), std::vector<size_t>{});
}

}  // namespace
