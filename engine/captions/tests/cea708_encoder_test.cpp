#include "vorlan/enginecaptions/cea708_encoder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "caption_xml_cases.h"

namespace {

using namespace vorlan::enginecaptions;
using namespace vorlan::enginecaptions::testcases;

// The window a DefineWindow or SetCurrentWindow command names (its first
// byte's low three bits).
int windowOf(const PlannedCommand& c) { return c.bytes[0] & 7; }

// One list of a frame's commands, read back from their bytes, as text:
// "DF(w,v,rowsxcolumns) SWA(s) SPL(c,r) SPA(iu) SPC 'text' DSW(flags)
// ..." with consecutive characters joined.
std::string listText(const FrameCommands::List& commands) {
  std::string text;
  bool inText = false;
  for (const PlannedCommand& c : commands) {
    const uint8_t* b = c.bytes;
    if (c.type == kCharacters) {
      if (!inText) text += text.empty() ? "'" : " '";
      text += c.size == 1 && b[0] < 0x7F ? std::string(1, static_cast<char>(b[0])) : "#";
      inText = true;
      continue;
    }
    if (inText) text += "'";
    inText = false;
    if (!text.empty()) text += " ";
    auto n = [](int value) { return std::to_string(value); };
    switch (c.type) {
      case kDefineWindow:
        text += "DF(" + n(windowOf(c)) + ",v" + n(b[1] >> 5 & 1) + "," + n((b[4] & 0xF) + 1) + "x" +
                n((b[5] & 0x3F) + 1) + ")";
        break;
      case kSetWindowAttributes: text += "SWA(s" + n(b[3] >> 2 & 3) + ")"; break;
      case kDisplayWindows: text += "DSW(" + n(b[1]) + ")"; break;
      case kDeleteWindows: text += "DLW(" + n(b[1]) + ")"; break;
      case kClearWindows: text += "CLW(" + n(b[1]) + ")"; break;
      case kSetPenLocation: text += "SPL(" + n(b[2]) + "," + n(b[1]) + ")"; break;
      case kSetPenAttributes: text += "SPA(i" + n(b[2] >> 7) + "u" + n(b[2] >> 6 & 1) + ")"; break;
      case kSetPenColor: text += "SPC"; break;
      case kCarriageReturn: text += "CR"; break;
      case kSetCurrentWindow: text += "CW(" + n(windowOf(c)) + ")"; break;
      default: text += "t" + n(c.type);
    }
  }
  if (inText) text += "'";
  return text;
}

// Every frame of the plan as "frame{lead|timed|trail}", frames joined by
// newlines.
std::string planText(const CaptionPlan& plan) {
  std::string text;
  for (const auto& [frame, f] : plan) {
    text += std::to_string(frame) + "{" + listText(f.leadCommands) + "|" + listText(f.timedCommands) + "|" +
            listText(f.trailCommands) + "}\n";
  }
  return text;
}

// A CEA-708 block of service 1, white on opaque black.
CaptionBlock opaque(uint8_t mode, const std::vector<std::u16string>& rows, uint32_t start, uint32_t duration) {
  CaptionBlock b = block(kCea708, mode, 80, 50, 7, rows, start, duration);
  b.setChannel(1);
  for (int32_t r = 0; r < kBlockRows; ++r)
    for (int32_t c = 0; c < kBlockColumns; ++c) b.setBackground(r, c, 0xFF000000);
  return b;
}

TEST(CEA708Encoder, PlansEachModeAsWindowPenAndTextCommands) {
  CaptionBlock yellow = opaque(kPopOn, {u"AB", u"CDE"}, 10, 5);
  yellow.setForeground(1, 1, 0xFFFFFF00);
  CaptionBlock gap = opaque(kPopOn, {u"  XY"}, 10, 5);
  for (int c = 0; c < 2; ++c) gap.setBackground(0, c, 0);
  CaptionBlock styled = opaque(kPaintOn, {u"ab"}, 3, 0);
  styled.setItalic(0, 1, true);
  struct Case {
    const char* what;
    CaptionBlockList blocks;
    const char* plan;
  } cases[] = {
      {"pop-on from 100 for 50",
       {opaque(kPopOn, {u"HI"}, 100, 50)},
       "0{|CLW(255)|}\n100{DF(0,v0,1x2) SWA(s3) SPL(0,0) 'HI'|DSW(1)|}\n150{|DLW(1)|}\n"},
      {"white on black needs no pen colour; yellow adds one and white after it another",
       {yellow},
       "0{|CLW(255)|}\n10{DF(0,v0,2x3) SWA(s3) SPL(0,0) 'AB' SPL(0,1) 'C' SPC 'D' SPC 'E'|DSW(1)|}\n15{|DLW(1)|}\n"},
      {"transparent spaces move the pen", {gap}, "0{|CLW(255)|}\n10{DF(0,v0,1x4) SWA(s3) SPL(2,0) 'XY'|DSW(1)|}\n15{|DLW(1)|}\n"},
      {"paint-on: window ahead, cleared in its frame, text after; no end while open",
       {styled},
       "0{|CLW(255)|}\n3{DF(0,v1,1x2) SWA(s2)|CLW(1)|CW(0) SPL(0,0) 'a' SPA(i1u0) 'b'}\n"},
      {"roll-up 3: a carriage return after the first pen location, on the bottom row",
       {opaque(3, {u"LINE"}, 0, 4)},
       "0{DF(0,v1,3x32) SWA(s2)||CW(0) SPL(0,2) CR 'LINE'}\n4{|DLW(1)|}\n"},
      {"roll-up of 5 rows has no commands", {opaque(5, {u"LINE"}, 6, 0)}, "0{|CLW(255)|}\n6{||}\n"},
  };
  for (const Case& c : cases) {
    CaptionPlan plan;
    CaptionErrorReport report;
    ASSERT_TRUE(CEA708Encoder::encode(report, c.blocks, plan)) << c.what;
    EXPECT_EQ(planText(plan), c.plan) << c.what;
    EXPECT_EQ(report.code(), 0u);
  }
}

TEST(CEA708Encoder, PopOnAndPaintOnBlocksTakeTheEightWindowsInTurn) {
  CaptionBlockList blocks;
  for (uint32_t i = 0; i < 10; ++i) blocks.push_back(opaque(i == 1 ? kPaintOn : kPopOn, {u"A"}, 10 * (i + 1), 5));
  CaptionPlan plan;
  CaptionErrorReport report;
  ASSERT_TRUE(CEA708Encoder::encode(report, blocks, plan));
  const uint8_t expected[] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1};
  for (uint32_t i = 0; i < 10; ++i) {
    const FrameCommands& f = plan.at(10 * (i + 1));
    const PlannedCommand& define = f.leadCommands[0];
    EXPECT_EQ(define.type, kDefineWindow);
    EXPECT_EQ(windowOf(define), expected[i]) << i;
    EXPECT_EQ(define.blockIndex, i);
    EXPECT_EQ(define.service, 1);
    EXPECT_EQ(plan.at(10 * (i + 1) + 5).services, ServiceSet{1});
  }
}

