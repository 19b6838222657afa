#include "vorlan/captions/dtvcc_packets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using vorlan::captions::cea708::DtvccPacketAssembler;
using vorlan::captions::cea708::ServiceBlockSink;
using vorlan::captions::cea708::splitDtvccPacket;

// Each block as "s<service>[<bytes in hex>]".
class RecordingSink final : public ServiceBlockSink {
 public:
  void serviceBlock(uint8_t service, const uint8_t* data, int32_t size) override {
    std::string block = (text.empty() ? "s" : " s") + std::to_string(service) + "[";
    for (int32_t i = 0; i < size; ++i) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", data[i]);
      block += hex;
    }
    text += block + "]";
  }
  std::string text;
};

std::string split(std::vector<uint8_t> packet) {
  RecordingSink sink;
  splitDtvccPacket(packet.data(), static_cast<int32_t>(packet.size()), &sink);
  return sink.text;
}

TEST(DtvccPackets, SplitsAPacketIntoServiceBlocks) {
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
    const char* blocks;
  } cases[] = {
      {"one block of service 1", {0x22, 0x41, 0x42}, "s1[4142]"},
      {"two services", {0x21, 0x41, 0x41, 0x42}, "s1[41] s2[42]"},
      {"service 6", {0xC1, 0x41}, "s6[41]"},
      {"null blocks are stepped over by their size", {0x00, 0x02, 0x22, 0x41, 0x22, 0x41, 0x42}, "s1[4142]"},
      {"an extended service number", {0xE2, 0x0A, 0x41, 0x42}, "s10[4142]"},
      {"the extended number keeps its low six bits", {0xE1, 0xFF, 0x41}, "s63[41]"},
      {"an empty block", {0x20, 0x21, 0x41}, "s1[41]"},
      {"a block cut to the packet", {0x25, 0x41, 0x42}, "s1[4142]"},
      {"a header at the end", {0x22}, ""},
      {"an extended header with nothing after it", {0xE1, 0x0A}, ""},
      {"an extended header at the end", {0xE1}, ""},
      {"zero bytes", {0x00, 0x00, 0x00}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.packet), c.blocks) << c.what;
}

constexpr uint8_t kStart = 0xFF, kData = 0xFE, kField1 = 0xFC, kInvalidData = 0xFA, kInvalidStart = 0xFB;

struct Triplet {
  uint8_t marker, one, two;
};

std::string assemble(const std::vector<std::vector<Triplet>>& packets, bool finish) {
  RecordingSink sink;
  DtvccPacketAssembler assembler(&sink);
  for (const auto& cdp : packets) {
    // cdp header (7 bytes, cc_data present), the cc_data section, a footer
    std::vector<uint8_t> bytes = {0x96, 0x69, 0, 0x4F, 0x43, 0x00, 0x01, 0x72,
                                  static_cast<uint8_t>(0xE0 | cdp.size())};
    for (const Triplet& t : cdp) bytes.insert(bytes.end(), {t.marker, t.one, t.two});
    bytes.insert(bytes.end(), {0x74, 0x00, 0x01, 0x00});
    bytes[2] = static_cast<uint8_t>(bytes.size());
    EXPECT_TRUE(assembler.addCdp(bytes.data(), static_cast<int32_t>(bytes.size())));
  }
  if (finish) assembler.finish();
  return sink.text;
}

TEST(DtvccPackets, AssemblesPacketsFromTheTriplets) {
  struct Case {
    const char* what;
    std::vector<std::vector<Triplet>> cdps;
    bool finish;
    const char* blocks;
  } cases[] = {
      // size code 2: 3 data bytes
      {"a packet in one CDP", {{{kStart, 0x02, 0x22}, {kData, 0x41, 0x42}}}, false, "s1[4142]"},
      {"field 1 pairs in between are passed over",
       {{{kField1, 0x94, 0x20}, {kStart, 0x02, 0x22}, {kField1, 0x80, 0x80}, {kData, 0x41, 0x42}}}, false, "s1[4142]"},
      {"a packet of one byte ends at its start", {{{kStart, 0x01, 0x00}}}, false, ""},
      {"the byte past the packet's size is dropped", {{{kStart, 0x02, 0x21}, {kData, 0x41, 0x99}}}, false, "s1[41]"},
      {"a packet continues in the next CDP", {{{kStart, 0x03, 0x24}, {kData, 0x41, 0x42}}, {{kData, 0x43, 0x44}}},
       false, "s1[41424344]"},
      {"padding triplets are passed over", {{{kStart, 0x02, 0x22}, {kInvalidData, 0, 0}}, {{kData, 0x41, 0x42}}},
       false, "s1[4142]"},
      {"an invalid start is passed over", {{{kStart, 0x02, 0x22}, {kInvalidStart, 0x02, 0x22}, {kData, 0x41, 0x42}}},
       false, "s1[4142]"},
      {"a packet cut short by the next start is dropped",
       {{{kStart, 0x03, 0x24}, {kData, 0x41, 0x42}, {kStart, 0x02, 0x42}, {kData, 0x43, 0x44}}}, false, "s2[4344]"},
      {"data without a start", {{{kData, 0x22, 0x41}}}, false, ""},
      {"a packet cut short by the end of the stream", {{{kStart, 0x03, 0x23}, {kData, 0x41, 0x42}}}, false, ""},
      {"is completed with zero bytes", {{{kStart, 0x03, 0x24}, {kData, 0x41, 0x42}}}, true, "s1[41420000]"},
      {"finish without a packet", {{{kField1, 0x94, 0x20}}}, true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(assemble(c.cdps, c.finish), c.blocks) << c.what;
}

TEST(DtvccPackets, FillsALongestPacketAcrossCdps) {
  RecordingSink sink;
  DtvccPacketAssembler assembler(&sink);
  // size code 0: 127 data bytes; one block of 31 bytes for service 3, then
  // null bytes.
  const uint8_t start[] = {kStart, 0x00, 0x7F};
  assembler.addTriplet(start);
  for (int i = 0; i < 63; ++i) {
    const uint8_t data[] = {kData, static_cast<uint8_t>(i < 16 ? 0x41 : 0), static_cast<uint8_t>(i < 15 ? 0x41 : 0)};
    EXPECT_TRUE(assembler.assembling());
    assembler.addTriplet(data);
  }
  EXPECT_FALSE(assembler.assembling());
  std::string block;
  for (int i = 0; i < 31; ++i) block += "41";
  EXPECT_EQ(sink.text, "s3[" + block + "]");
}

TEST(DtvccPackets, RefusesACdpWithoutCcData) {
  RecordingSink sink;
  DtvccPacketAssembler assembler(&sink);
  const uint8_t noSection[] = {0x96, 0x69, 10, 0x4F, 0x00, 0x00, 0x01, 0x74, 0x00, 0x01};
  EXPECT_FALSE(assembler.addCdp(noSection, sizeof noSection));
  EXPECT_FALSE(assembler.addCdp(nullptr, 10));
}

}  // namespace
