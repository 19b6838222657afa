#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "trv/glue/captions.h"
#include "trv/glue/cdp_sample_pool.h"
#include "trv/glue/sample.h"

namespace {

struct AncCase {
  std::vector<uint8_t> buffer;
  int32_t found, offset, size, line;
};

TEST(CaptionAncPacket, FindsTheFirstCaptionPacket) {
  const AncCase cases[] = {
      {{0x61, 0x01, 0x00, 0x09, 2, 0xAA, 0xBB}, 1, 5, 2, 9},
      {{0x41, 0x05, 0x00, 0x07, 3, 1, 2, 3, 0x61, 0x02, 0x00, 0x0A, 1, 0xCC}, 1, 13, 1, 10},
      {{0x61, 0x03, 0x00, 0x09, 0, 0x80, 0x07, 0x00, 0x0B, 1, 0xEE}, 1, 10, 1, 11},
      {{0x61, 0x01, 0x00, 0x09, 0}, 0, -1, -1, -1},
      {{0x41, 0x05, 0x00, 0x07, 1, 0, 0x61, 0x01, 0x00, 0x09, 1}, 0, -1, -1, 7},
      {{0x61, 0x01, 0x00, 0x09, 200, 1, 2, 3}, 1, 5, 3, 9},  // clamped to the buffer
  };
  for (const AncCase& c : cases) {
    int32_t offset = -1, size = -1, line = -1;
    EXPECT_EQ(trv::findCaptionAncPacket(c.buffer.data(), static_cast<int32_t>(c.buffer.size()),
                                        &offset, &size, &line),
              c.found);
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(line, c.line);
  }
  EXPECT_EQ(trv::findCaptionAncPacket(nullptr, 10, nullptr, nullptr, nullptr), 0);
}

struct CcDataCase {
  std::vector<uint8_t> cdp;
  bool found;
  int32_t offset, count;
};

TEST(CdpCcData, WalksToTheTripletsWithinTheBuffer) {
  const CcDataCase cases[] = {
      // Plain: header, 0x72, two triplets, footer.
      {{0x96, 0x69, 17, 0x4F, 0x43, 0, 1, 0x72, 0xE2, 0xFC, 0x94, 0x20, 0xFD, 0x80, 0x80, 0x74, 0, 1, 0}, true, 9, 2},
      // A time-code section is stepped over.
      {{0x96, 0x69, 0, 0x4F, 0xC3, 0, 1, 0x71, 1, 2, 3, 4, 0x72, 0xE1, 0xFC, 0x80, 0x80}, true, 14, 1},
      // Time-code flag without the section: the cc_data section stands at 7.
      {{0x96, 0x69, 0, 0x4F, 0xC3, 0, 1, 0x72, 0xE1, 0xFC, 0x80, 0x80}, true, 9, 1},
      // cc_count 31 clamped to the one whole triplet in the buffer.
      {{0x96, 0x69, 0, 0x4F, 0x43, 0, 1, 0x72, 0xFF, 0xFC, 0x80, 0x80, 0xFA, 0x00}, true, 9, 1},
      {{0x96, 0x69, 0, 0x4F, 0x43, 0, 1, 0x72, 0xE5}, true, 9, 0},
      // No cc_data flag, another section, or too short.
      {{0x96, 0x69, 0, 0x4F, 0x03, 0, 1, 0x72, 0xE1, 0xFC, 0x80, 0x80}, false, -1, -1},
      {{0x96, 0x69, 0, 0x4F, 0x43, 0, 1, 0x73, 0xE1, 0xFC, 0x80, 0x80}, false, -1, -1},
      {{0x96, 0x69, 0, 0x4F, 0xC3, 0, 1, 0x71, 1, 2, 3, 4}, false, -1, -1},
      {{0x96, 0x69, 0, 0x4F, 0x43, 0, 1, 0x72}, false, -1, -1},
      {{0x96, 0x69, 0, 0x4F, 0x43}, false, -1, -1},
  };
  for (const CcDataCase& c : cases) {
    int32_t offset = -1, count = -1;
    EXPECT_EQ(trv::findCdpCcData(c.cdp.data(), static_cast<int32_t>(c.cdp.size()), &offset, &count), c.found);
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(count, c.count);
  }
  EXPECT_FALSE(trv::findCdpCcData(nullptr, 20, nullptr, nullptr));
}

TEST(CaptionHelpers, CodesAndColours) {
  const std::pair<float, int> rates[] = {{23.976f, 1}, {24, 2}, {25, 3}, {29.97f, 4}, {30, 5},
                                         {48, 5},      {50, 6}, {59.94f, 7}, {60, 8}, {120, 8}};
  for (auto [fps, code] : rates) EXPECT_EQ(trv::cdpFrameRateCode(fps), code) << fps;
  EXPECT_EQ(trv::dtvccPacketDataSize(0), 127);
  EXPECT_EQ(trv::dtvccPacketDataSize(1), 1);
  EXPECT_EQ(trv::dtvccPacketDataSize(63), 125);
  const uint8_t triplet[] = {0xFD, 0x80, 0x80};
  EXPECT_EQ(trv::ccValid(triplet), 1);
  EXPECT_EQ(trv::ccType(triplet), 1);
  EXPECT_EQ(trv::cea708ColorToRGB(0x30), 0xFF0000);
  EXPECT_EQ(trv::cea708ColorToRGB(0x2A), 0xAAAAAA);
  EXPECT_EQ(trv::argbToCea708Color(0x80FF8000u), 0x38);
  EXPECT_EQ(trv::colorToHexText(255), L"#0000ff");
  EXPECT_EQ(trv::colorToHexText(19088743), L"#1234567");
}

TEST(Cea608Tables, EntriesAndAbsentKeys) {
  EXPECT_EQ(trv::cea608ToUnicodeTableSize(), 90u);
  EXPECT_EQ(trv::unicodeToCea608TableSize(), 89u);
  const std::pair<uint8_t, char16_t> codes[] = {
      {0x41, u'A'},    {0x2A, 0x00E1}, {0x89, 0x0020}, {0x99, 0x0027}, {0xD0, 0x00D0},
      {0x7F, 0x2588},  {0x87, 0x266A}, {0xBF, 0x223C}, {0xCF, 0x251B}, {0x98, 0x002A}};
  for (auto [code, character] : codes) EXPECT_EQ(trv::cea608CodeToUnicode(code), character);
  uint8_t code = 0;
  EXPECT_TRUE(trv::unicodeToCea608(0x2019, &code));
  EXPECT_EQ(code, 0x99);
  EXPECT_FALSE(trv::unicodeToCea608(0x0027, nullptr));
  EXPECT_FALSE(trv::unicodeToCea608(0x0020, nullptr));
  // The em dash of the extended set (0x12 0x2A) both ways.
  EXPECT_EQ(trv::cea608CodeToUnicode(0x9A), char16_t{0x2014});
  EXPECT_TRUE(trv::unicodeToCea608(0x2014, &code));
  EXPECT_EQ(code, 0x9A);

  uint32_t rgb = 0;
  EXPECT_TRUE(trv::cea608Colour(4, &rgb));
  EXPECT_EQ(rgb, 0xFF0000u);
  EXPECT_FALSE(trv::cea608Colour(8, &rgb));
  const int32_t low[] = {10, 0, 2, 11, 13, 4, 6, 8};
  const int32_t high[] = {-1, 1, 3, 12, 14, 5, 7, 9};
  for (uint8_t b = 0x10; b <= 0x17; ++b) {
    int32_t row = -1;
    EXPECT_TRUE(trv::cea608PacRow(b, false, &row));
    EXPECT_EQ(row, low[b - 0x10]);
    row = -1;
    EXPECT_EQ(trv::cea608PacRow(b, true, &row), high[b - 0x10] >= 0);
    EXPECT_EQ(row, high[b - 0x10]);
  }
  EXPECT_FALSE(trv::cea608PacRow(0x18, false, nullptr));
  uint8_t single = 0;
  EXPECT_TRUE(trv::cea708G2SingleByte(0x31, &single));
  EXPECT_EQ(single, 0x27);
  EXPECT_TRUE(trv::cea708G2SingleByte(0x3F, &single));
  EXPECT_EQ(single, 0x9F);
  EXPECT_FALSE(trv::cea708G2SingleByte(0x30, &single));
}

TEST(Cea608Tables, BasicCharactersAndFallbacks) {
  struct Case {
    char16_t c;
    bool basic, representable;
    char16_t fallback;
  };
  const Case cases[] = {
      {u'a', true, true, 0},      {0x00E9, true, true, 0},    {u'*', false, true, u'?'},
      {0x00AE, false, true, 0},   {0x2019, false, true, u'?'}, {u'~', false, true, 0},
      {0x4E00, false, false, 0},  {u' ', true, true, 0},      {u'\'', true, true, 0},
      {0x00C1, false, true, u'?'}, {0x2588, true, true, 0},   {u'{', false, true, u'?'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trv::isCea608BasicChar(c.c), c.basic) << int(c.c);
    EXPECT_EQ(trv::findCea608Code(c.c), c.representable) << int(c.c);
    EXPECT_EQ(trv::cea608FallbackChar(c.c), c.fallback) << int(c.c);
  }
}

struct CdpCase {
  int32_t code;
  int32_t cdpLength;
  uint8_t ccCountByte;
  int32_t cea608, cea708;
};

void checkCdp(TRVDataSample* sample, const CdpCase& c, uint16_t sequence, const uint8_t* pairs) {
  ASSERT_EQ(sample->getBufferCount(), 1);
  ASSERT_EQ(sample->getSize(0), c.cdpLength + 5);
  EXPECT_EQ(sample->getStride(0), 1);
  const auto* b = static_cast<const uint8_t*>(sample->getBuffer(0));
  const std::vector<uint8_t> header = {0x61, 0x01, 0x00, 0x09, static_cast<uint8_t>(c.cdpLength)};
  EXPECT_EQ(std::vector<uint8_t>(b, b + 5), header);
  const uint8_t* cdp = b + 5;
  EXPECT_EQ(cdp[0], 0x96);
  EXPECT_EQ(cdp[1], 0x69);
  EXPECT_EQ(cdp[2], c.cdpLength);
  EXPECT_EQ(cdp[3], (c.code << 4) | 0x0F);
  EXPECT_EQ(cdp[4], 0x43);
  EXPECT_EQ((cdp[5] << 8) | cdp[6], sequence);
  EXPECT_EQ(cdp[7], 0x72);
  EXPECT_EQ(cdp[8], c.ccCountByte);
  const uint8_t* t = cdp + 9;
  for (int i = 0; i < c.cea608; ++i, t += 3) {
    EXPECT_EQ(t[0], i == 0 ? 0xFC : 0xFD);
    EXPECT_EQ(t[1], pairs ? pairs[2 * i] : 0x80);
    EXPECT_EQ(t[2], pairs ? pairs[2 * i + 1] : 0x80);
  }
  for (int i = 0; i < c.cea708; ++i, t += 3) {
    EXPECT_EQ(std::vector<uint8_t>(t, t + 3), (std::vector<uint8_t>{0xFA, 0, 0}));
  }
  EXPECT_EQ(t[0], 0x74);
  EXPECT_EQ((t[1] << 8) | t[2], sequence);
  EXPECT_EQ(std::accumulate(cdp, cdp + c.cdpLength, 0) % 256, 0);
}

const CdpCase kCdpCases[] = {
    {1, 88, 0xF9, 2, 23}, {2, 88, 0xF9, 2, 23}, {3, 85, 0xF8, 2, 22}, {4, 73, 0xF4, 2, 18},
    {5, 73, 0xF4, 2, 18}, {6, 49, 0xEC, 1, 11}, {7, 43, 0xEA, 1, 9},  {8, 43, 0xEA, 1, 9},
};

TEST(CaptionCdp, PaddingPacketsPerFrameRateCode) {
  for (const CdpCase& c : kCdpCases) {
    TRVDataSample* sample = nullptr;
    ASSERT_EQ(trv::createPaddingCDPSample(&sample, nullptr, c.code, 0x1234), kStatusOk);
    checkCdp(sample, c, 0x1234, nullptr);
    sample->release();
  }
  EXPECT_EQ(trv::createPaddingCDPSample(nullptr, nullptr, 4, 0), kStatusWrongPointer);
}

TEST(CaptionCdp, CaptionPacketsCarryTheirPairs) {
  const uint8_t pairs[] = {0x94, 0x2C, 0x15, 0x20};
  for (const CdpCase& c : kCdpCases) {
    TRVDataSample* sample = nullptr;
    ASSERT_EQ(trv::createCaptionCDPSample(&sample, nullptr, pairs, c.code, 7), kStatusOk);
    checkCdp(sample, c, 7, pairs);
    sample->release();
  }
  TRVDataSample* sample = nullptr;
  EXPECT_EQ(trv::createCaptionCDPSample(&sample, nullptr, nullptr, 4, 0), kStatusWrongPointer);
}

// The pool's packets are the builders' bytes, for every code, padding or
// pairs, and whichever sequence number the reused sample carried before.
TEST(CdpSamplePool, PacketsEqualTheBuilders) {
  const uint8_t pairs[] = {0x94, 0x2C, 0x15, 0x20};
  trv::CdpSamplePool pool;
  for (const CdpCase& c : kCdpCases) {
    for (const uint8_t* p : {static_cast<const uint8_t*>(nullptr), pairs}) {
      for (uint16_t sequence : {0, 7, 0xFFFF, 0x1234}) {
        TRVSample* sample = nullptr;
        ASSERT_EQ(pool.captionSample(&sample, c.code, sequence, p, {1000, 3, 5}), kStatusOk);
        checkCdp(sample->getData(), c, sequence, p);
        EXPECT_EQ(sample->getFrameNumber(), 3);
        EXPECT_EQ(sample->getTimecode(), 5);
        EXPECT_EQ(sample->getRateDenominator(), 1000);
        sample->release();
      }
    }
  }
}

TEST(CdpSamplePool, ReusesOnlySamplesNobodyHolds) {
  trv::CdpSamplePool pool;
  TRVSample* first = nullptr;
  ASSERT_EQ(pool.captionSample(&first, 4, 1, nullptr, {1000, 0, 0}), kStatusOk);
  TRVSample* second = nullptr;
  ASSERT_EQ(pool.captionSample(&second, 4, 2, nullptr, {1000, 1, 1}), kStatusOk);
  EXPECT_NE(first, second);
  TRVDataSample* kept = second->getData();
  kept->addRef();
  const std::vector<uint8_t> keptBytes(static_cast<uint8_t*>(kept->getBuffer(0)),
                                       static_cast<uint8_t*>(kept->getBuffer(0)) + kept->getSize(0));
  first->release();
  second->release();
  // Both samples are back; the data part of the second is still held, so
  // the sample gets a new one and the held bytes stay as they were.
  TRVSample* third = nullptr;
  TRVSample* fourth = nullptr;
  ASSERT_EQ(pool.captionSample(&third, 7, 3, nullptr, {1000, 2, 2}), kStatusOk);
  ASSERT_EQ(pool.captionSample(&fourth, 7, 4, nullptr, {1000, 3, 3}), kStatusOk);
  EXPECT_TRUE((third == first && fourth == second) || (third == second && fourth == first));
  EXPECT_NE(third->getData(), kept);
  EXPECT_NE(fourth->getData(), kept);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(kept->getBuffer(0)),
                                 static_cast<uint8_t*>(kept->getBuffer(0)) + kept->getSize(0)),
            keptBytes);
  kept->setMetadata(0, "x", 1);
  kept->release();
  third->release();
  fourth->release();
}