TEST(CEA708Encoder, PaintOnBlocksStartingTogetherGetWindowsOfTheirOwn) {
  const CaptionBlockList blocks = {opaque(kPaintOn, {u"A"}, 10, 5), opaque(kPaintOn, {u"B"}, 10, 5),
                                   opaque(kRollUp2, {u"C"}, 20, 0), opaque(kRollUp2, {u"D"}, 25, 0)};
  CaptionPlan plan;
  CaptionErrorReport report;
  ASSERT_TRUE(CEA708Encoder::encode(report, blocks, plan));
  const FrameCommands::List& lead = plan.at(10).leadCommands;
  ASSERT_EQ(lead.size(), 4u);
  EXPECT_EQ(windowOf(lead[0]), 0);
  EXPECT_EQ(windowOf(lead[2]), 1);
  // Roll-up lines of one window go on scrolling it.
  EXPECT_EQ(windowOf(plan.at(20).leadCommands[0]), 2);
  EXPECT_EQ(windowOf(plan.at(25).leadCommands[0]), 2);
}

// Frames made in any order, pages of the frame index apart, come out in
// frame order; a frame without commands is not found.
TEST(CEA708Encoder, APlanGivesItsFramesInFrameOrder) {
  CaptionPlan plan;
  const uint32_t frames[] = {70000, 5, 4096, 4095, 0, 200000};
  for (uint32_t f : frames) plan[f].services.insert(static_cast<uint8_t>(f % 63 + 1));
  std::vector<uint32_t> seen;
  for (const auto& [frame, commands] : plan) {
    seen.push_back(frame);
    EXPECT_TRUE(commands.services.count(static_cast<uint8_t>(frame % 63 + 1))) << frame;
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 5, 4095, 4096, 70000, 200000}));
  EXPECT_EQ(plan.size(), 6u);
  EXPECT_EQ(plan.find(4097), nullptr);
  EXPECT_EQ(plan.find(4096), &plan.at(4096));
  EXPECT_THROW(plan.at(6), std::out_of_range);
  plan.clear();
  EXPECT_TRUE(plan.begin() == plan.end());
}

