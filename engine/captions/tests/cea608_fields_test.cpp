// CC1 to CC4 from caption packets built here: field 1 and field 2 pairs in
// the CEA-608 triplets of each frame's CDP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trv/glue/captions.h"
#include "trv/sample.h"
#include "vorlan/captions/cea608_cdp_pairs.h"
#include "vorlan/enginecaptions/cea608_blocks_generator.h"

namespace {

using namespace vorlan::enginecaptions;
using vorlan::captions::cea608::CEA608PairDecoder;

std::string rowText(const CaptionBlock& block, int32_t row) {
  std::string text;
  for (char16_t c : block.rowText(row)) text += static_cast<char>(c);
  return text;
}

// Each control code twice, then the text's pairs.
std::vector<uint16_t> pairs(const std::vector<uint16_t>& codes, const std::string& text) {
  std::vector<uint16_t> out;
  for (uint16_t code : codes) out.insert(out.end(), {code, code});
  for (size_t i = 0; i < text.size(); i += 2) {
    out.push_back(static_cast<uint16_t>(text[i] << 8 | (i + 1 < text.size() ? text[i + 1] : 0)));
  }
  return out;
}

TEST(CEA608Fields, FourChannelsFromCaptionPackets) {
  // Pop-on captions: CC1 and CC2 (channel bit) on field 1, CC3 and CC4 on
  // field 2, whose miscellaneous codes have the first byte 0x15 or 0x1D.
  const std::vector<uint16_t> field1 = [] {
    auto a = pairs({0x1420, 0x1470}, "CC ONE");
    auto b = pairs({0x142F, 0x1C20, 0x1C70}, "CC TWO");
    auto c = pairs({0x1C2F}, "");
    a.insert(a.end(), b.begin(), b.end());
    a.insert(a.end(), c.begin(), c.end());
    return a;
  }();
  const std::vector<uint16_t> field2 = [] {
    auto a = pairs({0x1520, 0x1470}, "CC THREE");
    auto b = pairs({0x152F, 0x1D20, 0x1C70}, "CC FOUR");
    auto c = pairs({0x1D2F}, "");
    a.insert(a.end(), b.begin(), b.end());
    a.insert(a.end(), c.begin(), c.end());
    return a;
  }();
  std::vector<CaptionBlockList> lists(4);
  std::vector<CEA608BlocksGenerator> generators;
  generators.reserve(4);
  for (int32_t ch = 0; ch < 4; ++ch) {
    generators.emplace_back(lists[ch]);
    generators.back().setChannel(ch);
  }
  CEA608PairDecoder one, two;
  one.setChannels(&generators[0], &generators[1]);
  two.setChannels(&generators[2], &generators[3]);
  const size_t frames = std::max(field1.size(), field2.size()) + 5;
  for (size_t f = 0; f < frames; ++f) {
    const uint16_t p1 = f < field1.size() ? field1[f] : 0x8080, p2 = f < field2.size() ? field2[f] : 0x8080;
    const uint8_t bytes[4] = {static_cast<uint8_t>(p1 >> 8), static_cast<uint8_t>(p1), static_cast<uint8_t>(p2 >> 8),
                              static_cast<uint8_t>(p2)};
    TRVDataSample* packet = nullptr;
    ASSERT_EQ(trv::createCaptionCDPSample(&packet, nullptr, bytes, 4, static_cast<uint16_t>(f)), kStatusOk);
    for (CEA608BlocksGenerator& g : generators) g.setFrame(static_cast<int32_t>(f));
    const auto* buffer = static_cast<const uint8_t*>(packet->getBuffer(0));
    EXPECT_TRUE(vorlan::captions::cea608::decodeCdpPairs(buffer + trv::kAncHeaderSize,
                                                         packet->getSize(0) - trv::kAncHeaderSize, &one, &two));
    packet->release();
  }
  for (CEA608BlocksGenerator& g : generators) g.closeBlock(true);
  const char* const texts[] = {"CC ONE", "CC TWO", "CC THREE", "CC FOUR"};
  for (int32_t ch = 0; ch < 4; ++ch) {
    ASSERT_EQ(lists[ch].size(), 1u) << ch;
    EXPECT_EQ(lists[ch][0].channel(), ch);
    EXPECT_EQ(rowText(lists[ch][0], 0), texts[ch]) << ch;
    EXPECT_EQ(lists[ch][0].vertical(), 14);
  }
}

TEST(CEA608Fields, PacketsWithoutCaptionDataAreSkipped) {
  CEA608PairDecoder one;
  const uint8_t noSection[] = {0x96, 0x69, 10, 0x4F, 0x03, 0, 0, 0x74, 0, 0};
  EXPECT_FALSE(vorlan::captions::cea608::decodeCdpPairs(noSection, sizeof(noSection), &one, nullptr));
  EXPECT_FALSE(vorlan::captions::cea608::decodeCdpPairs(nullptr, 0, &one, nullptr));
  // cc_count beyond the packet: only the whole triplets inside are read.
  const uint8_t cut[] = {0x96, 0x69, 14, 0x4F, 0x43, 0, 0, 0x72, 0xFF, 0xFC, 0x94, 0x20, 0xFC};
  EXPECT_TRUE(vorlan::captions::cea608::decodeCdpPairs(cut, sizeof(cut), &one, nullptr));
  EXPECT_EQ(one.state(), CEA608PairDecoder::kCaption);
}

}  // namespace
