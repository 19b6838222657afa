#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorlan/captions/cea608_pair_decoder.h"
#include "vorlan/enginecaptions/cea608_blocks_generator.h"

namespace {

using vorlan::captions::cea608::CEA608PairDecoder;
using namespace vorlan::enginecaptions;

// Pairs sent at one frame: control codes as words (each sent twice, as
// caption streams do), text as characters.
struct Step {
  int32_t frame;
  std::vector<uint16_t> codes;
  std::string text;
};

CaptionBlockList decodeSteps(const std::vector<Step>& steps, int32_t lastFrame) {
  CaptionBlockList blocks;
  CEA608BlocksGenerator generator(blocks);
  CEA608PairDecoder decoder;
  decoder.setChannels(&generator, nullptr);
  for (const Step& step : steps) {
    generator.setFrame(step.frame);
    for (uint16_t code : step.codes) {
      for (int copy = 0; copy < 2; ++copy) decoder.decode(static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code));
    }
    for (size_t i = 0; i < step.text.size(); i += 2) {
      decoder.decode(static_cast<uint8_t>(step.text[i]),
                     i + 1 < step.text.size() ? static_cast<uint8_t>(step.text[i + 1]) : 0);
    }
    generator.endOfFrame();
  }
  generator.setFrame(lastFrame);
  generator.closeBlock(true);
  return blocks;
}

std::string rowText(const CaptionBlock& block, int32_t row) {
  std::string text;
  for (char16_t c : block.rowText(row)) text += static_cast<char>(c);
  return text;
}

struct Expected {
  uint8_t mode, anchor, vertical, horizontal, justify;
  uint32_t start, duration;
  std::vector<std::string> rows;
};

struct Case {
  const char* what;
  std::vector<Step> steps;
  std::vector<Expected> blocks;
};

constexpr uint16_t kRcl = 0x9420, kRdc = 0x9429, kRu2 = 0x9425, kCr = 0x942D, kEdm = 0x942C, kEoc = 0x942F,
                   kEnm = 0x942E, kBs = 0x9421;

