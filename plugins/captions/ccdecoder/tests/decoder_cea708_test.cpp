// CEA-708 services through the decoder: DTVCC packets spread over caption
// packets, the services that reach consumers, and the blocks' geometry.
#include <gtest/gtest.h>

#include "decoder_testing.h"
#include <map>

#include "trv/file_info.h"
#include "trv/glue/file_info_base.h"
#include "trv/property_ids.h"

namespace decodertest {
namespace {

// DefineWindow 0 (hidden, anchor point 0, 74/75 down, 105/210 across,
// 2 rows, 32 columns), "HELLO", DisplayWindows 0; later ClearWindows 0.
const Bytes kHello = {0x98, 0x00, 0x4A, 0x69, 0x01, 0x1F, 0x00, 'H', 'E', 'L', 'L', 'O', 0x89, 0x01};
const Bytes kClear = {0x88, 0x01};

struct ServiceCase {
  const char* name;
  uint8_t service;         // as coded
  int32_t consumerIndex;   // where the block is looked for
  size_t expectedBlocks;
};

TEST(CaptionDecoderCea708, ServicesOneToSevenReachTheirConsumers) {
  const ServiceCase cases[] = {{"service 1", 1, 1, 1}, {"service 6", 6, 6, 1}, {"service 7 (extended form)", 7, 7, 1},
                               {"extended 9: dropped", 9, 1, 0}, {"extended 63: dropped", 63, 1, 0}};
  for (const ServiceCase& c : cases) {
    TRVFilter* decoder = makeDecoder();
    BlockRecorder all[8];
    for (int32_t s = 0; s < 8; ++s) attach(decoder, kPropCaptionBlockConsumer, 1, s, &all[s]);
    std::vector<Bytes> triplets = dtvccTriplets(serviceBlock(c.service, kHello), 0);
    const std::vector<Bytes> clear = dtvccTriplets(serviceBlock(c.service, kClear), 1);
    triplets.insert(triplets.end(), clear.begin(), clear.end());
    feedTriplets(decoder, triplets, 2, 20);
    decoder->endOfStream(1, 0);
    size_t total = 0;
    for (const BlockRecorder& r : all) total += r.blocks.size();
    EXPECT_EQ(total, c.expectedBlocks) << c.name;
    if (c.expectedBlocks > 0) {
      ASSERT_EQ(all[c.consumerIndex].blocks.size(), 1u) << c.name;
      EXPECT_EQ(all[c.consumerIndex].blocks[0].lines.at(0).substr(0, 5), L"HELLO") << c.name;
    }
    decoder->release();
  }
}

TEST(CaptionDecoderCea708, APacketSpreadOverTwoCaptionPacketsDecodesOnce) {
  TRVFilter* decoder = makeDecoder();
  BlockRecorder one;
  attach(decoder, kPropCaptionBlockConsumer, 1, 1, &one);
  std::vector<Bytes> triplets = dtvccTriplets(serviceBlock(1, kHello), 0);
  const size_t hello = triplets.size();
  const std::vector<Bytes> clear = dtvccTriplets(serviceBlock(1, kClear), 1);
  triplets.insert(triplets.end(), clear.begin(), clear.end());
  // Half the packet in frame 0, the rest in frame 1; the clear in frame 2.
  const size_t perFrame = (hello + 1) / 2;
  feedTriplets(decoder, triplets, perFrame, 10);
  decoder->endOfStream(1, 0);
  ASSERT_EQ(one.blocks.size(), 1u);
  const SeenBlock& b = one.blocks[0];
  EXPECT_EQ(b.lines.at(0).substr(0, 5), L"HELLO");
  EXPECT_EQ(b.style, 0);
  EXPECT_EQ(b.start, 1);  // complete in the second caption packet
  EXPECT_GT(b.duration, 0);
  EXPECT_EQ(b.anchorPoint, 0);
  EXPECT_EQ(b.row, 14);     // 74 of 75 rows: row 14 of 15
  EXPECT_EQ(b.column, 21);  // 105 of 210 columns (16:9): half of 42
  decoder->release();
}

// A file info of 29.97 frames a second and a picture aspect ratio.
class PictureInfo final : public trv::FileInfoBase {
 public:
  PictureInfo(int32_t aspectNumerator, int32_t aspectDenominator) {
    v_.rateNumerator = 30000;
    v_.rateDenominator = 1001;
    v_.aspectNumerator = aspectNumerator;
    v_.aspectDenominator = aspectDenominator;
  }
  const char* getName() override { return "picture info"; }
  bool open(const wchar_t*) override { return true; }
};

// Service 1's commands by frame (each within one service block).
using Commands = std::map<int32_t, Bytes>;

struct Expected {
  int32_t style, start, duration;
  std::vector<std::wstring> lines;  // trailing spaces cut
  int32_t anchorPoint = -1, column = -1, row = -1;  // -1: not looked at
};

struct Case708 {
  const char* name;
  Commands commands;
  std::vector<Expected> blocks;
  int32_t aspectNumerator = 16, aspectDenominator = 9;
};

constexpr int32_t kFrames708 = 60;

// DefineWindow id: visible or not, anchor (vertical, horizontal, point),
// rows and columns, window style 1 and pen style 1.
Bytes define(uint8_t id, bool visible, uint8_t vertical, uint8_t horizontal, uint8_t point, uint8_t rows,
             uint8_t columns) {
  return {static_cast<uint8_t>(0x98 + id), static_cast<uint8_t>(visible ? 0x38 : 0x18), vertical, horizontal,
          static_cast<uint8_t>(point << 4 | (rows - 1)), static_cast<uint8_t>(columns - 1), 0x09};
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text(const char* characters) { return Bytes(characters, characters + std::char_traits<char>::length(characters)); }

std::vector<SeenBlock> run708(const Case708& c) {
  TRVFilter* decoder = makeDecoder();
  PictureInfo info(c.aspectNumerator, c.aspectDenominator);
  TRVProperty record = trv::makeProperty(kPropFileInfo);
  record.write<void*>(4, static_cast<TRVFileInfo*>(&info));
  decoder->setProperty(&record);
  BlockRecorder one;
  attach(decoder, kPropCaptionBlockConsumer, 1, 1, &one);
  uint8_t sequence = 0;
  for (int32_t f = 0; f < kFrames708; ++f) {
    const auto it = c.commands.find(f);
    const std::vector<Bytes> triplets =
        it == c.commands.end() ? std::vector<Bytes>{} : dtvccTriplets(serviceBlock(1, it->second), sequence++ & 3);
    TRVSample* sample = ancSample(f, cdpPacket(triplets));
    decoder->process(sample);
    sample->release();
  }
  decoder->endOfStream(1, 0);
  decoder->release();
  return one.blocks;
}

std::wstring trimmed(std::wstring line) {
  while (!line.empty() && line.back() == L' ') line.pop_back();
  return line;
}

TEST(CaptionDecoderCea708, ServiceCommandsGiveTheirBlocks) {
  const Bytes hidden = define(0, false, 74, 105, 0, 1, 32), shown = define(0, true, 74, 105, 0, 1, 32);
  std::vector<Bytes> sixteenRows;
  for (uint8_t r = 0; r < 16; ++r) sixteenRows.push_back({0x92, r, 0, static_cast<uint8_t>('a' + r)});
  const Case708 cases[] = {
      {"hidden, typed, displayed, cleared: pop-on",
       {{0, join({hidden, text("POP"), {0x89, 0x01}})}, {10, {0x88, 0x01}}},
       {{0, 0, 10, {L"POP"}}}},
      {"typed into a visible window, deleted: paint-on",
       {{0, join({shown, text("PAINT")})}, {12, {0x8C, 0x01}}},
       {{1, 0, 12, {L"PAINT"}}}},
      {"hide, then display again: a second caption of the same text",
       {{0, join({hidden, text("AGAIN"), {0x89, 0x01}})}, {10, {0x8A, 0x01}}, {20, {0x89, 0x01}}, {30, {0x88, 0x01}}},
       {{0, 0, 10, {L"AGAIN"}}, {0, 20, 10, {L"AGAIN"}}}},
      {"shown holding only spaces: no caption until characters are typed into it",
       {{0, join({hidden, text("  "), {0x89, 0x01}})}, {10, text("LATE")}, {20, {0x88, 0x01}}},
       {{1, 10, 10, {L"  LATE"}}}},
      {"a shown window defined again hidden, cleared and filled: each caption ends where the next one hides it",
       {{0, join({hidden, text("ONE"), {0x89, 0x01}})},
        {10, join({hidden, {0x88, 0x01}, {0x92, 0x00, 0x00}, text("TWO"), {0x89, 0x01}})},
        {20, {0x88, 0x01}}},
       {{0, 0, 10, {L"ONE"}}, {0, 10, 10, {L"TWO"}}}},
      {"a painted window defined again hidden, then displayed: the painted caption ends at the definition",
       {{0, join({shown, text("PAINT")})}, {10, hidden}, {20, {0x89, 0x01}}, {30, {0x88, 0x01}}},
       {{1, 0, 10, {L"PAINT"}}, {0, 20, 10, {L"PAINT"}}}},
      {"a hidden window defined again visible: its caption shows from the definition",
       {{0, join({hidden, text("HI")})}, {10, shown}, {20, {0x88, 0x01}}},
       {{0, 10, 10, {L"HI"}}}},
      {"toggled on and off",
       {{0, join({hidden, text("TOGGLE"), {0x8B, 0x01}})}, {15, {0x8B, 0x01}}},
       {{0, 0, 15, {L"TOGGLE"}}}},
      {"two rows, pen moved to the second",
       {{0, join({define(0, false, 74, 105, 0, 2, 32), text("TOP"), {0x92, 0x01, 0x00}, text("BOTTOM"), {0x89, 0x01}})}, {5, {0x88, 0x01}}},
       {{0, 0, 5, {L"TOP", L"BOTTOM"}}}},
      {"italic and coloured pen: the text as typed",
       {{0, join({hidden, {0x90, 0x05, 0x80}, {0x91, 0x30, 0x00, 0x00}, text("RED"), {0x89, 0x01}})}, {5, {0x88, 0x01}}},
       {{0, 0, 5, {L"RED"}}}},
      {"roll-up: each carriage return on the last row finishes a line",
       {{0, join({define(0, true, 74, 0, 6, 2, 32), {0x92, 0x01, 0x00}, text("ONE"), {0x0D}, text("TWO"), {0x0D}})}, {20, {0x8C, 0x01}}},
       {{2, 0, -1, {L"ONE"}}, {2, 0, 20, {L"TWO"}}}},
      {"a delay only sets the service's flag: the display is not held back",
       {{0, join({hidden, text("LATER"), {0x8D, 0x0A}, {0x89, 0x01}})}, {45, {0x88, 0x01}}},
       {{0, 0, 45, {L"LATER"}}}},
      {"16 rows: 15 lines",
       {{0, join({define(0, true, 0, 0, 0, 16, 4), sixteenRows[0], sixteenRows[1], sixteenRows[2], sixteenRows[3],
                  sixteenRows[4]})},
        {1, join({sixteenRows[5], sixteenRows[6], sixteenRows[7], sixteenRows[8], sixteenRows[9], sixteenRows[10]})},
        {2, join({sixteenRows[11], sixteenRows[12], sixteenRows[13], sixteenRows[14], sixteenRows[15]})},
        {3, {0x8C, 0x01}}},
       {{1, 0, 3, {L"a", L"b", L"c", L"d", L"e", L"f", L"g", L"h", L"i", L"j", L"k", L"l", L"m", L"n", L"o"}}}},
      {"anchor at 16:9: middle of 210 columns, bottom of 75 rows",
       {{0, join({define(0, false, 74, 105, 8, 1, 8), text("AT"), {0x89, 0x01}})}, {5, {0x88, 0x01}}},
       {{0, 0, 5, {L"AT"}, 8, 21, 14}}},
      {"anchor at 4:3: middle of 160 columns, top",
       {{0, join({define(0, false, 0, 80, 1, 1, 8), text("AT"), {0x89, 0x01}})}, {5, {0x88, 0x01}}},
       {{0, 0, 5, {L"AT"}, 1, 21, 0}},
       4,
       3},
  };
  for (const Case708& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SeenBlock> seen = run708(c);
    ASSERT_EQ(seen.size(), c.blocks.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      const Expected& e = c.blocks[i];
      EXPECT_EQ(seen[i].style, e.style) << i;
      EXPECT_EQ(seen[i].start, e.start) << i;
      EXPECT_EQ(seen[i].duration, e.duration) << i;
      std::vector<std::wstring> lines;
      for (const std::wstring& l : seen[i].lines) lines.push_back(trimmed(l));
      EXPECT_EQ(lines, e.lines) << i;
      if (e.anchorPoint >= 0) {
        EXPECT_EQ(seen[i].anchorPoint, e.anchorPoint) << i;
        EXPECT_EQ(seen[i].column, e.column) << i;
        EXPECT_EQ(seen[i].row, e.row) << i;
      }
    }
  }
}

}  // namespace
}  // namespace decodertest
