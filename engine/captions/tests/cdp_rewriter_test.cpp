// Rewriting padding caption packets from the encoders' commands, and the
// round trip of CEA-708 blocks through plan, schedule, packets and decoder.
#include "vorlan/enginecaptions/cdp_rewriter.h"

#include <gtest/gtest.h>

#include "caption_cdps.h"
#include "caption_xml_cases.h"
#include "vorlan/captions/cea608_cdp_pairs.h"
#include "vorlan/enginecaptions/cea708_encoder.h"
#include "vorlan/enginecaptions/cea708_services.h"

namespace {

using namespace vorlan::enginecaptions;
using namespace vorlan::enginecaptions::testcases;
using vorlan::captions::cea608::XDSPacketStore;
using Bytes = std::vector<uint8_t>;

CaptionCommand command608(uint8_t channel, uint32_t type) {
  CaptionCommand c;
  c.setChannel(channel);
  c.setType(type);
  return c;
}

Bytes triplets(const Bytes& cdp, int32_t count) { return Bytes(cdp.begin() + 9, cdp.begin() + 9 + 3 * count); }

TEST(CdpRewriter, WritesBothFieldsAndOnePacketPerService) {
  FieldCommands field1 = {{7, command608(0, kEndOfCaption)}};
  FieldCommands field2 = {{7, command608(3, kEraseDisplayedMemory)}, {8, command608(2, kCarriageReturn)}};
  DtvccSchedule dtvcc;
  dtvcc[7][1] = {'A', 'B'};
  dtvcc[7][9] = {'C'};
  XDSPacketStore xds;
  xds.assignSegments({9, 10});
  xds.addPacket(0x01, 0x05, 10, 100, 0, nullptr);
  xds.rebuildSchedule();  // frames 9 (class, type) and 10 (end)
  CdpRewriter rewriter(field1, field2, dtvcc, &xds);

  Bytes cdp = paddingCdp(20);
  ASSERT_TRUE(rewriter.rewrite(cdp.data(), static_cast<int32_t>(cdp.size()), 7));
  EXPECT_EQ(byteSum(cdp), 0);
  // EOC on CC1; EDM on CC4 in its field-2 form (0x1D); service 1 "AB" as
  // 0x22 A B (odd, no filler); service 9 with the extended header and a
  // filler byte; empty triplets after.
  Bytes expected = {0xFC, 0x94, 0x2F, 0xFD, 0x9D, 0x2C, 0xFF, 0x02, 0x22, 0xFE, 'A', 'B',
                    0xFF, 0x02, 0xE1, 0xFE, 0x09, 'C'};
  for (int i = 6; i < 20; ++i) expected.insert(expected.end(), {0xFA, 0x00, 0x00});
  EXPECT_EQ(triplets(cdp, 20), expected);

  cdp = paddingCdp(20);
  ASSERT_TRUE(rewriter.rewrite(cdp.data(), static_cast<int32_t>(cdp.size()), 8));
  EXPECT_EQ(Bytes(cdp.begin() + 9, cdp.begin() + 15), (Bytes{0xFC, 0x80, 0x80, 0xFD, 0x15, 0xAD})) << "CR on CC3";
  cdp = paddingCdp(20);
  ASSERT_TRUE(rewriter.rewrite(cdp.data(), static_cast<int32_t>(cdp.size()), 9));
  EXPECT_EQ(Bytes(cdp.begin() + 12, cdp.begin() + 15), (Bytes{0xFD, 0x01, 0x85})) << "the XDS start pair";
  EXPECT_EQ(byteSum(cdp), 0);
}

TEST(CdpRewriter, AtTenTripletsTheSecondCarriesDtvcc) {
  FieldCommands field1, field2 = {{0, command608(2, kEndOfCaption)}};
  DtvccSchedule dtvcc;
  dtvcc[0][1] = {'A', 'B'};
  CdpRewriter rewriter(field1, field2, dtvcc, nullptr);
  Bytes cdp = paddingCdp(10);
  ASSERT_TRUE(rewriter.rewrite(cdp.data(), static_cast<int32_t>(cdp.size()), 0));
  EXPECT_EQ(Bytes(cdp.begin() + 9, cdp.begin() + 18), (Bytes{0xFC, 0x80, 0x80, 0xFF, 0x02, 0x22, 0xFE, 'A', 'B'}));
  EXPECT_EQ(byteSum(cdp), 0);
}

TEST(CdpRewriter, APacketTooSmallForItsFramesBytesIsRefusedUntouched) {
  FieldCommands none;
  DtvccSchedule dtvcc;
  dtvcc[0][1] = Bytes(20, 'x');  // 21 bytes + 1: 11 triplets
  CdpRewriter rewriter(none, none, dtvcc, nullptr);
  Bytes small = paddingCdp(12);  // 11 DTVCC triplets
  ASSERT_TRUE(rewriter.rewrite(small.data(), static_cast<int32_t>(small.size()), 0));
  small = paddingCdp(11);
  const Bytes before = small;
  EXPECT_FALSE(rewriter.rewrite(small.data(), static_cast<int32_t>(small.size()), 0));
  EXPECT_EQ(small, before);
  // Without triplets, or without a cc_data section, only the checksum is
  // made again.
  const DtvccSchedule nothing;
  CdpRewriter idle(none, none, nothing, nullptr);
  Bytes empty = paddingCdp(0);
  EXPECT_TRUE(idle.rewrite(empty.data(), static_cast<int32_t>(empty.size()), 0));
  EXPECT_EQ(empty, paddingCdp(0));
  EXPECT_FALSE(rewriter.rewrite(empty.data(), static_cast<int32_t>(empty.size()), 0));
  Bytes bare = {0x96, 0x69, 0x09, 0x4F, 0x03, 0x00, 0x01, 0x74, 0x00};
  EXPECT_TRUE(rewriter.rewrite(bare.data(), static_cast<int32_t>(bare.size()), 0));
  EXPECT_EQ(byteSum(bare), 0);
  EXPECT_EQ(Bytes(bare.begin(), bare.end() - 1), (Bytes{0x96, 0x69, 0x09, 0x4F, 0x03, 0x00, 0x01, 0x74}));
}

// Encodes one service's blocks, schedules them at 29.97, rewrites padding
// packets with them and decodes the packets again.
CaptionBlockList roundTrip708(CaptionBlockList list, uint32_t frames) {
  for (CaptionBlock& b : list) b.setChannel(1);
  CEA708BlockLists source;
  source[1] = list;
  CaptionPlan plan;
  CaptionErrorReport report;
  EXPECT_TRUE(CEA708Encoder::encode(report, list, plan));
  DtvccScheduler scheduler(36, frames);
  EXPECT_TRUE(scheduler.schedule(plan, source, report));
  FieldCommands none;
  CdpRewriter rewriter(none, none, scheduler.result(), nullptr);
  CEA708BlockLists decoded;
  CEA708Services services(decoded, 16.0f / 9.0f);
  vorlan::captions::cea708::DtvccPacketAssembler assembler(&services);
  for (uint32_t f = 0; f < frames; ++f) {
    Bytes cdp = paddingCdp(20, static_cast<uint16_t>(f));
    EXPECT_TRUE(rewriter.rewrite(cdp.data(), static_cast<int32_t>(cdp.size()), f));
    services.setFrame(static_cast<int32_t>(f));
    vorlan::captions::cea608::decodeCaptionPacket(cdp.data(), static_cast<int32_t>(cdp.size()), nullptr, nullptr,
                                                  &assembler);
    services.advanceDelay(1.0f / 29.97f);
  }
  assembler.finish();
  services.flushAll();
  return decoded[1];
}

// A roll-up line with an end has its window removed then: a caption that
// follows on the same service, its window made ahead of that end, still
// shows, and with its own text alone.
TEST(CdpRewriter, ACaptionAfterARollUpLineWithAnEndStillShows) {
  struct Case {
    uint8_t mode;
    uint32_t start;
  };
  for (const Case c : {Case{kPopOn, 50}, Case{kPopOn, 52}, Case{kPaintOn, 50}, Case{kRollUp2, 50}}) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " at " << c.start);
    const uint8_t anchor = c.mode == kRollUp2 ? 6 : 7;
    const CaptionBlock next = block(kCea708, c.mode, 80, 50, anchor, {u"AFTER THE LINE"}, c.start, 40);
    const CaptionBlockList got = roundTrip708({block(kCea708, kRollUp2, 90, 10, 6, {u"ROLLING"}, 20, 30), next}, 150);
    EXPECT_EQ(got.size(), 2u);
    if (got.size() != 2) continue;
    for (size_t i = 0; i < 2; ++i) {
      std::u16string text;
      for (int32_t r = 0; r < kBlockRows; ++r) text += got[i].rowText(r);
      text.erase(text.find_last_not_of(u' ') + 1);
      EXPECT_EQ(text, i == 0 ? u"ROLLING" : u"AFTER THE LINE");
    }
    EXPECT_EQ(got[0].duration(), 30u);
    EXPECT_EQ(got[1].mode(), c.mode);
    EXPECT_EQ(got[1].startFrame(), c.start);
    EXPECT_EQ(got[1].duration(), 40u);
  }
}

