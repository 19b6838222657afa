// When CEA-608 captions start and end as blocks, what each block holds, and
// the block builder's limits.
#include <gtest/gtest.h>

#include <map>

#include "cc_block.h"
#include "decoder_testing.h"
#include "trv/property_ids.h"

namespace decodertest {
namespace {

// Field-1 pairs by the frame they start at, one pair a frame.
using Plan = std::map<int32_t, std::vector<uint16_t>>;

std::vector<uint16_t> laidOut(const Plan& plan) {
  std::vector<uint16_t> out;
  for (const auto& [frame, pairs] : plan) {
    if (out.size() < static_cast<size_t>(frame)) out.resize(static_cast<size_t>(frame), 0x8080);
    out.insert(out.end(), pairs.begin(), pairs.end());
  }
  return out;
}

std::vector<uint16_t> join(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Expected608 {
  int32_t style, window, anchorPoint, column, row, start, duration;
  std::string text;
};

struct Case608 {
  const char* name;
  Plan plan;
  std::vector<Expected608> blocks;
};

constexpr int32_t kRcl = 0x1420, kEoc = 0x142F, kEdm = 0x142C, kRdc = 0x1429, kRu2 = 0x1425, kCr = 0x142D;
constexpr int32_t kBs = 0x1421, kDer = 0x1424;
constexpr int32_t kRow15 = 0x1470, kRow15White = 0x1460, kRow14Indent4 = 0x1452, kRow3 = 0x1240,
                  kRow2 = 0x1160;
constexpr int32_t kFrames608 = 240;

TEST(CaptionDecoderBlocks, Cea608CaptionsStartAndEndAtTheirCommands) {
  const Case608 cases[] = {
      {"pop-on: shown at its end of caption, ended by the next one",
       {{60, caption({kRcl, kRow14Indent4}, "FIRST")}, {100, caption({kEoc})},
        {120, caption({kRcl, kRow15}, "SECOND")}, {160, caption({kEoc})}, {200, caption({kEdm})}},
       {{0, -1, 0, 4, 13, 100, 60, "FIRST"}, {0, -1, 0, 0, 14, 160, 40, "SECOND"}}},
      {"paint-on: from its first character to the erase",
       {{10, caption({kRdc, kRow15}, "PAINT")}, {50, caption({kEdm})}},
       {{1, -1, 0, 0, 14, 14, 36, "PAINT"}}},
      {"roll-up: finished lines open, the line typed last ended by the erase",
       {{10, caption({kRu2, kRow15}, "ONE")}, {20, caption({kCr})}, {30, caption({}, "TWO")}, {40, caption({kCr})},
        {50, caption({}, "THREE")}, {70, caption({kEdm})}},
       {{2, 0, 6, 0, 14, 14, -1, "ONE"}, {2, 0, 6, 0, 14, 30, -1, "TWO"}, {2, 0, 6, 0, 14, 50, 20, "THREE"}}},
      {"roll-up: a last line with nothing after it gets its duration at the erase",
       {{10, caption({kRu2, kRow14Indent4}, "LAST")}, {20, caption({kCr})}, {30, caption({kEdm})}},
       {{2, 0, 6, 4, 13, 14, 16, "LAST"}}},
      {"paint-on then roll-up: the screen ends at the roll-up code, the line is a block of its own",
       {{10, caption({kRdc, kRow15}, "PAINT")}, {40, caption({kRu2, kRow15}, "ROLL")}, {60, caption({kCr})},
        {80, caption({kEdm})}},
       {{1, -1, 0, 0, 14, 14, 26, "PAINT"}, {2, 0, 6, 0, 14, 44, 36, "ROLL"}}},
      {"pop-on then roll-up: the caption shown ends at the roll-up code",
       {{10, caption({kRcl, kRow15}, "POP")}, {20, caption({kEoc})}, {40, caption({kRu2, kRow15}, "ROLL")},
        {60, caption({kEdm})}},
       {{0, -1, 0, 0, 14, 20, 20, "POP"}, {2, 0, 6, 0, 14, 44, 16, "ROLL"}}},
      {"pop-on loaded but not shown before roll-up: not shown when pop-on resumes",
       {{10, caption({kRcl, kRow15}, "STALE")}, {30, caption({kRu2, kRow15}, "ROLL")}, {50, caption({kCr})},
        {60, caption({kEdm})}, {80, caption({kRcl, kRow14Indent4}, "NEW")}, {100, caption({kEoc})},
        {140, caption({kEdm})}},
       {{2, 0, 6, 0, 14, 34, 26, "ROLL"}, {0, -1, 0, 4, 13, 100, 40, "NEW"}}},
      {"roll-up then paint-on: the line ends at the paint-on code, the screen holds the painted text only",
       {{10, caption({kRu2, kRow15}, "ROLL")}, {30, caption({kCr})}, {50, caption({kRdc, kRow3}, "PAINT")},
        {80, caption({kEdm})}},
       {{2, 0, 6, 0, 14, 14, 36, "ROLL"}, {1, -1, 0, 0, 2, 54, 26, "PAINT"}}},
      {"paint-on then pop-on: the painted screen ends where the end of caption replaces it",
       {{10, caption({kRdc, kRow15}, "PAINT")}, {40, caption({kRcl, kRow3}, "POP")}, {60, caption({kEoc})},
        {100, caption({kEdm})}},
       {{1, -1, 0, 0, 14, 14, 46, "PAINT"}, {0, -1, 0, 0, 2, 60, 40, "POP"}}},
      {"roll-up then pop-on: the line typed last ends where the end of caption replaces it",
       {{10, caption({kRu2, kRow15}, "ONE")}, {20, caption({kCr})}, {30, caption({}, "TWO")},
        {40, caption({kRcl, kRow3}, "POP")}, {60, caption({kEoc})}, {100, caption({kEdm})}},
       {{2, 0, 6, 0, 14, 14, -1, "ONE"}, {2, 0, 6, 0, 14, 30, 30, "TWO"}, {0, -1, 0, 0, 2, 60, 40, "POP"}}},
      {"roll-up then pop-on after a carriage return: the open line gets its duration at the end of caption",
       {{10, caption({kRu2, kRow15}, "ONE")}, {20, caption({kCr})}, {40, caption({kRcl, kRow3}, "POP")},
        {60, caption({kEoc})}, {100, caption({kEdm})}},
       {{2, 0, 6, 0, 14, 14, 46, "ONE"}, {0, -1, 0, 0, 2, 60, 40, "POP"}}},
      {"pop-on then paint-on over it: the caption shown ends at the first painted character",
       {{10, caption({kRcl, kRow15}, "POP")}, {20, caption({kEoc})}, {40, caption({kRdc, kRow3}, "PAINT")},
        {80, caption({kEdm})}},
       {{0, -1, 0, 0, 14, 20, 24, "POP"}, {1, -1, 0, 0, 2, 44, 36, "PAINT\nPOP"}}},
      {"pop-on then paint-on on its row: the caption shown ends at the preamble that clears the row",
       {{10, caption({kRcl, kRow15}, "POP")}, {20, caption({kEoc})}, {40, caption({kRdc, kRow15White}, "NEW")},
        {80, caption({kEdm})}},
       {{0, -1, 0, 0, 14, 20, 22, "POP"}, {1, -1, 0, 0, 14, 44, 36, "NEW"}}},
      {"pop-on then a paint-on backspace: what it leaves is painted from the backspace to the erase",
       {{10, caption({kRcl, kRow15}, "POP")}, {20, caption({kEoc})}, {40, caption({kRdc, kBs})},
        {80, caption({kEdm})}},
       {{0, -1, 0, 0, 14, 20, 22, "POP"}, {1, -1, 0, 0, 14, 42, 38, "PO"}}},
      {"pop-on then a paint-on backspace and characters: one painted caption from the backspace",
       {{10, caption({kRcl, kRow15}, "POP")}, {20, caption({kEoc})}, {40, caption({kRdc, kBs})},
        {60, caption({}, "T")}, {80, caption({kEdm})}},
       {{0, -1, 0, 0, 14, 20, 22, "POP"}, {1, -1, 0, 0, 14, 42, 38, "POT"}}},
      {"pop-on then a paint-on delete to end of row: the other row is painted from the delete to the erase",
       {{10, join(caption({kRcl, kRow3}, "TOP"), caption({kRow15}, "POP"))}, {30, caption({kEoc})},
        {40, caption({kRdc, kDer})}, {80, caption({kEdm})}},
       {{0, -1, 0, 0, 2, 30, 12, "TOP\nPOP"}, {1, -1, 0, 0, 2, 42, 38, "TOP"}}},
      {"pop-on then a paint-on delete to end of row and characters: one painted caption from the delete",
       {{10, join(caption({kRcl, kRow3}, "TOP"), caption({kRow15}, "POP"))}, {30, caption({kEoc})},
        {40, caption({kRdc, kDer})}, {60, caption({}, "NEW")}, {80, caption({kEdm})}},
       {{0, -1, 0, 0, 2, 30, 12, "TOP\nPOP"}, {1, -1, 0, 0, 2, 42, 38, "TOP\nNEW"}}},
      {"pop-on then a paint-on carriage return onto its other row: the row left is painted from there",
       {{10, join(caption({kRcl, kRow3}, "TOP"), caption({kRow2}, "UP"))}, {30, caption({kEoc})},
        {40, caption({kRdc, kCr})}, {80, caption({kEdm})}},
       {{0, -1, 0, 0, 1, 30, 12, "UP\nTOP"}, {1, -1, 0, 0, 1, 42, 38, "UP"}}},
      {"pop-on then a paint-on delete of its only row: nothing shown, no block until a character",
       {{10, caption({kRcl, kRow15}, "POP")}, {20, caption({kEoc})}, {40, caption({kRdc, kDer})},
        {60, caption({}, "NEW")}, {80, caption({kEdm})}},
       {{0, -1, 0, 0, 14, 20, 22, "POP"}, {1, -1, 0, 0, 14, 60, 20, "NEW"}}},
      {"pop-on with nothing in it: no block",
       {{10, caption({kRcl, kRow15})}, {20, caption({kEoc})}, {40, caption({kEdm})}},
       {}},
  };
  for (const Case608& c : cases) {
    SCOPED_TRACE(c.name);
    TRVFilter* decoder = makeDecoder();
    BlockRecorder blocks;
    attach(decoder, kPropCaptionBlockConsumer, 0, 0, &blocks);
    feedPairs(decoder, laidOut(c.plan), {}, kFrames608);
    decoder->endOfStream(1, 0);
    decoder->release();
    EXPECT_EQ(blocks.blocks.size(), c.blocks.size());
    for (size_t i = 0; i < c.blocks.size() && i < blocks.blocks.size(); ++i) {
      const SeenBlock& b = blocks.blocks[i];
      const Expected608& e = c.blocks[i];
      EXPECT_EQ((std::vector<int32_t>{b.style, b.window, b.anchorPoint, b.column, b.row, b.start, b.duration, b.justify}),
                (std::vector<int32_t>{e.style, e.window, e.anchorPoint, e.column, e.row, e.start, e.duration, 0}))
          << i;
      EXPECT_EQ(b.text(), e.text) << i;
    }
  }
}

TEST(CaptionDecoderBlocks, Cea608CharactersKeepTheirColoursAndItalics) {
  // White "A", a red mid-row code (its space red), "B", then italics and "C".
  const Plan plan = {{10, join(join(caption({kRcl, kRow15}, "A"), caption({0x1128}, "B")), caption({0x112E}, "C"))},
                     {40, caption({kEoc})},
                     {60, caption({kEdm})}};
  TRVFilter* decoder = makeDecoder();
  BlockRecorder blocks;
  attach(decoder, kPropCaptionBlockConsumer, 0, 0, &blocks);
  feedPairs(decoder, laidOut(plan), {}, 80);
  decoder->release();
  ASSERT_EQ(blocks.blocks.size(), 1u);
  const SeenBlock& b = blocks.blocks[0];
  EXPECT_EQ(b.text(), "A B C");
  EXPECT_EQ(b.foregrounds, (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFF0000, 0xFFFF0000, 0xFFFFFFFF, 0xFFFFFFFF}));
  EXPECT_EQ(b.italics, (std::vector<uint32_t>{0, 0, 0, 1, 1}));
}

using vorlan::ccdecoder::CCBlockBuilder;
using vorlan::ccdecoder::CCBlockImpl;

TEST(CaptionBlockBuilder, FifteenLinesAtMostAndValuesOnlyWithinALine) {
  CCBlockBuilder builder;
  for (int32_t i = 0; i < 16; ++i) {
    const std::wstring text(static_cast<size_t>(i + 1), static_cast<wchar_t>(L'a' + i));
    EXPECT_EQ(builder.addLine(text.c_str(), 0), i < 15) << i;
    builder.setCharacter(0, 1, 1, 0xFFFF0000, 0);  // the sixteenth line's values go with it
  }
  builder.setCharacter(15, 1, 1, 0xFF00FF00, 0);  // past the fifteenth line's end
  CCBlockImpl* block = builder.build();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ((std::vector<int32_t>{block->getMode(), block->getWindow(), block->getStyle(), block->getColumn(),
                                  block->getRow(), block->getStartFrame(), block->getDuration(), block->getAnchor()}),
            (std::vector<int32_t>{-1, -1, 0, 0, 0, 0, -1, 0}));
  EXPECT_EQ(block->getRowCount(), 15);
  EXPECT_EQ(block->getMaxRowLength(), 15);
  EXPECT_EQ(std::wstring(block->getRowText(14)), std::wstring(15, L'o'));
  const auto* foreground = static_cast<const uint32_t*>(block->getRowAttributes3(14));
  EXPECT_EQ(foreground[0], 0xFFFF0000u);
  EXPECT_EQ(foreground[14], 0xFFFFFFFFu);
  EXPECT_EQ(static_cast<const uint32_t*>(block->getRowAttributes4(14))[1], 0xFF000000u);
  EXPECT_EQ(static_cast<const uint32_t*>(block->getRowAttributes2(14))[1], 0u);
  EXPECT_EQ(block->getRowLength(15), 0);
  EXPECT_EQ(block->getRowText(15), nullptr);
  EXPECT_EQ(block->getRowAttributes1(15), nullptr);

  CCBlockBuilder again = CCBlockBuilder::fromBlock(*block);
  again.set(vorlan::ccdecoder::kDuration, 40);
  CCBlockImpl* copy = again.build();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->getDuration(), 40);
  EXPECT_EQ(copy->getRowCount(), 15);
  EXPECT_EQ(std::wstring(copy->getRowText(0)), L"a");
  copy->release();
  block->release();
}

}  // namespace
}  // namespace decodertest
