#include "vorlan/enginecaptions/cea608_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caption_xml_cases.h"
#include "vorlan/captions/cea608_pair_decoder.h"
#include "vorlan/enginecaptions/cea608_blocks_generator.h"

namespace {

using namespace vorlan::enginecaptions;
using namespace vorlan::enginecaptions::testcases;

// "frame:type" per planned command, characters as their text.
std::string planText(const std::map<uint32_t, CaptionCommand>& stream) {
  std::string text;
  for (const auto& [frame, c] : stream) {
    text += (text.empty() ? "" : " ") + std::to_string(frame) + ":";
    if (c.type() == kCharacters) {
      for (size_t o : {18, 20}) {
        const char16_t ch = c.u16(o);
        if (ch != 0) text += ch < 0x80 ? std::string(1, static_cast<char>(ch)) : "#";
      }
    } else {
      text += "t" + std::to_string(c.type());
      if (c.type() == kIndentPreamble) text += "r" + std::to_string(c.u8(18)) + "c" + std::to_string(c.u8(19));
    }
  }
  return text;
}

CaptionBlock withDuration(CaptionBlock b, uint32_t duration) {
  b.setDuration(duration);
  return b;
}

CaptionBlock redFirst(CaptionBlock b) {
  b.setForeground(0, 0, 0xFFFF0000);
  return b;
}

CaptionBlock colouredAt(CaptionBlock b, int32_t column, uint32_t argb, bool foreground) {
  if (foreground) b.setForeground(0, column, argb);
  else b.setBackground(0, column, argb);
  return b;
}

TEST(Cea608Encoder, Plans) {
  struct Case {
    const char* what;
    CaptionBlockList blocks;
    std::string plan;
  } cases[] = {
      {"pop-on ABCDE at row 14 from 100 for 50",
       {popOn608(14, 0, 0, {u"ABCDE"}, 100, 50)},
       "0:t14 94:t9 95:t5r14c0 96:AB 97:CD 98:E 99:t14 100:t1 150:t14"},
      {"paint-on at 50", {withDuration(paintOn({u"HI"}, 50, false), 10)}, "0:t14 47:t14 48:t13 49:t5r0c0 50:HI 60:t14"},
      {"second pop-on starts at the first's end",
       {popOn608(14, 0, 0, {u"AB"}, 100, 20), popOn608(14, 0, 0, {u"CD"}, 120, 20)},
       "0:t14 96:t9 97:t5r14c0 98:AB 99:t14 100:t1 116:t9 117:t5r14c0 118:CD 119:t14 120:t1 140:t14"},
      {"start column 6", {popOn608(0, 6, 0, {u"AB"}, 100, 10)}, "0:t14 95:t9 96:t5r0c4 97:t16 98:AB 99:t14 100:t1 110:t14"},
      {"start column 2, red first character", {redFirst(popOn608(0, 2, 0, {u"AB"}, 100, 10))},
       "0:t14 92:t9 93:t6 94:t16 95:A 96:t8 97:t10 98:B 99:t14 100:t1 110:t14"},
      {"two music notes", {popOn608(0, 0, 0, {u"\x266A\x266A"}, 100, 10)},
       "0:t14 94:t9 95:t5r0c0 96:# 97:# 98:# 99:t14 100:t1 110:t14"},
      // A colour preamble has no black: the mid-row code carries it.
      {"black first character on white", {colouredAt(colouredAt(popOn608(0, 0, 0, {u"A"}, 100, 10), 0, 0xFF000000, true),
                                                      0, 0xFFFFFFFF, false)},
       "0:t14 92:t9 93:t5r0c0 94:t8 95:t10 96:t7 97:t10 98:A 99:t14 100:t1 110:t14"},
  };
  for (const Case& c : cases) {
    CEA608Encoder encoder;
    std::map<uint32_t, CaptionCommand> stream;
    ASSERT_TRUE(encoder.encodeBlocks(0, 1000, c.blocks, stream)) << c.what << " code " << encoder.report().code();
    EXPECT_EQ(planText(stream), c.plan) << c.what;
  }
}

TEST(Cea608Encoder, RollUpPlan) {
  CaptionBlock line = block(kCea608, 3, 14, 0, 6, {u"ROLL"}, 30);
  CEA608Encoder encoder;
  std::map<uint32_t, CaptionCommand> stream;
  ASSERT_TRUE(encoder.encodeBlocks(0, 100, {line}, stream));
  EXPECT_EQ(planText(stream), "0:t14 26:t14 27:t12 28:t3 29:t5r14c0 30:RO 31:LL");
}

TEST(Cea608Encoder, Failures) {
  struct Case {
    const char* what;
    CaptionBlockList blocks;
    uint32_t code;
    size_t offset;  // of a u32 to check
    uint32_t value;
  } cases[] = {
      {"pop-on at frame 2 with many characters", {popOn608(0, 0, 0, {u"ABCDEFGHIJ"}, 2, 10)}, kReportTiming, 20,
       kBeforeStart},
      {"overlap", {popOn608(0, 0, 0, {u"A"}, 100, 20), popOn608(0, 0, 0, {u"B"}, 110, 20)}, kReportTiming, 16, 10},
      {"pop-on loading runs into the caption before it, past its erasure",
       {popOn608(0, 0, 0, {u"A"}, 100, 5), popOn608(0, 0, 0, {u"BCDEFGHIJKLMNOPQRSTUVWXYZ0123"}, 112, 5)}, kReportTiming, 20,
       kOverlap},
      {"paint-on lead-in on a frame taken", {popOn608(0, 0, 0, {u"A"}, 100, 0), paintOn({u"B"}, 101, false)},
       kReportTiming, 20, kFrameOccupied},
      {"an erasure past the last frame", {popOn608(0, 0, 0, {u"A"}, 995, 10)}, kReportTiming, 20, kAfterEnd},
      {"horizontal 30, five characters", {popOn608(0, 30, 0, {u"ABCDE"}, 100, 10)}, kReportNotOnScreen, 20, 3},
      {"no CEA-608 code", {popOn608(0, 0, 0, {u"A\x4E00"}, 100, 10)}, kReportNoCode, 12, 1},
      {"a roll-up window of 7 rows", {block(kCea608, 7, 14, 0, 6, {u"SEVEN"}, 100, 10)}, kReportNotOnScreen, 12, 3},
  };
  for (const Case& c : cases) {
    CEA608Encoder encoder;
    std::map<uint32_t, CaptionCommand> stream;
    EXPECT_FALSE(encoder.encodeBlocks(0, 1000, c.blocks, stream)) << c.what;
    EXPECT_TRUE(stream.empty()) << c.what;
    EXPECT_EQ(encoder.report().code(), c.code) << c.what;
    EXPECT_EQ(loadField<uint32_t>(encoder.report().bytes().data(), c.offset), c.value) << c.what;
  }
  CaptionBlock green = popOn608(0, 4, 0, {u"AB"}, 100, 10);
  green.setItalic(0, 1, true);
  green.setForeground(0, 1, 0xFF00FF00);
  CEA608Encoder encoder;
  std::map<uint32_t, CaptionCommand> stream;
  EXPECT_FALSE(encoder.encodeBlocks(0, 1000, {green}, stream));
  EXPECT_EQ(encoder.report().code(), kReportItalicColour);
}

// Blocks → plan → byte pairs → the pair decoder and blocks generator →
// the same blocks.
TEST(Cea608Encoder, RoundTripsThroughTheDecoder) {
  CaptionBlock styled = popOn608(10, 8, 0, {u"RED \x266A", u"  Plain"}, 300, 40);
  for (int32_t c = 0; c < 3; ++c) styled.setForeground(0, c, 0xFFFF0000);
  CaptionBlock blue = popOn608(12, 0, 0, {u"ABCD"}, 600, 30);
  for (int32_t c = 2; c < 4; ++c) blue.setBackground(0, c, 0xFF0000FF);
  CaptionBlock black = popOn608(2, 0, 0, {u"INK"}, 700, 20);
  for (int32_t c = 0; c < 3; ++c) black.setForeground(0, c, 0xFF000000);
  for (int32_t c = 0; c < 3; ++c) black.setBackground(0, c, 0xFFFFFFFF);
  const CaptionBlockList blocks = {popOn608(14, 0, 0, {u"ABCDE"}, 100, 50), styled,
                                   withDuration(paintOn({u"PAINT"}, 400, false), 30), blue, black};
  CEA608Encoder encoder;
  std::map<uint32_t, CaptionCommand> stream;
  ASSERT_TRUE(encoder.encodeBlocks(1, 1000, blocks, stream)) << encoder.report().code();
  CaptionBlockList decoded;
  CEA608BlocksGenerator generator(decoded);
  vorlan::captions::cea608::CEA608PairDecoder decoder;
  decoder.setChannels(nullptr, &generator);
  for (uint32_t frame = 0; frame <= 1000; ++frame) {
    generator.setFrame(static_cast<int32_t>(frame));
    uint8_t pair[2] = {0, 0};
    if (auto it = stream.find(frame); it != stream.end()) ASSERT_EQ(encodeCea608Command(it->second, pair), 2);
    decoder.decode(withOddParity(pair[0]), withOddParity(pair[1]));
    generator.endOfFrame();
  }
  generator.closeBlock(true);
  ASSERT_EQ(decoded.size(), blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(decoded[i].mode(), blocks[i].mode()) << i;
    EXPECT_EQ(decoded[i].startFrame(), blocks[i].startFrame()) << i;
    EXPECT_EQ(decoded[i].duration(), blocks[i].duration()) << i;
    EXPECT_EQ(decoded[i].vertical(), blocks[i].vertical()) << i;
    EXPECT_EQ(decoded[i].horizontal(), blocks[i].horizontal()) << i;
    for (int32_t r = 0; r < 2; ++r) EXPECT_EQ(decoded[i].rowText(r), blocks[i].rowText(r)) << i << " row " << r;
  }
  // The background attribute's cell is taken back by the backspace after it.
  EXPECT_EQ(decoded[3].background(0, 1), 0xFF000000u);
  EXPECT_EQ(decoded[3].background(0, 2), 0xFF0000FFu);
  EXPECT_EQ(decoded[1].foreground(0, 0), 0xFFFF0000u);
  EXPECT_EQ(decoded[1].foreground(0, 4), 0xFFFFFFFFu);
  // Black text from the first column: a colour preamble has no black.
  EXPECT_EQ(decoded[4].foreground(0, 0), 0xFF000000u);
  EXPECT_EQ(decoded[4].background(0, 0), 0xFFFFFFFFu);
}

}  // namespace
