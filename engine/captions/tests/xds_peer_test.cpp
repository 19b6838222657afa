// Program-rating XDS packets on field 2: our parser and V-chip decoder
// against libzvbi's programme information for the same pairs.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "vorlan/captions/cea608_pair_decoder.h"
#include "vorlan/captions/xds_parser.h"
#include "zvbi_captions.h"

namespace {

using namespace vorlan::captions::cea608;

uint8_t withParity(uint8_t b) { return std::popcount(static_cast<unsigned>(b)) % 2 == 0 ? b | 0x80 : b; }

struct Ratings final : VChipConsumer {
  std::vector<std::pair<VChipRating, bool>> seen;
  void startFrame(uint32_t) override {}
  void rating(const VChipRating* r, bool future) override { seen.emplace_back(*r, future); }
  void endOfFrame() override {}
};

// Our flags (1 FV, 2 V, 4 S, 8 L, 16 D) as libzvbi's D L S V bits; FV
// shares the V bit (it stands where V does, for TV-Y7).
int32_t dlsv(int32_t flags) {
  return ((flags & 16) != 0 ? 8 : 0) | ((flags & 8) != 0 ? 4 : 0) | ((flags & 4) != 0 ? 2 : 0) |
         ((flags & 3) != 0 ? 1 : 0);
}

TEST(XDSPeer, ProgramRatingsAgreeWithLibzvbi) {
  // Rating bytes (7-bit) of every system, current and future.
  const std::pair<uint8_t, uint8_t> ratings[] = {
      {0x41, 0x40}, {0x44, 0x40}, {0x48, 0x41}, {0x48, 0x62}, {0x48, 0x44}, {0x68, 0x7D},
      {0x48, 0x6E}, {0x58, 0x45}, {0x78, 0x43}, {0x58, 0x41},
  };
  for (uint8_t xdsClass : {uint8_t{0x01}, uint8_t{0x03}}) {
    for (const auto& [c, g] : ratings) {
      const int sum = xdsClass + 0x05 + c + g + 0x0F;
      const auto checksum = static_cast<uint8_t>((128 - sum % 128) % 128);
      const std::vector<std::pair<uint8_t, uint8_t>> pairs = {{xdsClass, 0x05}, {c, g}, {0x0F, checksum}};
      vorlan::enginecaptions::test::ZvbiCaptions zvbi;
      CEA608PairDecoder decoder;
      XDSParser parser;
      VChipDecoder vchip;
      Ratings ours;
      decoder.setXDSProcessor(&parser);
      parser.addConsumer(&vchip);
      vchip.addConsumer(&ours);
      int32_t frame = 0;
      for (int repeat = 0; repeat < 2; ++repeat) {
        for (const auto& [a, b] : pairs) {
          const auto pair = static_cast<uint16_t>(withParity(a) << 8 | withParity(b));
          zvbi.frame(frame, 0x8080, pair);
          parser.startFrame(static_cast<uint32_t>(frame++));
          decoder.decode(static_cast<uint8_t>(pair >> 8), static_cast<uint8_t>(pair));
          parser.endOfFrame();
        }
      }
      SCOPED_TRACE(testing::Message() << std::hex << int(xdsClass) << " " << int(c) << " " << int(g));
      ASSERT_EQ(ours.seen.size(), 1u);
      ASSERT_FALSE(zvbi.ratings().empty());
      const auto& peer = zvbi.ratings().back();
      const VChipRating& r = ours.seen[0].first;
      EXPECT_EQ(ours.seen[0].second, xdsClass == 0x03);
      EXPECT_EQ(peer.future, xdsClass == 0x03);
      EXPECT_EQ(peer.authority, r.system + 1);
      EXPECT_EQ(peer.id, r.rating);
      EXPECT_EQ(peer.dlsv, dlsv(r.flags));
    }
  }
}

}  // namespace
