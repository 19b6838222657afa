#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorlan/captions/cea708_service_block.h"
#include "vorlan/enginecaptions/cea708_blocks_generator.h"

namespace {

using namespace vorlan::enginecaptions;
using Bytes = std::vector<uint8_t>;

// Service block bytes built from the CEA-708 command codes.
struct Define {
  uint8_t id = 0, visible = 1, rows = 1, columns = 31, vertical = 74, horizontal = 105, relative = 0;
  uint8_t penStyle = 0, windowStyle = 0;
};
Bytes df(const Define& d) {
  return {static_cast<uint8_t>(0x98 | d.id), static_cast<uint8_t>(d.visible << 5),
          static_cast<uint8_t>(d.relative << 7 | d.vertical), d.horizontal, d.rows, d.columns,
          static_cast<uint8_t>(d.windowStyle << 3 | d.penStyle)};
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
const Bytes kCr = {0x0D}, kBs = {0x08};
Bytes clw(uint8_t w) { return {0x88, w}; }
Bytes dsw(uint8_t w) { return {0x89, w}; }
Bytes hdw(uint8_t w) { return {0x8A, w}; }
Bytes tgw(uint8_t w) { return {0x8B, w}; }
Bytes dlw(uint8_t w) { return {0x8C, w}; }
Bytes spl(uint8_t row, uint8_t column) { return {0x92, row, column}; }

struct Step {
  int32_t frame;
  Bytes block;
};

CaptionBlockList decode(const std::vector<Step>& steps, float aspect = 16.0f / 9.0f, int32_t lastFrame = 200) {
  CaptionBlockList blocks;
  CEA708BlocksGenerator generator(blocks);
  generator.setAspectRatio(aspect);
  generator.setService(3);
  for (const Step& step : steps) {
    generator.setFrame(step.frame);
    vorlan::captions::cea708::parseCEA708ServiceBlock(step.block.data(), static_cast<int32_t>(step.block.size()),
                                                      &generator);
    generator.advanceDelay(0.0f);
  }
  generator.setFrame(lastFrame);
  generator.flushAllWindows();
  return blocks;
}

// The row's text without the spaces that pad it to the window's width.
std::string rowText(const CaptionBlock& block, int32_t row) {
  std::string s;
  for (char16_t c : block.rowText(row)) s += static_cast<char>(c);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

struct Expected {
  uint8_t mode, vertical, horizontal;
  uint32_t start, duration;
  std::vector<std::string> rows;
};

struct Case {
  const char* what;
  std::vector<Step> steps;
  std::vector<Expected> blocks;
  float aspect = 16.0f / 9.0f;
};

TEST(CEA708BlocksGenerator, MakesTheBlocksOfTheEdgeCases) {
  Define hidden;
  hidden.visible = 0;
  Define relative;
  relative.relative = 1;
  relative.vertical = 50;
  relative.visible = 0;
  Define rollUp;  // two rows, pen on the last
  Define moved = rollUp;
  rollUp.vertical = 30;
  moved.vertical = 60;
  const Case cases[] = {
      {"pop-on: written hidden, shown, cleared",
       {{0, df(hidden) + text("HI")}, {10, dsw(1)}, {40, clw(1)}},
       {{kPopOn, 97, 49, 10, 30, {"HI", ""}}}},
      {"the horizontal anchor at 4:3", {{0, df(hidden) + text("HI")}, {10, dsw(1)}, {40, clw(1)}},
       {{kPopOn, 97, 64, 10, 30, {"HI", ""}}}, 4.0f / 3.0f},
      {"a relative anchor of 50 comes back as 49", {{0, df(relative) + text("HI")}, {10, dsw(1)}, {40, dlw(1)}},
       {{kPopOn, 49, 104, 10, 30, {"HI"}}}},
      {"displaying twice appends one block", {{0, df(hidden) + text("HI")}, {10, dsw(1)}, {20, dsw(1)}, {40, clw(1)}},
       {{kPopOn, 97, 49, 10, 30, {"HI"}}}},
      {"pop-on rows in display order after a scroll",
       {{0, df(hidden) + spl(1, 0) + text("ONE") + kCr + text("TWO")}, {10, dsw(1)}, {40, clw(1)}},
       {{kPopOn, 97, 49, 10, 30, {"ONE", "TWO"}}}},
      {"paint-on: written visible, committed by a clear",
       {{0, df(Define{}) + spl(0, 0)}, {5, text("AB")}, {6, spl(1, 0) + text("CD")}, {20, clw(1)}},
       {{kPaintOn, 97, 49, 5, 15, {"AB", "CD"}}}},
      {"roll-up lines on the last row; the older line stays open",
       {{0, df(rollUp) + spl(1, 0)}, {5, text("AB")}, {9, kCr}, {12, text("CD")}, {15, kCr}, {30, clw(1)}},
       {{2, 39, 49, 5, 0, {"AB"}}, {2, 39, 49, 12, 18, {"CD"}}}},
      {"a line written before a redefinition keeps the old definition; the last line ends with decoding",
       {{0, df(rollUp) + spl(1, 0)}, {5, text("AB") + kCr}, {10, text("CD")}, {11, df(moved) + text("EF")},
        {15, kCr}},
       {{2, 39, 49, 5, 0, {"AB"}}, {2, 39, 49, 10, 190, {"CD"}}}},
      {"a toggle ends the block and keeps the window",
       {{0, df(hidden) + text("HI")}, {10, tgw(1)}, {20, tgw(1)}, {30, tgw(1)}, {50, clw(1)}},
       {{kPopOn, 97, 49, 10, 10, {"HI"}}, {kPopOn, 97, 49, 30, 20, {"HI"}}}},
      {"a hidden window shows its text again",
       {{0, df(hidden) + text("HI")}, {10, dsw(1)}, {20, hdw(1)}, {30, dsw(1)}, {50, clw(1)}},
       {{kPopOn, 97, 49, 10, 10, {"HI"}}, {kPopOn, 97, 49, 30, 20, {"HI"}}}},
      {"a deleted window is gone", {{0, df(hidden) + text("HI")}, {10, dsw(1)}, {20, dlw(1)}, {30, dsw(1)}},
       {{kPopOn, 97, 49, 10, 10, {"HI"}}}},
      {"backspace removes the character before the pen",
       {{0, df(hidden) + text("ABC") + kBs + kBs + text("X")}, {10, dsw(1)}, {20, clw(1)}},
       {{kPopOn, 97, 49, 10, 10, {"AX"}}}},
      {"a form feed clears and homes the pen",
       {{0, df(hidden) + text("OLD") + Bytes{0x0C} + text("NEW")}, {10, dsw(1)}, {20, clw(1)}},
       {{kPopOn, 97, 49, 10, 10, {"NEW"}}}},
      {"characters past the last column are dropped",
       {{0, df(Define{0, 0, 0, 1}) + text("ABC")}, {10, dsw(1)}, {20, clw(1)}}, {{kPopOn, 97, 49, 10, 10, {"AB"}}}},
      {"text without a window, or in an undefined one",
       {{0, text("A") + kCr + kBs + Bytes{0x0E} + Bytes{0x81} + text("B") + kCr}, {10, dsw(3)}}, {}},
      {"a pen set past the row", {{0, df(hidden) + text("AB") + spl(0, 60) + kBs + text("C")}, {10, dsw(1)}},
       {{kPopOn, 97, 49, 10, 190, {"AB"}}}},
      {"a shown caption written into again ends where the new text starts",
       {{0, df(hidden) + text("HI")}, {10, dsw(1)}, {20, spl(0, 3) + text("YOU")}, {40, dlw(1)}},
       {{kPopOn, 97, 49, 10, 10, {"HI"}}, {2, 97, 49, 20, 20, {"HI YOU"}}}},
  };
  for (const Case& c : cases) {
    const CaptionBlockList blocks = decode(c.steps, c.aspect);
    SCOPED_TRACE(c.what);
    ASSERT_EQ(blocks.size(), c.blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      const CaptionBlock& b = blocks[i];
      const Expected& e = c.blocks[i];
      EXPECT_EQ(b.standard(), kCea708);
      EXPECT_EQ(b.channel(), 3);
      EXPECT_EQ(b.mode(), e.mode);
      EXPECT_EQ(b.vertical(), e.vertical);
      EXPECT_EQ(b.horizontal(), e.horizontal);
      EXPECT_EQ(b.startFrame(), e.start);
      EXPECT_EQ(b.duration(), e.duration);
      for (size_t r = 0; r < e.rows.size(); ++r) EXPECT_EQ(rowText(b, static_cast<int32_t>(r)), e.rows[r]) << r;
      for (size_t r = e.rows.size(); r < kBlockRows; ++r) EXPECT_EQ(rowText(b, static_cast<int32_t>(r)), "") << r;
    }
  }
}

TEST(CEA708BlocksGenerator, CountsAndStylesOfADefinition) {
  CaptionBlockList blocks;
  CEA708BlocksGenerator generator(blocks);
  Define big;
  big.rows = 14;
  big.columns = 50;
  big.windowStyle = 3;
  const Bytes bytes = df(big);
  vorlan::captions::cea708::parseCEA708ServiceBlock(bytes.data(), static_cast<int32_t>(bytes.size()), &generator);
  const CEA708Window& w = generator.window(0);
  EXPECT_EQ(w.rowCount, 15);
  EXPECT_EQ(w.columnCount, 42);
  EXPECT_EQ(w.justify(), kJustifyCentre);
  EXPECT_EQ(w.pen, (CEA708PenCell{0x05, 0x00, 0x2A, 0x00, 0x00}));
  EXPECT_EQ(generator.currentWindow(), 0);
  // Style 0 on a defined window keeps what it has.
  Define again;
  const Bytes redefine = df(again);
  vorlan::captions::cea708::parseCEA708ServiceBlock(redefine.data(), static_cast<int32_t>(redefine.size()), &generator);
  EXPECT_EQ(generator.window(0).justify(), kJustifyCentre);
  // Delay: active until its time has passed, and cancelled.
  generator.delay(1.5f);
  generator.advanceDelay(1.0f);
  EXPECT_TRUE(generator.delayActive());
  generator.advanceDelay(0.5f);
  EXPECT_FALSE(generator.delayActive());
  generator.delay(1.0f);
  generator.delayCancel();
  EXPECT_FALSE(generator.delayActive());
  generator.deleteWindows(1);
  EXPECT_EQ(generator.currentWindow(), -1);
  EXPECT_TRUE(blocks.empty());
}

TEST(CEA708BlocksGenerator, PenColoursReachTheCells) {
  Define hidden;
  hidden.visible = 0;
  // Red on solid blue, italic and underlined, then A and a transparent space.
  const CaptionBlockList blocks =
      decode({{0, df(hidden) + Bytes{0x91, 0x30, 0x03, 0x00, 0x90, 0x00, 0xC0} + text("A") + Bytes{0x10, 0x20}},
              {10, dsw(1)},
              {20, clw(1)}});
  ASSERT_EQ(blocks.size(), 1u);
  const CaptionBlock& b = blocks[0];
  EXPECT_EQ(b.foreground(0, 0), 0xFFFF0000u);
  EXPECT_EQ(b.background(0, 0), 0xFF0000FFu);
  EXPECT_TRUE(b.italic(0, 0));
  EXPECT_TRUE(b.underline(0, 0));
  EXPECT_EQ(b.text(0, 1), u' ');
  EXPECT_EQ(b.foreground(0, 1), 0xFFAAAAAAu);
  EXPECT_EQ(b.background(0, 1), 0u);
  EXPECT_FALSE(b.italic(0, 1));
}

}  // namespace