TEST(CEA608BlocksGenerator, MakesTheBlocksOfTheEdgeCases) {
  const Case cases[] = {
      {"pop-on",
       {{0, {kRcl, 0x1460}, "HELLO"}, {100, {kEoc}, ""}, {160, {kEdm}, ""}},
       {{0, 0, 14, 0, 0, 100, 60, {"HELLO"}}}},
      {"two pop-on captions",
       {{0, {kRcl, 0x1460}, "ONE"}, {100, {kEoc}, ""}, {120, {kRcl, 0x1460}, "TWO"}, {150, {kEoc}, ""}},
       {{0, 0, 14, 0, 0, 100, 50, {"ONE"}}, {0, 0, 14, 0, 0, 150, 50, {"TWO"}}}},
      {"an end of caption with an empty memory ends the caption",
       {{0, {kRcl, 0x1460}, "ONE"}, {100, {kEoc}, ""}, {120, {kEnm}, ""}, {130, {kEoc}, ""}},
       {{0, 0, 14, 0, 0, 100, 30, {"ONE"}}}},
      {"paint-on", {{0, {kRdc, 0x1460}, ""}, {10, {}, "AB"}, {40, {kEdm}, ""}}, {{1, 0, 14, 0, 0, 10, 30, {"AB"}}}},
      {"roll-up",
       {{0, {kRu2, kCr}, ""}, {5, {}, "LINE1"}, {20, {kCr}, ""}, {21, {}, "LINE2"}, {50, {kEdm}, ""}},
       {{2, 6, 14, 0, 0, 5, 0, {"LINE1"}}, {2, 6, 14, 0, 0, 21, 29, {"LINE2"}}}},
      {"a roll-up line with a carriage return before the erase ends at the erase",
       {{0, {kRu2, kCr}, ""}, {5, {}, "LINE1"}, {20, {kCr}, ""}, {50, {kEdm}, ""}},
       {{2, 6, 14, 0, 0, 5, 45, {"LINE1"}}}},
      {"characters before any preamble are ignored outside roll-up",
       {{0, {kRcl}, "NO"}, {1, {0x1460}, "YES"}, {100, {kEoc}, ""}},
       {{0, 0, 14, 0, 0, 100, 100, {"YES"}}}},
      {"three centred rows",
       {{0, {kRcl, 0x1374, 0x1722}, "ABCD"}, {1, {0x1454}, "ABCDEFGH"}, {2, {0x1474, 0x1722}, "ABCD"},
        {10, {kEoc}, ""}},
       {{0, 0, 12, 8, 2, 10, 190, {"ABCD", "ABCDEFGH", "ABCD"}}}},
      {"rows ending in one column are right-justified",
       {{0, {kRcl, 0x1454}, "ABCDEFGH"}, {1, {0x1474, 0x1723, 0x1721}, "EFGH"}, {10, {kEoc}, ""}},
       {{0, 0, 13, 8, 1, 10, 190, {"ABCDEFGH", "EFGH"}}}},
      {"an indent keeps the row, a colour preamble clears it",
       {{0, {kRcl, 0x1460}, "ABCD"}, {1, {0x1472}, "X"}, {2, {0x1340}, "GONE"}, {3, {0x1342}, "Z"}, {10, {kEoc}, ""}},
       {{0, 0, 11, 0, 0, 10, 190, {"Z", "", "", "ABCDX"}}}},
      {"paint-on then roll-up keeps the painted text and ends it at the switch",
       {{0, {kRdc, 0x1460}, "PAINTED"}, {30, {kRu2, kCr}, ""}, {31, {}, "LINE1"}, {60, {kEdm}, ""}},
       {{1, 0, 14, 0, 0, 0, 30, {"PAINTED"}}, {2, 6, 14, 0, 0, 31, 29, {"LINE1"}}}},
      {"pop-on then roll-up ends the caption at the switch",
       {{0, {kRcl, 0x1460}, "POP"}, {10, {kEoc}, ""}, {30, {kRu2, kCr}, ""}, {31, {}, "LINE1"}, {60, {kEdm}, ""}},
       {{0, 0, 14, 0, 0, 10, 20, {"POP"}}, {2, 6, 14, 0, 0, 31, 29, {"LINE1"}}}},
      {"a pop-on caption loaded but not shown before roll-up is not shown when pop-on resumes",
       {{0, {kRcl, 0x1460}, "STALE"}, {30, {kRu2, kCr}, ""}, {31, {}, "LINE1"}, {60, {kEdm}, ""},
        {90, {kRcl, 0x1440}, "NEW"}, {100, {kEoc}, ""}},
       {{2, 6, 14, 0, 0, 31, 29, {"LINE1"}}, {0, 0, 13, 0, 0, 100, 100, {"NEW"}}}},
      {"roll-up then paint-on keeps the line and starts a screen of its own",
       {{0, {kRu2, kCr}, ""}, {5, {}, "LINE1"}, {30, {kRdc, 0x1340}, "PAINT"}, {60, {kEdm}, ""}},
       {{2, 6, 14, 0, 0, 5, 25, {"LINE1"}}, {1, 0, 11, 0, 0, 30, 30, {"PAINT"}}}},
      {"tab offsets past the last column drop characters and backspaces stay inside",
       {{0, {kRcl, 0x147E, 0x1722}, "AB"}, {1, {0x1723}, "CD"}, {2, {kBs, kBs, kBs, kBs}, "E"},
        {10, {kEoc}, ""}},
       {{0, 0, 14, 30, 0, 10, 190, {"AE"}}}},
  };
  for (const Case& c : cases) {
    const CaptionBlockList blocks = decodeSteps(c.steps, 200);
    SCOPED_TRACE(c.what);
    ASSERT_EQ(blocks.size(), c.blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      const CaptionBlock& b = blocks[i];
      const Expected& e = c.blocks[i];
      EXPECT_EQ(b.standard(), kCea608) << c.what;
      EXPECT_EQ(b.mode(), e.mode) << c.what;
      EXPECT_EQ(b.anchorPoint(), e.anchor) << c.what;
      EXPECT_EQ(b.vertical(), e.vertical) << c.what;
      EXPECT_EQ(b.horizontal(), e.horizontal) << c.what;
      EXPECT_EQ(b.justify(), e.justify) << c.what;
      EXPECT_EQ(b.startFrame(), e.start) << c.what;
      EXPECT_EQ(b.duration(), e.duration) << c.what;
      for (size_t r = 0; r < e.rows.size(); ++r) EXPECT_EQ(rowText(b, static_cast<int32_t>(r)), e.rows[r]) << c.what;
      EXPECT_EQ(b.lastRowShown(), b.isRollUp() ? 0 : static_cast<int32_t>(e.rows.size()) - 1) << c.what;
    }
  }
}

TEST(CEA608BlocksGenerator, AttributesReachTheCells) {
  // PAC row 14 in cyan underlined, a mid-row code to red underlined, A, one
  // to white italics, B, a semi-transparent blue background, C.
  const CaptionBlockList blocks =
      decodeSteps({{0, {kRcl, 0x1467, 0x1129}, "A"}, {1, {0x112E}, "B"}, {2, {0x1025}, "C"}, {10, {kEoc}, ""}}, 20);
  ASSERT_EQ(blocks.size(), 1u);
  const CaptionBlock& b = blocks[0];
  // The mid-row codes and the background attribute write spaces; the row
  // starts at the first of them that carries text after it.
  EXPECT_EQ(rowText(b, 0), "A B C");
  struct Cell {
    int32_t column;
    bool underline, italic;
    uint32_t foreground, background;
  };
  const Cell cells[] = {{0, true, false, 0xFFFF0000, 0xFF000000}, {1, false, true, 0xFFFFFFFF, 0xFF000000},
                        {2, false, true, 0xFFFFFFFF, 0xFF000000}, {3, false, true, 0xFFFFFFFF, 0xFF0000FF},
                        {4, false, true, 0xFFFFFFFF, 0xFF0000FF}};
  for (const Cell& c : cells) {
    EXPECT_EQ(b.underline(0, c.column), c.underline) << c.column;
    EXPECT_EQ(b.italic(0, c.column), c.italic) << c.column;
    EXPECT_EQ(b.foreground(0, c.column), c.foreground) << c.column;
    EXPECT_EQ(b.background(0, c.column), c.background) << c.column;
  }
  EXPECT_EQ(rowRuns(b, 0).size(), 3u);
}

}  // namespace
