// CC2 and the XDS program ratings decoded by us and by libzvbi from the
// same pairs (fed to libzvbi as line-21 and line-284 sliced data). libzvbi
// 0.2.41 shows no captions from line 284 (CC3 and CC4 in either form of the
// control codes) and FFmpeg's cc_dec reads only the first channel of a
// field, so CC4 has no peer: its block is checked against the same caption
// on CC2.
#include <gtest/gtest.h>

#include <map>

#include "decoder_testing.h"
#include "trv/property_ids.h"
#include "zvbi_captions.h"

namespace decodertest {
namespace {

using vorlan::enginecaptions::test::ZvbiCaptions;

std::vector<uint16_t> join(std::initializer_list<std::vector<uint16_t>> parts) {
  std::vector<uint16_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An XDS program rating: start (class, type 5), the rating bytes, the end
// with its checksum.
std::vector<uint16_t> ratingPacket(uint8_t xdsClass, uint8_t c, uint8_t g) {
  const int sum = xdsClass + 0x05 + c + g + 0x0F;
  const auto checksum = static_cast<uint8_t>((128 - sum % 128) % 128);
  return {pair(static_cast<uint16_t>(xdsClass << 8 | 0x05)), pair(static_cast<uint16_t>(c << 8 | g)),
          pair(static_cast<uint16_t>(0x0F << 8 | checksum))};
}

// Our rating flags (1 FV, 2 V, 4 S, 8 L, 16 D) as libzvbi's D L S V bits.
int32_t dlsv(int32_t flags) {
  return ((flags & 16) != 0 ? 8 : 0) | ((flags & 8) != 0 ? 4 : 0) | ((flags & 4) != 0 ? 2 : 0) |
         ((flags & 3) != 0 ? 1 : 0);
}

std::string pageText(const ZvbiCaptions& zvbi, int32_t page) {
  std::string text;
  for (const auto& [row, line] : zvbi.rows(page)) text += (text.empty() ? "" : "\n") + line;
  return text;
}

TEST(CaptionDecoderZvbi, SecondChannelAndRatingsAgreeWithLibzvbi) {
  // CC2 on field 1; CC4 then four ratings (current, future, current,
  // current) on field 2.
  const std::vector<uint16_t> field1 =
      join({caption({0x1C20, 0x1C50}, "SECOND"), caption({0x1C70}, "CHANNEL"), caption({0x1C2F})});
  std::vector<uint16_t> field2 = join({caption({0x1D20, 0x1C50}, "SECOND"), caption({0x1C70}, "CHANNEL"),
                                       caption({0x1D2F})});
  const size_t captionPairs = field2.size();
  // Each rating twice: libzvbi reports a programme's rating once it has
  // seen the packet again.
  for (const auto& packet : {ratingPacket(0x01, 0x44, 0x40), ratingPacket(0x03, 0x48, 0x65),
                             ratingPacket(0x01, 0x58, 0x45), ratingPacket(0x01, 0x78, 0x43)}) {
    for (int repeat = 0; repeat < 2; ++repeat) field2.insert(field2.end(), packet.begin(), packet.end());
  }
  const auto frames = static_cast<int32_t>(std::max(field1.size(), field2.size()) + 10);

  TRVFilter* decoder = makeDecoder();
  BlockRecorder channels[4];
  RatingRecorder ratings;
  for (int32_t ch = 0; ch < 4; ++ch) attach(decoder, kPropCaptionBlockConsumer, 0, ch, &channels[ch]);
  attach(decoder, kPropXdsConsumer, &ratings);
  ZvbiCaptions zvbi;
  std::map<int32_t, std::string> peerPages;  // page: text once the captions are up
  for (int32_t f = 0; f < frames; ++f) {
    const uint16_t a = static_cast<size_t>(f) < field1.size() ? field1[f] : 0x8080;
    const uint16_t b = static_cast<size_t>(f) < field2.size() ? field2[f] : 0x8080;
    TRVSample* sample = pairSample(f, a, b);
    decoder->process(sample);
    sample->release();
    zvbi.frame(f, a, b);
    if (static_cast<size_t>(f) + 1 == std::max(field1.size(), captionPairs)) {
      peerPages[2] = pageText(zvbi, 2);
    }
  }
  decoder->endOfStream(1, 0);
  decoder->release();

  EXPECT_TRUE(channels[0].blocks.empty());
  EXPECT_TRUE(channels[2].blocks.empty());
  ASSERT_EQ(channels[1].blocks.size(), 1u);
  ASSERT_EQ(channels[3].blocks.size(), 1u);
  EXPECT_EQ(channels[1].blocks[0].text(), "SECOND\nCHANNEL");
  EXPECT_EQ(channels[1].blocks[0].text(), peerPages[2]);
  EXPECT_EQ(channels[3].blocks[0].text(), channels[1].blocks[0].text());
  EXPECT_EQ(channels[3].blocks[0].start, channels[1].blocks[0].start);
  EXPECT_EQ(channels[3].blocks[0].duration, channels[1].blocks[0].duration);

  // libzvbi reports a programme's rating each time it is sent; ours on change.
  std::vector<ZvbiCaptions::Rating> peer;
  for (const auto& r : zvbi.ratings()) {
    if (peer.empty() || peer.back().authority != r.authority || peer.back().id != r.id ||
        peer.back().dlsv != r.dlsv || peer.back().future != r.future) {
      peer.push_back(r);
    }
  }
  ASSERT_EQ(ratings.ratings.size(), 4u);
  ASSERT_EQ(peer.size(), ratings.ratings.size());
  for (size_t i = 0; i < peer.size(); ++i) {
    const TRVVChipRating& ours = ratings.ratings[i].first;
    EXPECT_EQ(ratings.ratings[i].second, peer[i].future) << i;
    EXPECT_EQ(ours.system + 1, peer[i].authority) << i;
    EXPECT_EQ(ours.rating, peer[i].id) << i;
    EXPECT_EQ(dlsv(ours.flags), peer[i].dlsv) << i;
  }
}

}  // namespace
}  // namespace decodertest
