// CEA-708 captions carried in CDPs: DTVCC packets spread over frames are
// assembled, split into service blocks and decoded into each service's
// caption blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "vorlan/captions/dtvcc_packets.h"
#include "vorlan/enginecaptions/cea708_services.h"

namespace {

using namespace vorlan::enginecaptions;
using Bytes = std::vector<uint8_t>;


// The DTVCC triplets of one packet holding the given service blocks (each
// header byte included), 3 DTVCC triplets per frame at most.
std::vector<Bytes> packetTriplets(const Bytes& blocks, uint8_t sequence) {
  Bytes data = blocks;
  if (data.size() % 2 == 0) data.push_back(0);  // header + data fill whole pairs
  const uint8_t sizeCode = static_cast<uint8_t>((data.size() + 1) / 2);
  std::vector<Bytes> triplets = {{0xFF, static_cast<uint8_t>(sequence << 6 | sizeCode), data[0]}};
  for (size_t i = 1; i + 1 < data.size(); i += 2) triplets.push_back({0xFE, data[i], data[i + 1]});
  return triplets;
}

Bytes cdp(const std::vector<Bytes>& triplets) {
  Bytes bytes = {0x96, 0x69, 0, 0x4F, 0x43, 0x00, 0x01, 0x72, static_cast<uint8_t>(0xE0 | (triplets.size() + 1))};
  // A field 1 padding pair first, as caption encoders send it.
  bytes.insert(bytes.end(), {0xFC, 0x80, 0x80});
  for (const Bytes& t : triplets) bytes.insert(bytes.end(), t.begin(), t.end());
  bytes.insert(bytes.end(), {0x74, 0x00, 0x01, 0x00});
  bytes[2] = static_cast<uint8_t>(bytes.size());
  return bytes;
}

TEST(CEA708Cdp, DecodesTwoServicesFromPacketsSpreadOverFrames) {
  // Service 1: a hidden window with "HELLO", shown; service 9 (extended):
  // a visible window painted with "HI". Both cleared by a second packet.
  const Bytes service1 = {0x98, 0x00, 0x4A, 0x69, 0x00, 0x1F, 0x00, 'H', 'E', 'L', 'L', 'O', 0x89, 0x01};
  const Bytes service9 = {0x98, 0x20, 0x4A, 0x69, 0x00, 0x1F, 0x00, 'H', 'I'};
  Bytes first = {static_cast<uint8_t>(0x20 | service1.size())};
  first.insert(first.end(), service1.begin(), service1.end());
  first.push_back(static_cast<uint8_t>(0xE0 | service9.size()));
  first.push_back(9);
  first.insert(first.end(), service9.begin(), service9.end());
  const Bytes second = {0x22, 0x88, 0x01, 0xE2, 0x09, 0x88, 0x01};

  std::vector<Bytes> triplets = packetTriplets(first, 0);
  const std::vector<Bytes> clear = packetTriplets(second, 1);
  const size_t firstPacketTriplets = triplets.size();
  triplets.insert(triplets.end(), clear.begin(), clear.end());

  CEA708BlockLists lists;
  CEA708Services services(lists, 16.0f / 9.0f);
  vorlan::captions::cea708::DtvccPacketAssembler assembler(&services);
  int32_t completedAt = -1, frame = 0;
  for (size_t t = 0; t < triplets.size(); t += 3, ++frame) {
    services.setFrame(frame);
    const std::vector<Bytes> frameTriplets(triplets.begin() + t, triplets.begin() + std::min(t + 3, triplets.size()));
    const Bytes packet = cdp(frameTriplets);
    ASSERT_TRUE(assembler.addCdp(packet.data(), static_cast<int32_t>(packet.size())));
    services.advanceDelay(0.0f);
    if (completedAt < 0 && t + 3 >= firstPacketTriplets) completedAt = frame;
  }
  assembler.finish();
  services.flushAll();
  const int32_t clearedAt = frame - 1;
  ASSERT_EQ(lists.size(), 2u);

  const CaptionBlockList& one = lists[1];
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].mode(), kPopOn);
  EXPECT_EQ(one[0].channel(), 1);
  EXPECT_EQ(one[0].startFrame(), static_cast<uint32_t>(completedAt));
  EXPECT_EQ(one[0].duration(), static_cast<uint32_t>(clearedAt - completedAt));
  EXPECT_EQ(one[0].rowText(0).substr(0, 5), u"HELLO");
  EXPECT_EQ(one[0].vertical(), 97);  // absolute 74 of 75
  EXPECT_EQ(one[0].horizontal(), 49);  // 105 of 210

  const CaptionBlockList& nine = lists[9];
  ASSERT_EQ(nine.size(), 1u);
  EXPECT_EQ(nine[0].mode(), kPaintOn);
  EXPECT_EQ(nine[0].channel(), 9);
  EXPECT_EQ(nine[0].startFrame(), static_cast<uint32_t>(completedAt));
  EXPECT_EQ(nine[0].duration(), static_cast<uint32_t>(clearedAt - completedAt));
  EXPECT_EQ(nine[0].rowText(0).substr(0, 2), u"HI");
}

}  // namespace