TEST(CdpSamplePool, PacketSamplesHoldEveryByteAndTheStamp) {
  trv::CdpSamplePool pool;
  std::vector<uint8_t> source(trv::kMaxCaptionPacketSize + 16);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + 1);
  // Around whole pieces of 16, from the shortest to the longest packet,
  // each from an offset off the pieces of the source.
  for (int32_t size : {1, 15, 16, 17, 31, 32, 33, 78, 96, trv::kMaxCaptionPacketSize}) {
    SCOPED_TRACE(size);
    const uint8_t* packet = source.data() + 3;
    TRVSample* sample = nullptr;
    ASSERT_EQ(pool.packetSample(&sample, packet, size, {1001, size, size + 5}), kStatusOk);
    TRVDataSample* data = sample->getData();
    ASSERT_EQ(data->getSize(0), size);
    const auto* held = static_cast<const uint8_t*>(data->getBuffer(0));
    EXPECT_EQ(std::vector<uint8_t>(held, held + size), std::vector<uint8_t>(packet, packet + size));
    EXPECT_EQ(sample->getRateDenominator(), 1001);
    EXPECT_EQ(sample->getFrameNumber(), size);
    EXPECT_EQ(sample->getTimecode(), size + 5);
    sample->release();
  }
}

// The bytes of a sample's data part.
std::vector<uint8_t> dataBytes(TRVSample* sample) {
  TRVDataSample* data = sample->getData();
  const auto* bytes = static_cast<const uint8_t*>(data->getBuffer(0));
  return {bytes, bytes + data->getSize(0)};
}