// A plan keeps its commands in memory of its own: a copy outlives the
// plan it was made from being cleared and planned again.
TEST(CEA708Encoder, ACopiedPlanKeepsItsCommandsWhenTheFirstIsCleared) {
  const CaptionBlockList blocks = {opaque(kPopOn, {u"HI"}, 100, 50), opaque(kPaintOn, {u"ab"}, 120, 5)};
  CaptionPlan plan;
  CaptionErrorReport report;
  ASSERT_TRUE(CEA708Encoder::encode(report, blocks, plan));
  const std::string text = planText(plan);
  CaptionPlan copy(plan);
  CaptionPlan assigned;
  assigned = plan;
  plan.clear();
  EXPECT_TRUE(plan.empty());
  ASSERT_TRUE(CEA708Encoder::encode(report, {opaque(kPopOn, {u"XY"}, 7, 3)}, plan));
  EXPECT_EQ(planText(copy), text);
  EXPECT_EQ(planText(assigned), text);
  EXPECT_EQ(planText(plan), "0{|CLW(255)|}\n7{DF(0,v0,1x2) SWA(s3) SPL(0,0) 'XY'|DSW(1)|}\n10{|DLW(1)|}\n");
}

TEST(CEA708Encoder, ABlockOffTheScreenFillsTheReport) {
  struct Case {
    uint8_t vertical, horizontal, anchor;
    uint32_t verticalExcess, horizontalExcess;
    uint8_t anchorFlag;
  } cases[] = {{100, 50, 0, 1, 0, 0}, {99, 120, 8, 0, 21, 0}, {0, 0, 9, 0, 0, 1}};
  for (const Case& c : cases) {
    CaptionBlockList blocks = {opaque(kPopOn, {u"A"}, 10, 5), opaque(kPopOn, {u"B"}, 20, 5)};
    blocks[1].setVertical(c.vertical);
    blocks[1].setHorizontal(c.horizontal);
    blocks[1].setAnchorPoint(c.anchor);
    CaptionPlan plan;
    CaptionErrorReport report;
    EXPECT_FALSE(CEA708Encoder::encode(report, blocks, plan));
    const uint8_t* r = report.bytes().data();
    EXPECT_EQ(report.code(), 2u);
    EXPECT_EQ(loadField<uint32_t>(r, 4), 1u);
    EXPECT_EQ(loadField<uint32_t>(r, 8), 0u);
    EXPECT_EQ(loadField<uint32_t>(r, 12), c.verticalExcess);
    EXPECT_EQ(loadField<uint32_t>(r, 16), 0u);
    EXPECT_EQ(loadField<uint32_t>(r, 20), c.horizontalExcess);
    EXPECT_EQ(r[24], c.anchorFlag);
    EXPECT_EQ(0, std::memcmp(r + 25, blocks[1].bytes(), CaptionBlock::kSize));
    EXPECT_TRUE(std::all_of(r + 25 + CaptionBlock::kSize, r + CaptionErrorReport::kSize, [](uint8_t b) { return b == 0; }));
    // The first block's commands stay in the plan.
    EXPECT_EQ(plan.at(10).leadCommands.size(), 4u);
    EXPECT_EQ(plan.at(20).services, ServiceSet{1});
  }
}

TEST(CEA708Encoder, AnEncodersReportIsCopiedWhole) {
  CaptionErrorReport source, destination;
  destination.start(3)[100] = 7;
  EXPECT_EQ(copyReport(source, &destination), 19u);
  EXPECT_EQ(copyReport(source, nullptr), 2u);
  source.start(2)[4] = 1;
  EXPECT_EQ(copyReport(source, &destination), 0u);
  EXPECT_EQ(destination.bytes(), source.bytes());
}

}  // namespace
