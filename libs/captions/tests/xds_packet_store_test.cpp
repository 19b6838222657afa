#include "vorlan/captions/xds_packet_store.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vorlan::captions::cea608::XDSPacketStore;

std::set<uint32_t> frames(uint32_t first, uint32_t last) {
  std::set<uint32_t> set;
  for (uint32_t f = first; f <= last; ++f) set.insert(f);
  return set;
}

// The scheduled frames from first to last as "frame:b1,b2" in hex.
std::string scheduled(const XDSPacketStore& store, uint32_t first, uint32_t last) {
  std::string text;
  for (uint32_t f = first; f <= last; ++f) {
    if (const uint8_t* p = store.pairAt(f)) {
      char item[24];
      std::snprintf(item, sizeof item, "%s%u:%02X,%02X", text.empty() ? "" : " ", f, p[0], p[1]);
      text += item;
    }
  }
  return text;
}

const uint8_t kRating[] = {0x48, 0x43};  // MPAA PG, TV-PG
// 0x01 + 0x05 + 0x48 + 0x43 + 0x0F + checksum = 0 mod 128.
constexpr uint8_t kRatingChecksum = 0x60;

TEST(XDSPacketStore, SendsEachVersionEndingAtItsStartAndAgainEverySixtyTwoFramesAndMore) {
  XDSPacketStore store;
  store.assignSegments(frames(0, 2000));
  store.addPacket(0x01, 0x05, 100, 1000, 2, kRating);
  store.rebuildSchedule();
  EXPECT_EQ(XDSPacketStore::checksum(0x01, 0x05, {0x48, 0x43}), kRatingChecksum);
  EXPECT_EQ(scheduled(store, 0, 230), "98:01,05 99:48,43 100:0F,60 161:01,05 162:48,43 163:0F,60 224:01,05 225:48,43 226:0F,60");
  EXPECT_EQ(scheduled(store, 970, 2000), "980:01,05 981:48,43 982:0F,60") << "the last run ends by frame 1000";
  EXPECT_FALSE(store.hasFrame(97));
  EXPECT_EQ(store.pairAt(97), nullptr);
  EXPECT_TRUE(store.isFreeUnscheduled(97));
  EXPECT_FALSE(store.isFreeUnscheduled(98));
  EXPECT_FALSE(store.isFreeUnscheduled(2001));
}

TEST(XDSPacketStore, PlacesRunsByTheRulesOfTheSchedule) {
  struct Packet {
    uint8_t xdsClass, type;
    uint32_t start, end;
    std::vector<uint8_t> data;
  };
  struct Case {
    const char* what;
    std::set<uint32_t> free;
    std::vector<Packet> packets;
    std::vector<std::pair<uint8_t, uint8_t>> excluded;
    uint32_t last;
    const char* schedule;
  } cases[] = {
      {"valid from frame 0", frames(0, 70), {{1, 5, 0, 70, {0x48, 0x43}}}, {}, 70, "0:01,05 1:48,43 2:0F,60 63:01,05 64:48,43 65:0F,60"},
      {"an odd payload ends in 0x00", frames(0, 10), {{1, 5, 3, 10, {0x48, 0x43, 0x41}}}, {}, 10,
       "0:01,05 1:48,43 2:41,00 3:0F,1F"},
      {"a frame that is not free moves the run", [] { auto f = frames(0, 200); f.erase(99); return f; }(),
       {{1, 5, 100, 120, {0x48, 0x43}}}, {}, 120, "100:01,05 101:48,43 102:0F,60"},
      {"a version too short for its run gives way to the next",
       frames(0, 100), {{1, 5, 0, 1, {0x48, 0x43}}, {1, 5, 10, 20, {0x40, 0x40}}}, {}, 100,
       "8:01,05 9:40,40 10:0F,6B"},
      {"lower keys first, then the other takes the next run", frames(0, 40),
       {{1, 7, 10, 12, {0x41, 0x41}}, {1, 5, 10, 12, {0x48, 0x43}}}, {}, 40, "8:01,05 9:48,43 10:0F,60"},
      {"two keys share a long range in turns", frames(0, 40),
       {{1, 7, 10, 40, {0x41, 0x41}}, {1, 5, 10, 40, {0x48, 0x43}}}, {}, 40,
       "8:01,05 9:48,43 10:0F,60 11:01,07 12:41,41 13:0F,67"},
      {"an excluded key is never sent", frames(0, 40), {{1, 5, 10, 40, {0x48, 0x43}}}, {{1, 5}}, 40, ""},
      {"no free frames", {}, {{1, 5, 10, 40, {0x48, 0x43}}}, {}, 40, ""},
  };
  for (const Case& c : cases) {
    XDSPacketStore store;
    store.assignSegments(c.free);
    for (const Packet& p : c.packets)
      store.addPacket(p.xdsClass, p.type, p.start, p.end, static_cast<uint32_t>(p.data.size()), p.data.data());
    for (auto [xdsClass, type] : c.excluded) store.exclude(xdsClass, type);
    store.rebuildSchedule();
    EXPECT_EQ(scheduled(store, 0, c.last), c.schedule) << c.what;
    for (auto [xdsClass, type] : c.excluded) EXPECT_TRUE(store.isExcluded(xdsClass, type));
  }
}

TEST(XDSPacketStore, ALaterVersionAppliesOnTheFramesItShares) {
  XDSPacketStore store;
  const uint8_t first[] = {0x41}, second[] = {0x42, 0x43};
  store.addPacket(1, 5, 0, 100, 1, first);
  store.addPacket(1, 5, 50, 60, 2, second);
  EXPECT_EQ(store.payloadSizeAt(1, 5, 49), 2u) << "padded to whole pairs";
  EXPECT_EQ(store.payloadAt(1, 5, 49)[0], 0x41);
  EXPECT_EQ(store.payloadAt(1, 5, 50)[1], 0x43);
  EXPECT_EQ(store.payloadAt(1, 5, 61)[0], 0x41);
  EXPECT_EQ(store.payloadAt(1, 5, 101), nullptr);
  EXPECT_EQ(store.payloadSizeAt(1, 7, 50), 0u);
  EXPECT_FALSE(store.isExcluded(1, 5));
}

}  // namespace