// A caller that keeps its sample from frame to frame gets the same one back
// while nobody else holds it, stamped and filled as a fresh one would be,
// with its counts as they were; one held elsewhere is left to its holder.
TEST(CdpSamplePool, RenewsASampleOnlyItsCallerHolds) {
  trv::CdpSamplePool pool, fresh;
  TRVSample* held = nullptr;
  ASSERT_EQ(pool.renewCaptionSample(&held, 4, 1, nullptr, {1000, 0, 0}), kStatusOk);
  TRVSample* const first = held;
  const uint8_t pairs[] = {0x94, 0x2C, 0x80, 0x80};
  uint8_t* packet = nullptr;
  ASSERT_EQ(pool.renewCaptionSample(&held, 4, 2, pairs, {1001, 1, 7, 3}, &packet), kStatusOk);
  EXPECT_EQ(held, first);
  EXPECT_EQ(packet, held->getData()->getBuffer(0));
  EXPECT_EQ(held->getFrameNumber(), 1);
  EXPECT_EQ(held->getTimecode(), 7);
  EXPECT_EQ(held->getRateDenominator(), 1001);
  EXPECT_EQ(held->getType(), 3);
  TRVSample* same = nullptr;
  ASSERT_EQ(fresh.captionSample(&same, 4, 2, pairs, {1001, 1, 7}), kStatusOk);
  EXPECT_EQ(dataBytes(held), dataBytes(same));
  same->release();
  held->addRef();
  EXPECT_EQ(held->release(), 2);  // the pool's and the caller's

  // Held elsewhere too: the other holder keeps its frame as it was.
  TRVSample* other = held;
  other->addRef();
  const std::vector<uint8_t> otherBytes = dataBytes(other);
  ASSERT_EQ(pool.renewCaptionSample(&held, 4, 3, nullptr, {1000, 2, 8}), kStatusOk);
  EXPECT_NE(held, other);
  EXPECT_EQ(held->getFrameNumber(), 2);
  EXPECT_EQ(other->getFrameNumber(), 1);
  EXPECT_EQ(dataBytes(other), otherBytes);
  EXPECT_EQ(other->release(), 1);  // back to the pool

  // Empty frames and packets renew alike; a bad size lets go of the sample.
  ASSERT_EQ(pool.renewPacketSample(&held, nullptr, 0, {1000, 3, 9}), kStatusOk);
  TRVSample* const empty = held;
  EXPECT_EQ(held->getData(), nullptr);
  const std::vector<uint8_t> bytes(6, 0x5A);
  ASSERT_EQ(pool.renewPacketSample(&held, bytes.data(), 6, {1000, 4, 10}), kStatusOk);
  EXPECT_EQ(held, empty);
  EXPECT_EQ(dataBytes(held), bytes);
  // An empty frame is not stamped over a sample held elsewhere either.
  TRVSample* keeper = held;
  keeper->addRef();
  ASSERT_EQ(pool.renewPacketSample(&held, nullptr, 0, {1000, 5, 12}), kStatusOk);
  EXPECT_NE(held, keeper);
  EXPECT_EQ(held->getFrameNumber(), 5);
  EXPECT_EQ(held->getData(), nullptr);
  EXPECT_EQ(keeper->getFrameNumber(), 4);
  EXPECT_EQ(dataBytes(keeper), bytes);
  EXPECT_EQ(keeper->release(), 1);
  EXPECT_EQ(pool.renewPacketSample(&held, bytes.data(), trv::kMaxCaptionPacketSize + 1, {1000, 5, 11}),
            kStatusWrongData);
  EXPECT_EQ(held, nullptr);
  EXPECT_EQ(pool.renewPacketSample(nullptr, nullptr, 0, {1000, 5, 11}), kStatusWrongPointer);
}

