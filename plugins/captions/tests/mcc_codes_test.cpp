// The MCC byte codes: expansion as the reader does it, compression as the
// writer does it (whole bytes only).
#include <gtest/gtest.h>

#include <random>

#include "caption_testing.h"
#include "vorlan/captions/mcc_codes.h"

namespace captiontest {
namespace {

using vorlan::captions::compressMccBytes;
using vorlan::captions::expandMccText;
using vorlan::captions::hexPairsToBytes;

Bytes emptyTriplets(int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) b.insert(b.end(), {0xFA, 0x00, 0x00});
  return b;
}

TEST(MccCodes, EachLetterExpandsToTheHeaderTable) {
  const std::pair<const char*, Bytes> cases[] = {
      {"G", emptyTriplets(1)},           {"H", emptyTriplets(2)},          {"O", emptyTriplets(9)},
      {"HZ", [] { Bytes b = emptyTriplets(2); b.push_back(0); return b; }()},
      {"QR", {0xFC, 0x80, 0x80, 0xFD, 0x80, 0x80}}, {"P", {0xFB, 0x80, 0x80}},
      {"S", {0x96, 0x69}},               {"T", {0x61, 0x01}},              {"U", {0xE1, 0x00, 0x00}},
      {"Z", {0x00}},                     {"aZb", {0xA0, 0x0B}},            {"fQ", {0xFF, 0xC8, 0x08, 0x80}},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(hexPairsToBytes(expandMccText(text, false)), bytes) << text;
  // V, W, X and Y stand for nothing: kept as characters, they make bytes 0x80.
  EXPECT_EQ(hexPairsToBytes(expandMccText("VW", false)), (Bytes{0x80}));
}

TEST(MccCodes, TheReaderCutsTheAncHeaderAtTheFirstTAndS) {
  EXPECT_EQ(expandMccText("T52S94", true), "966994");
  EXPECT_EQ(expandMccText("xxT52S94T", true), "9669946101");
  EXPECT_EQ(expandMccText("QS", true), "9669");
}

TEST(MccCodes, CompressionReplacesWholeBytesInTheFixedOrder) {
  const std::pair<Bytes, std::string> cases[] = {
      {{0x61, 0x01, 0x0A, 0x96, 0x69}, "T0aS"},
      {emptyTriplets(9), "O"},
      {emptyTriplets(10), "OG"},
      {emptyTriplets(18), "OO"},
      {{0xA0, 0x0B}, "a00b"},  // never "aZb": a code replaces whole bytes
      {{0x00, 0x00, 0xE1, 0x00, 0x00, 0xFC, 0x80, 0x80, 0xFB, 0x80, 0x80}, "ZZUQP"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(compressMccBytes(bytes.data(), bytes.size()), text);
}

TEST(MccCodes, ExpandingACompressedTextGivesBackItsBytes) {
  std::mt19937 random(7);
  const uint8_t common[] = {0x00, 0xFA, 0x00, 0x80, 0xFC, 0xFD, 0x61, 0x01, 0x96, 0x69, 0xE1, 0xFB, 0x0B, 0xA0};
  for (int round = 0; round < 200; ++round) {
    Bytes bytes(random() % 120);
    for (uint8_t& b : bytes) b = random() % 3 == 0 ? static_cast<uint8_t>(random()) : common[random() % sizeof(common)];
    const std::string text = compressMccBytes(bytes.data(), bytes.size());
    ASSERT_EQ(hexPairsToBytes(expandMccText(text, false)), bytes) << text;
  }
}

TEST(MccCodes, APatchedPacketTextEqualsItsCompression) {
  // Packets changing a few bytes at a time, as counters and checksums do,
  // sometimes to or from bytes of a code, sometimes in length.
  std::mt19937 random(11);
  const uint8_t common[] = {0x00, 0xFA, 0x00, 0x80, 0xFC, 0xFD, 0x61, 0x01, 0x96, 0x69, 0xE1, 0xFB, 0x0B, 0xA0};
  vorlan::captions::MccPacketText cache, packetCache;
  uint8_t did = 0x61;
  Bytes bytes(80);
  for (uint8_t& b : bytes) b = common[random() % sizeof(common)];
  for (int round = 0; round < 3000; ++round) {
    if (random() % 50 == 0) bytes.resize(1 + random() % 120, 0xFA);
    for (int n = random() % 4; n > 0; --n) {
      bytes[random() % bytes.size()] =
          random() % 4 == 0 ? common[random() % sizeof(common)] : static_cast<uint8_t>(random());
    }
    char text[2 * vorlan::captions::MccPacketText::kMaxBytes];
    const char* end = cache.write(bytes.data(), bytes.size(), text);
    ASSERT_EQ(std::string(text, static_cast<size_t>(end - text)), compressMccBytes(bytes.data(), bytes.size())) << round;
    // The same bytes as the payload of an ANC packet, its checksum added.
    if (random() % 200 == 0) did = common[random() % sizeof(common)];
    Bytes packet = {did, 0x01, static_cast<uint8_t>(bytes.size())};
    packet.insert(packet.end(), bytes.begin(), bytes.end());
    uint8_t sum = 0;
    for (uint8_t b : packet) sum = static_cast<uint8_t>(sum + b);
    packet.push_back(sum);
    end = packetCache.writePacket(did, 0x01, bytes.data(), static_cast<uint8_t>(bytes.size()), text);
    ASSERT_EQ(std::string(text, static_cast<size_t>(end - text)), compressMccBytes(packet.data(), packet.size()))
        << round;
  }
}

}  // namespace
}  // namespace captiontest
