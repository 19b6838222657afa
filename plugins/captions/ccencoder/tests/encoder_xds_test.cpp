// Field 2 through the encoder: ratings given with property 50 replace or
// blank the rating packets passing without a container, a container's
// packets take field 2 on their schedule; libzvbi (which checks XDS
// checksums) reads the ratings from the pairs that leave, each byte with
// odd parity.
#include <gtest/gtest.h>

#include <bit>

#include "decoder_testing.h"
#include "encoder_testing.h"
#include "trv/property_ids.h"
#include "zvbi_captions.h"

namespace encodertest {
namespace {

using vorlan::enginecaptions::test::ZvbiCaptions;

std::vector<uint16_t> packet(uint8_t xdsClass, uint8_t type, const Bytes& data) {
  int sum = xdsClass + type + 0x0F;
  for (uint8_t b : data) sum += b;
  std::vector<uint16_t> out = {decodertest::pair(static_cast<uint16_t>(xdsClass << 8 | type))};
  for (size_t i = 0; i < data.size(); i += 2) {
    out.push_back(decodertest::pair(static_cast<uint16_t>(data[i] << 8 | (i + 1 < data.size() ? data[i + 1] : 0))));
  }
  out.push_back(decodertest::pair(static_cast<uint16_t>(0x0F00 | ((128 - sum % 128) % 128))));
  return out;
}

TRVStatus sendRating(TRVFilter* encoder, bool future, int32_t first, int32_t last, int32_t system, int32_t level,
                     int32_t flags) {
  TRVProperty record = trv::makeProperty(kPropCaptionEncoderSettings);
  record.write<uint8_t>(8, future ? 1 : 0);
  record.write<int32_t>(9, first);
  record.write<int32_t>(13, last);
  record.write<int32_t>(17, system);
  record.write<int32_t>(21, level);
  record.write<int32_t>(25, flags);
  return encoder->setProperty(&record);
}

class Container final : public trv::RefCounted<TRVXDSContainer> {
 public:
  struct Packet {
    int32_t xdsClass, type;
    Bytes data;
    int32_t start, end;
  };
  std::vector<Packet> packets;
  std::vector<int32_t> frames;
  const char* getName() override { return "xds container"; }
  int32_t getPacketCount() override { return static_cast<int32_t>(packets.size()); }
  int32_t getPacketClass(uint32_t i) override { return packets[i].xdsClass; }
  int32_t getPacketType(uint32_t i) override { return packets[i].type; }
  int32_t getPacketSize(uint32_t i) override { return static_cast<int32_t>(packets[i].data.size()); }
  const uint8_t* getPacketData(uint32_t i) override { return packets[i].data.data(); }
  int32_t getPacketStart(uint32_t i) override { return packets[i].start; }
  int32_t getPacketEnd(uint32_t i) override { return packets[i].end; }
  int32_t getXdsFrameCount() override { return static_cast<int32_t>(frames.size()); }
  int32_t getXdsFrame(uint32_t i) override { return frames[i]; }
  int32_t getPacketCountOf(int32_t, int32_t) override { return 0; }
  int32_t getPacketIndexOf(uint32_t, int32_t, int32_t) override { return -1; }
};

// The field-2 pairs through the encoder, one a frame at 29.97; what left.
// A pair of 0 stands for a frame without any data part (a padding packet).
std::vector<uint16_t> throughEncoder(TRVFilter* encoder, const std::vector<uint16_t>& field2) {
  auto* tap = new Tap();
  encoder->append(tap);
  MediaInfo info(30000, 1001, static_cast<int32_t>(field2.size()));
  sendFileInfo(encoder, &info);
  for (size_t f = 0; f < field2.size(); ++f) {
    const Bytes pairs = field2[f] == 0 ? Bytes{}
                                       : Bytes{0x80, 0x80, static_cast<uint8_t>(field2[f] >> 8), static_cast<uint8_t>(field2[f])};
    TRVSample* sample = frameSample(static_cast<int32_t>(f), 4, pairs);
    EXPECT_EQ(encoder->process(sample), kStatusOk);
    sample->release();
  }
  std::vector<uint16_t> out;
  for (const Bytes& anc : tap->anc) {
    const std::vector<Bytes> t = tripletsOf(cdpOf(anc));
    out.push_back(t.size() > 1 ? static_cast<uint16_t>(t[1][1] << 8 | t[1][2]) : 0);
  }
  encoder->release();
  tap->release();
  return out;
}

std::vector<ZvbiCaptions::Rating> peerRatings(const std::vector<uint16_t>& field2) {
  ZvbiCaptions zvbi;
  for (size_t f = 0; f < field2.size(); ++f) zvbi.frame(static_cast<int32_t>(f), 0x8080, field2[f]);
  return zvbi.ratings();
}

bool oddParity(uint16_t pair) {
  return std::popcount(static_cast<unsigned>(pair >> 8)) % 2 == 1 && std::popcount(static_cast<unsigned>(pair & 0xFF)) % 2 == 1;
}

void append(std::vector<uint16_t>& to, const std::vector<uint16_t>& pairs, int times = 1) {
  for (int i = 0; i < times; ++i) to.insert(to.end(), pairs.begin(), pairs.end());
}

TEST(CaptionEncoderXds, RatingsReplaceAndBlankThePassingPackets) {
  // TV-G now, TV-Y next, and a programme name, each sent twice.
  std::vector<uint16_t> in;
  append(in, packet(0x01, 0x05, {0x48, 0x43}), 2);
  append(in, packet(0x03, 0x05, {0x48, 0x41}), 2);
  append(in, packet(0x01, 0x03, {'N', 'E', 'W', 'S'}), 2);
  in.resize(in.size() + 10, 0x8080);
  ASSERT_FALSE(peerRatings(in).empty());

  TRVFilter* encoder = makeEncoder();
  ASSERT_EQ(sendRating(encoder, false, 0, 1000, 1, 5, 0x02), kStatusOk);  // TV-14, V
  ASSERT_EQ(sendRating(encoder, true, 0, 1000, -1, 0, 0), kStatusOk);     // no future rating
  const std::vector<uint16_t> out = throughEncoder(encoder, in);
  ASSERT_EQ(out.size(), in.size());
  for (uint16_t p : out) EXPECT_TRUE(oddParity(p)) << std::hex << p;
  const std::vector<ZvbiCaptions::Rating> ratings = peerRatings(out);
  ASSERT_FALSE(ratings.empty());
  for (const ZvbiCaptions::Rating& r : ratings) {
    EXPECT_FALSE(r.future);
    EXPECT_EQ(r.authority, 2);  // U.S. TV
    EXPECT_EQ(r.id, 5);
    EXPECT_EQ(r.dlsv, 1);
  }
  // The future packets blanked, the name passed as it came.
  for (size_t f = 6; f < 12; ++f) EXPECT_EQ(out[f], 0x8080) << f;
  for (size_t f = 12; f < 20; ++f) EXPECT_EQ(out[f], in[f]) << f;
}

// Without ratings and a container the packets pass as they came; a byte
// without its parity bit leaves with it.
TEST(CaptionEncoderXds, WithoutRatingsThePassingPacketsKeepTheirBytes) {
  std::vector<uint16_t> in;
  append(in, packet(0x01, 0x05, {0x48, 0x43}), 2);
  append(in, packet(0x01, 0x03, {'N', 'E', 'W', 'S'}));
  in.resize(in.size() + 4, 0x8080);
  std::vector<uint16_t> expected = in;
  in.push_back(0x0303);
  expected.push_back(0x8383);
  EXPECT_EQ(throughEncoder(makeEncoder(), in), expected);
}

// Frames without data between and inside the passing packets leave with
// what frames of null pairs would: the rules see the same field 2.
TEST(CaptionEncoderXds, PaddingFramesPassAsNullPairsDo) {
  std::vector<uint16_t> in;
  append(in, packet(0x01, 0x05, {0x48, 0x43}), 2);
  in.insert(in.end(), 3, 0x8080);
  append(in, packet(0x01, 0x03, {'N', 'E', 'W', 'S'}));
  in.insert(in.begin() + 2, 0x8080);  // inside the first packet
  in.insert(in.end(), 3, 0x8080);
  std::vector<uint16_t> gaps = in;
  for (uint16_t& p : gaps)
    if (p == 0x8080) p = 0;
  for (bool rated : {false, true}) {
    SCOPED_TRACE(rated ? "with a rating" : "nothing to write");
    std::vector<uint16_t> out[2];
    for (int gapped = 0; gapped < 2; ++gapped) {
      TRVFilter* encoder = makeEncoder();
      if (rated) ASSERT_EQ(sendRating(encoder, false, 0, 1000, 1, 5, 0x02), kStatusOk);
      out[gapped] = throughEncoder(encoder, gapped ? gaps : in);
    }
    EXPECT_EQ(out[1], out[0]);
  }
}

TEST(CaptionEncoderXds, AContainerTakesFieldTwoOnItsSchedule) {
  auto* container = new Container();
  container->packets.push_back({0x01, 0x05, {0x48, 0x44}, 0, 200});  // TV-PG
  for (int32_t f = 10; f < 150; ++f) container->frames.push_back(f);
  std::vector<uint16_t> in(200, 0x8080);
  in[5] = decodertest::pair(0x4142);     // outside the segment frames: passes
  in[160] = decodertest::pair(0x4344);
  in[20] = decodertest::pair(0x4546);    // a segment frame: the schedule's
  TRVFilter* encoder = makeEncoder();
  TRVProperty record = trv::makeProperty(kPropCaptionEncoderSource);
  record.write<void*>(4, static_cast<TRVXDSContainer*>(container));
  encoder->setProperty(&record);
  container->release();  // the encoder holds its own reference
  const std::vector<uint16_t> out = throughEncoder(encoder, in);
  ASSERT_EQ(out.size(), in.size());
  for (uint16_t p : out) EXPECT_TRUE(oddParity(p)) << std::hex << p;
  EXPECT_EQ(out[5], in[5]);
  EXPECT_EQ(out[160], in[160]);
  EXPECT_NE(out[20], in[20]);
  for (int32_t f = 0; f < 10; ++f) EXPECT_EQ(out[f], f == 5 ? in[5] : 0x8080) << f;
  const std::vector<ZvbiCaptions::Rating> ratings = peerRatings(out);
  ASSERT_FALSE(ratings.empty());
  EXPECT_EQ(ratings.back().authority, 2);
  EXPECT_EQ(ratings.back().id, 4);
  EXPECT_FALSE(ratings.back().future);
}

TEST(CaptionEncoderXds, RatingRecordsOutOfRangeAreIgnored) {
  std::vector<uint16_t> in;
  append(in, packet(0x01, 0x05, {0x48, 0x43}), 2);
  TRVFilter* encoder = makeEncoder();
  sendRating(encoder, false, 0, 100, 6, 0, 0);      // no such system
  sendRating(encoder, false, 50, 10, 1, 5, 0);      // ends before it starts
  sendRating(encoder, false, 0, 100, 1, 9, 0);      // no such level
  sendRating(encoder, false, 0, 100, 1, 5, 0x40);   // no such flag
  const std::vector<uint16_t> out = throughEncoder(encoder, in);
  EXPECT_EQ(out, in);
}

TEST(CaptionEncoderXds, NoFieldTwoAtFiftyFramesAndAbove) {
  TRVFilter* encoder = makeEncoder();
  sendRating(encoder, false, 0, 100, 1, 5, 0);
  auto* tap = new Tap();
  encoder->append(tap);
  MediaInfo info(50, 1, 10);
  sendFileInfo(encoder, &info);
  TRVSample* sample = frameSample(0, 6, {0x80, 0x80});
  EXPECT_EQ(encoder->process(sample), kStatusOk);
  sample->release();
  const std::vector<Bytes> t = tripletsOf(cdpOf(tap->anc.at(0)));
  ASSERT_EQ(t.size(), 12u);
  for (const Bytes& triplet : t) EXPECT_NE(triplet[0] & 3, 1);
  encoder->release();
  tap->release();
}

}  // namespace
}  // namespace encodertest
