// Where a caption packet's triplets lie: found once for packets laid out
// alike, and found again for any change before them but the sequence
// counter, however the sizes fall.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "trv/glue/captions.h"
#include "vorlan/captions/triplet_layout.h"

namespace captiontest {
namespace {

using Bytes = std::vector<uint8_t>;

// A data part: an optional other ANC packet, then the caption packet with
// a CDP of the given flags (time code 0x80), sequence and triplet count.
Bytes dataPart(bool otherFirst, uint8_t did, uint8_t flags, uint16_t sequence, int triplets, uint8_t fill) {
  Bytes data;
  // 21 bytes: seven triplets' worth.
  if (otherFirst) {
    data.insert(data.end(), {0x41, 0x05, 0x00, 0x09, 16});
    data.resize(data.size() + 16, 0x11);
  }
  Bytes cdp = {0x96, 0x69, 0x00, 0x4F, flags, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence)};
  if ((flags & 0x80) != 0) cdp.insert(cdp.end(), {0x71, 0x10, 0x20, 0x30, 0x40});
  cdp.insert(cdp.end(), {0x72, static_cast<uint8_t>(0xE0 | triplets)});
  for (int i = 0; i < triplets; ++i) cdp.insert(cdp.end(), {0xFC, fill, static_cast<uint8_t>(i)});
  cdp.insert(cdp.end(), {0x74, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence), 0x00});
  cdp[2] = static_cast<uint8_t>(cdp.size());
  data.insert(data.end(), {did, 0x01, 0x00, 0x09, static_cast<uint8_t>(cdp.size())});
  data.insert(data.end(), cdp.begin(), cdp.end());
  return data;
}

TEST(TripletLayout, FindsWhatTheWalkFindsFrameAfterFrame) {
  std::mt19937 random(5);
  vorlan::captions::TripletLayout layout;
  uint16_t sequence = 0;
  for (int frame = 0; frame < 2000; ++frame) {
    // Mostly alike; now and then a change before the triplets, most of
    // them keeping the size: another packet first and seven triplets
    // fewer, no caption packet, no cc_data section, a time-code flag
    // without its section; or fewer triplets.
    const int change = random() % 8;
    const bool otherFirst = change == 1;
    const uint8_t did = change == 2 ? 0x62 : trv::kAncDidCaptions;
    const uint8_t flags = change == 3 ? 0x03 : (change == 4 ? 0xC3 : 0x43);
    const int triplets = change == 1 ? 13 : (change == 5 ? 10 : 20);
    const Bytes data = dataPart(otherFirst, did, flags, sequence++, triplets, static_cast<uint8_t>(random()));
    const auto size = static_cast<int32_t>(data.size());

    int32_t payload = 0, payloadSize = 0, first = 0, count = 0;
    const bool walked = trv::findCaptionAncPacket(data.data(), size, &payload, &payloadSize, nullptr) == 1 &&
                        trv::findCdpCcData(data.data() + payload, payloadSize, &first, &count);
    const uint8_t* found = nullptr;
    size_t bytes = 0;
    ASSERT_EQ(layout.find(data.data(), size, &found, &bytes), walked) << frame;
    if (!walked) continue;
    EXPECT_EQ(found, data.data() + payload + first) << frame;
    EXPECT_EQ(bytes, static_cast<size_t>(count) * trv::kCcTripletSize) << frame;
  }
}

}  // namespace
}  // namespace captiontest