// A padding sample over a frame without a data part answers for the
// frame's parts and stamp, but for a type set on it; handed on and kept by
// a holder, it keeps the frame (a reference) until it is renewed, and a
// renewal for the next frame leaves it to that holder.
TEST(CdpSamplePool, PaddingOverAFrameAnswersForIt) {
  trv::CdpSamplePool pool, fresh;
  TRVDataSample* video = nullptr;
  const uint32_t sizes[] = {16}, strides[] = {16};
  ASSERT_EQ(trv::createDataSample(&video, nullptr, sizes, strides, 1, nullptr, nullptr), kStatusOk);
  TRVSample* frame = nullptr;
  ASSERT_EQ(trv::createSample(&frame, video, nullptr, nullptr, nullptr, 5, 7, 1001, 42, 99), kStatusOk);
  auto references = [](TRVBase* object) {
    object->addRef();
    return object->release();
  };
  TRVSample* held = nullptr;
  uint8_t* packet = nullptr;
  ASSERT_EQ(pool.renewPaddingOver(&held, frame, 4, 42, &packet), kStatusOk);
  EXPECT_EQ(packet, held->getData()->getBuffer(0));
  TRVSample* same = nullptr;
  ASSERT_EQ(fresh.captionSample(&same, 4, 42, nullptr, {1001, 42, 99}), kStatusOk);
  EXPECT_EQ(dataBytes(held), dataBytes(same));
  same->release();
  const struct {
    const char* what;
    int64_t got, expected;
  } answers[] = {
      {"video", held->getVideo() == video, 1},  {"audio", held->getAudio() == nullptr, 1},
      {"extra", held->getExtra() == nullptr, 1}, {"type", held->getType(), 5},
      {"value", held->getValue(), 7},            {"rate denominator", held->getRateDenominator(), 1001},
      {"frame", held->getFrameNumber(), 42},      {"time code", held->getTimecode(), 99},
  };
  for (const auto& a : answers) EXPECT_EQ(a.got, a.expected) << a.what;
  held->setType(3);
  EXPECT_EQ(held->getType(), 3);
  EXPECT_EQ(frame->getType(), 5);

  // Nobody kept it: the frame is not held.
  pool.keepSource();
  EXPECT_EQ(references(frame), 1);
  // A holder keeps it: so does the sample, its frame.
  ASSERT_EQ(pool.renewPaddingOver(&held, frame, 4, 42), kStatusOk);
  TRVSample* kept = held;
  kept->addRef();
  pool.keepSource();
  EXPECT_EQ(references(frame), 2);
  frame->release();
  EXPECT_EQ(kept->getFrameNumber(), 42);
  EXPECT_EQ(kept->getVideo(), video);
  TRVSample* next = nullptr;
  ASSERT_EQ(trv::createSample(&next, nullptr, nullptr, nullptr, nullptr, 0, 0, 1000, 43, 100), kStatusOk);
  ASSERT_EQ(pool.renewPaddingOver(&held, next, 4, 43), kStatusOk);
  EXPECT_NE(held, kept);
  EXPECT_EQ(held->getFrameNumber(), 43);
  EXPECT_EQ(held->getVideo(), nullptr);
  EXPECT_EQ(kept->getFrameNumber(), 42);
  pool.keepSource();
  kept->release();
  held->release();
  next->release();
  video->release();
}