// A roll-up window is 32 columns wide unless a line needs more: lines of 16:9
// services, up to 42 characters, keep all of them, and a shorter line after
// a long one in the same window keeps its own.
TEST(CdpRewriter, RollUpLinesLongerThan32ColumnsKeepTheirCharacters) {
  const std::u16string wide = u"FORTY-TWO CHARACTERS OF A SIXTEEN BY NINE.";
  const CaptionBlockList got = roundTrip708({block(kCea708, kRollUp2, 90, 10, 6, {wide}, 20),
                                             block(kCea708, kRollUp2, 90, 10, 6, {u"SHORT"}, 40, 20)}, 100);
  ASSERT_EQ(got.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    std::u16string text = got[i].rowText(0);
    text.erase(text.find_last_not_of(u' ') + 1);
    EXPECT_EQ(text, i == 0 ? wide : u"SHORT");
  }
}

// Blocks of services 1 and 7 encoded, scheduled, written into 29.97
// padding packets and decoded again.
TEST(CdpRewriter, CEA708BlocksComeBackFromTheirPackets) {
  CEA708BlockLists source;
  source[1] = {block(kCea708, kPopOn, 80, 50, 7, {u"HELLO WORLD", u"SECOND ROW"}, 30, 60),
               block(kCea708, kPopOn, 10, 20, 0, {u"\u2026caf\u00E9 \u266A \u4E2D"}, 90, 30),
               block(kCea708, kPaintOn, 50, 50, 4, {u"PAINT"}, 150, 40)};
  CaptionBlock yellow = block(kCea708, kPopOn, 80, 50, 7, {u"YELLOW"}, 200, 20);
  for (int c = 0; c < 6; ++c) yellow.setForeground(0, c, 0xFFFFFF00);
  yellow.setItalic(0, 0, true);
  source[1].push_back(yellow);
  source[7] = {block(kCea708, kPopOn, 90, 10, 6, {u"SEVEN"}, 40, 50), block(kCea708, 3, 90, 10, 6, {u"ROLL"}, 120, 30)};
  for (auto& [service, list] : source)
    for (CaptionBlock& b : list) b.setChannel(service);

  CaptionPlan plan;
  CaptionErrorReport report;
  for (const auto& [service, list] : source) ASSERT_TRUE(CEA708Encoder::encode(report, list, plan));
  const uint32_t frames = 260;
  DtvccScheduler scheduler(36, frames);
  ASSERT_TRUE(scheduler.schedule(plan, source, report));
  FieldCommands none;
  CdpRewriter rewriter(none, none, scheduler.result(), nullptr);

  CEA708BlockLists decoded;
  CEA708Services services(decoded, 16.0f / 9.0f);
  vorlan::captions::cea708::DtvccPacketAssembler assembler(&services);
  for (uint32_t f = 0; f < frames; ++f) {
    Bytes cdp = paddingCdp(20, static_cast<uint16_t>(f));
    ASSERT_TRUE(rewriter.rewrite(cdp.data(), static_cast<int32_t>(cdp.size()), f));
    ASSERT_EQ(byteSum(cdp), 0);
    services.setFrame(static_cast<int32_t>(f));
    ASSERT_TRUE(vorlan::captions::cea608::decodeCaptionPacket(cdp.data(), static_cast<int32_t>(cdp.size()), nullptr,
                                                              nullptr, &assembler));
    services.advanceDelay(1.0f / 29.97f);
  }
  assembler.finish();
  services.flushAll();

  ASSERT_EQ(decoded.size(), source.size());
  for (const auto& [service, list] : source) {
    const CaptionBlockList& got = decoded[service];
    ASSERT_EQ(got.size(), list.size()) << "service " << int(service);
    for (size_t i = 0; i < list.size(); ++i) {
      const CaptionBlock &a = list[i], &b = got[i];
      SCOPED_TRACE(testing::Message() << "service " << int(service) << " block " << i);
      EXPECT_EQ(b.mode(), a.mode());
      EXPECT_EQ(b.startFrame(), a.startFrame());
      EXPECT_EQ(b.duration(), a.duration());
      // Relative anchors come back through /99 and x99, truncated.
      auto anchor = [](uint8_t v) { return static_cast<uint8_t>(static_cast<float>(v) / 99.0f * 99.0f); };
      EXPECT_EQ(b.vertical(), anchor(a.vertical()));
      EXPECT_EQ(b.horizontal(), anchor(a.horizontal()));
      EXPECT_EQ(b.anchorPoint(), a.anchorPoint());
      for (int32_t r = 0; r < kBlockRows; ++r) {
        // A window's rows are as wide as the window: spaces fill them.
        std::u16string text = b.rowText(r);
        text.erase(text.find_last_not_of(u' ') + 1);
        EXPECT_EQ(text, a.rowText(r)) << "row " << r;
        for (int32_t c = 0; c < static_cast<int32_t>(a.rowText(r).size()); ++c) {
          EXPECT_EQ(b.foreground(r, c), a.foreground(r, c)) << r << "," << c;
          EXPECT_EQ(b.italic(r, c), a.italic(r, c)) << r << "," << c;
        }
      }
    }
  }
}

}  // namespace