TEST(CdpSamplePool, PacketSamplesAreBounded) {
  trv::CdpSamplePool pool;
  std::vector<uint8_t> packet(trv::kMaxCaptionPacketSize, 0x5A);
  TRVSample* sample = nullptr;
  ASSERT_EQ(pool.packetSample(&sample, packet.data(), static_cast<int32_t>(packet.size()), {1000, 0, 0}), kStatusOk);
  EXPECT_EQ(sample->getData()->getSize(0), trv::kMaxCaptionPacketSize);
  sample->getData()->setMetadata(3, "ab", 2);
  sample->release();
  ASSERT_EQ(pool.packetSample(&sample, nullptr, 0, {1000, 1, 1}), kStatusOk);
  EXPECT_EQ(sample->getData(), nullptr);
  sample->release();
  // A reused data part forgets what its last holder set.
  ASSERT_EQ(pool.packetSample(&sample, packet.data(), 4, {1000, 2, 2}), kStatusOk);
  EXPECT_EQ(sample->getData()->getMetadata(3), nullptr);
  EXPECT_EQ(sample->getData()->getSize(0), 4);
  TRVDataSample* copy = nullptr;
  ASSERT_EQ(sample->getData()->clone(&copy), kStatusOk);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(copy->getBuffer(0)), static_cast<uint8_t*>(copy->getBuffer(0)) + 4),
            std::vector<uint8_t>(4, 0x5A));
  copy->release();
  sample->release();
  EXPECT_EQ(pool.packetSample(&sample, packet.data(), trv::kMaxCaptionPacketSize + 1, {1000, 0, 0}), kStatusWrongData);
  EXPECT_EQ(sample, nullptr);
  EXPECT_EQ(pool.packetSample(nullptr, packet.data(), 4, {1000, 0, 0}), kStatusWrongPointer);
}

}  // namespace
