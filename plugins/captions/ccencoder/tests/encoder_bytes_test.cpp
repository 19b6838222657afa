// The bytes the encoder writes: CEA-708 commands through the shared writer,
// content-advisory payloads, and the triplets of a rewritten packet.
#include <gtest/gtest.h>

#include "cc_encoder.h"
#include "encoder_testing.h"
#include "trv/property_ids.h"
#include "vorlan/captions/cea708_commands.h"
#include "vorlan/enginecaptions/cdp_rewriter.h"
#include "xds_rewrite.h"

namespace encodertest {
namespace {

namespace c708 = vorlan::captions::cea708;

TEST(CaptionEncoderBytes, CommandsAsCea708CodesThem) {
  uint8_t b[c708::kMaxCommandSize];
  auto take = [&](int32_t n) { return Bytes(b, b + n); };
  // Window 2, visible, bottom-left anchor at row 14 (5 units a row, 2 for
  // the bottom), column 0, 3 rows, 32 columns, window style 2, pen style 1.
  const c708::WindowDefinition define{2, 0, 1, 1, 1, 0, 74, 0, 6, 3, 32, 2, 1};
  EXPECT_EQ(take(c708::writeDefineWindow(define, b)), (Bytes{0x9A, 0x38, 0x4A, 0x00, 0x62, 0x1F, 0x11}));
  EXPECT_EQ(take(c708::writeWindowsCommand(c708::WindowsCommand::Delete, 0xFF, b)), (Bytes{0x8C, 0xFF}));
  EXPECT_EQ(take(c708::writeWindowsCommand(c708::WindowsCommand::Display, 0x09, b)), (Bytes{0x89, 0x09}));
  // White 0xFFAAAAAA solid on black 0xFF000000 transparent.
  EXPECT_EQ(take(c708::writePenColor(0x2A, 0, 0x00, 3, 0, b)), (Bytes{0x91, 0x2A, 0xC0, 0x00}));
  EXPECT_EQ(take(c708::writePenAttributes({1, 1, 0, 0, 0, 1, 1}, b)), (Bytes{0x90, 0x05, 0xC0}));
  EXPECT_EQ(take(c708::writeCharacter(u'A', b)), (Bytes{0x41}));
  EXPECT_EQ(take(c708::writeCharacter(u'\u00E9', b)), (Bytes{0xE9}));
  EXPECT_EQ(take(c708::writeCharacter(u'\u266A', b)), (Bytes{0x7F}));
  // The trade mark is a G2 character (EXT1 0x39); other characters go as
  // P16, high byte first.
  EXPECT_EQ(take(c708::writeCharacter(u'\u2122', b)), (Bytes{0x10, 0x39}));
  EXPECT_EQ(take(c708::writeCharacter(u'\u2190', b)), (Bytes{0x18, 0x21, 0x90}));
}

TEST(CaptionEncoderBytes, RatingPayloads) {
  struct Case {
    int32_t system, level, flags;
    Bytes payload;
  };
  const Case cases[] = {
      {1, 4, 0x02 | 0x10, {0x68, 0x64}},  // TV-PG with V and D
      {0, 3, 0, {0x43, 0x40}},            // MPA PG-13
      {1, 2, 0x01, {0x48, 0x62}},         // TV-Y7 with FV
      {1, 6, 0x0E | 0x10, {0x48, 0x7E}},  // TV-MA, V S L (D only for levels 4 and 5)
      {2, 5, 0, {0x58, 0x45}},            // Canadian English 14+
      {3, 3, 0, {0x78, 0x43}},            // Canadian French 13+
      {4, 0, 0, {0x58, 0x48}},
      {5, 0, 0, {0x78, 0x48}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vorlan::ccencoder::ratingPayload(c.system, c.level, c.flags), c.payload) << c.system << " " << c.level;
  }
}

TEST(CaptionEncoderBytes, DtvccTripletsCarryEachServiceBlock) {
  using vorlan::enginecaptions::DtvccTripletWriter;
  using vorlan::enginecaptions::ServiceBytes;
  struct Case {
    ServiceBytes services;
    std::vector<Bytes> triplets;  // then the empty triplet
  };
  const Case cases[] = {
      {{}, {}},
      // A block header and three bytes, one byte of filler: size code 3.
      {{{1, {0xB0, 0xB1, 0xB2}}}, {{0xFF, 0x03, 0x23}, {0xFE, 0xB0, 0xB1}, {0xFE, 0xB2, 0x00}}},
      {{{1, {0x0D}}}, {{0xFF, 0x02, 0x21}, {0xFE, 0x0D, 0x00}}},
      // Services 7 and up: the extended header of two bytes.
      {{{8, {0x0D}}}, {{0xFF, 0x02, 0xE1}, {0xFE, 0x08, 0x0D}}},
      {{{1, {0x0D}}, {7, {0x0D}}},
       {{0xFF, 0x02, 0x21}, {0xFE, 0x0D, 0x00}, {0xFF, 0x02, 0xE1}, {0xFE, 0x07, 0x0D}}},
  };
  for (const Case& c : cases) {
    DtvccTripletWriter writer(&c.services);
    EXPECT_EQ(writer.triplets(), static_cast<int32_t>(c.triplets.size()));
    for (size_t i = 0; i < c.triplets.size() + 2; ++i) {
      uint8_t t[3];
      writer.next(t);
      EXPECT_EQ(Bytes(t, t + 3), i < c.triplets.size() ? c.triplets[i] : (Bytes{0xFA, 0x00, 0x00})) << i;
    }
  }
}

// A CDP at 29.97 with a time-code section, one field-1 pair and padding.
Bytes timeCodePacket(uint8_t b1, uint8_t b2) {
  Bytes cdp = {0x96, 0x69, 0, 0x4F, 0xC3, 0x00, 0x07, 0x71, 0xC1, 0x02, 0x03, 0x04, 0x72, 0xE4,
               0xFC, b1, b2, 0xFD, 0x80, 0x80, 0xFA, 0x00, 0x00, 0xFA, 0x00, 0x00, 0x74, 0x00, 0x07, 0x00};
  cdp[2] = static_cast<uint8_t>(cdp.size());
  return cdp;
}

TEST(CaptionEncoderBytes, RewriteKeepsTheTimeCodeAndErasesCc1Once) {
  auto* source = new BlockSource({new TestBlock(0, 0, 10, {L"CC1"})});
  struct Case {
    const char* name;
    uint8_t b1, b2;
    bool field1Source;
    uint8_t firstOut1, firstOut2;
  };
  const Case cases[] = {{"an empty first pair gets the erase", 0x80, 0x80, true, 0x94, 0x2C},
                        {"a first pair with data keeps it", 0xC1, 0xC2, true, 0xC1, 0xC2},
                        {"no field-1 source, no erase", 0x80, 0x80, false, 0x80, 0x80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* encoder = new vorlan::ccencoder::TRVCCEncoder();
    if (c.field1Source) sendInput(encoder, 0, 1, source);
    for (int32_t frame = 0; frame < 3; ++frame) {
      Bytes cdp = timeCodePacket(c.b1, c.b2);
      const Bytes before = cdp;
      ASSERT_EQ(encoder->rewriteCaptionPacket(cdp.data(), static_cast<int32_t>(cdp.size()), frame), kStatusOk);
      EXPECT_EQ(Bytes(cdp.begin(), cdp.begin() + 14), Bytes(before.begin(), before.begin() + 14));
      EXPECT_EQ(cdp[15], frame == 0 ? c.firstOut1 : c.b1);
      EXPECT_EQ(cdp[16], frame == 0 ? c.firstOut2 : c.b2);
      EXPECT_EQ(Bytes(cdp.begin() + 17, cdp.end() - 1), Bytes(before.begin() + 17, before.end() - 1));
      uint8_t sum = 0;
      for (uint8_t b : cdp) sum = static_cast<uint8_t>(sum + b);
      EXPECT_EQ(sum, 0);
    }
    encoder->release();
  }
  source->release();
}

// A CEA-608 triplet among the DTVCC ones, at any place in the section (or
// none): it keeps its bytes and every DTVCC triplet around it is rewritten
// (frame 80 carries no DTVCC bytes: each becomes the empty triplet), and
// the checksum is right, in frame 29 too, whose triplets carry the
// caption's commands.
TEST(CaptionEncoderBytes, ACea608TripletAmongTheDtvccOnesKeepsItsPlace) {
  auto* source = new BlockSource({new TestBlock(0, 30, 10, {L"SERVICE ONE"})});
  constexpr int32_t kTriplets = 20;
  for (int32_t at = 2; at <= kTriplets; ++at) {
    SCOPED_TRACE(at);
    auto* encoder = new vorlan::ccencoder::TRVCCEncoder();
    MediaInfo info(30000, 1001, 100);
    ASSERT_EQ(sendFileInfo(encoder, &info), kStatusOk);
    sendInput(encoder, 1, 1, source);
    Bytes cdp = {0x96, 0x69, 0, 0x4F, 0x43, 0x00, 0x07, 0x72, 0xE0 | kTriplets, 0xFC, 0x80, 0x80, 0xFD, 0x80, 0x80};
    for (int32_t i = 2; i < kTriplets; ++i) {
      const Bytes t = i == at ? Bytes{0xFD, 0xC1, 0xC2} : Bytes{0xFE, 0x11, 0x22};
      cdp.insert(cdp.end(), t.begin(), t.end());
    }
    cdp.insert(cdp.end(), {0x74, 0x00, 0x07, 0x00});
    cdp[2] = static_cast<uint8_t>(cdp.size());
    const auto sum = [](const Bytes& bytes) {
      uint8_t s = 0;
      for (uint8_t b : bytes) s = static_cast<uint8_t>(s + b);
      return s;
    };
    Bytes carrying = cdp;
    ASSERT_EQ(encoder->rewriteCaptionPacket(carrying.data(), static_cast<int32_t>(carrying.size()), 29), kStatusOk);
    EXPECT_NE(tripletsOf(carrying)[2], (Bytes{0xFA, 0x00, 0x00}));
    EXPECT_EQ(sum(carrying), 0);
    ASSERT_EQ(encoder->rewriteCaptionPacket(cdp.data(), static_cast<int32_t>(cdp.size()), 80), kStatusOk);
    const std::vector<Bytes> triplets = tripletsOf(cdp);
    ASSERT_EQ(triplets.size(), static_cast<size_t>(kTriplets));
    for (int32_t i = 2; i < kTriplets; ++i)
      EXPECT_EQ(triplets[static_cast<size_t>(i)], i == at ? (Bytes{0xFD, 0xC1, 0xC2}) : (Bytes{0xFA, 0x00, 0x00})) << i;
    EXPECT_EQ(sum(cdp), 0);
    encoder->release();
  }
  source->release();
}

// A first packet whose section holds CEA-608 triplets only gives the
// CEA-708 captions no room: the encode fails (and stays failing) rather
// than writing the file without them; a source with nothing to place
// passes.
TEST(CaptionEncoderBytes, AFirstSectionWithoutDtvccTripletsFailsCaptionsThatNeedThem) {
  struct Case {
    const char* name;
    std::vector<TestBlock*> blocks;
    TRVStatus status;
  };
  const std::vector<Case> cases = {{"one caption", {new TestBlock(0, 30, 10, {L"SERVICE ONE"})}, kStatusEncodeFailed},
                                   {"no captions", {}, kStatusOk}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* source = new BlockSource(c.blocks);
    auto* encoder = new vorlan::ccencoder::TRVCCEncoder();
    MediaInfo info(30000, 1001, 100);
    ASSERT_EQ(sendFileInfo(encoder, &info), kStatusOk);
    sendInput(encoder, 1, 1, source);
    Bytes cdp = {0x96, 0x69, 0, 0x4F, 0x43, 0x00, 0x07, 0x72, 0xE2, 0xFC, 0x80, 0x80, 0xFD, 0x80, 0x80, 0x74, 0x00, 0x07, 0x00};
    cdp[2] = static_cast<uint8_t>(cdp.size());
    for (int32_t frame = 0; frame < 2; ++frame) {
      Bytes packet = cdp;
      EXPECT_EQ(encoder->rewriteCaptionPacket(packet.data(), static_cast<int32_t>(packet.size()), frame), c.status);
    }
    encoder->release();
    source->release();
  }
}

// A later packet whose section holds CEA-608 triplets only has no room for
// the CEA-708 bytes of its frame: the encode fails, as it does for a packet
// with too few DTVCC triplets, rather than the file going out without
// them. A frame without CEA-708 bytes passes such a packet.
TEST(CaptionEncoderBytes, ALaterSectionWithoutDtvccTripletsFailsAFrameWithCea708Bytes) {
  struct Case {
    const char* name;
    uint32_t frame;
    TRVStatus status;
  };
  const Case cases[] = {{"a frame with bytes", 29, kStatusEncodeFailed}, {"a frame without", 80, kStatusOk}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* source = new BlockSource({new TestBlock(0, 30, 10, {L"SERVICE ONE"})});
    auto* encoder = new vorlan::ccencoder::TRVCCEncoder();
    MediaInfo info(30000, 1001, 100);
    ASSERT_EQ(sendFileInfo(encoder, &info), kStatusOk);
    sendInput(encoder, 1, 1, source);
    Bytes full = {0x96, 0x69, 0, 0x4F, 0x43, 0x00, 0x00, 0x72, 0xF4, 0xFC, 0x80, 0x80, 0xFD, 0x80, 0x80};
    for (int32_t i = 2; i < 20; ++i) full.insert(full.end(), {0xFA, 0x00, 0x00});
    full.insert(full.end(), {0x74, 0x00, 0x00, 0x00});
    full[2] = static_cast<uint8_t>(full.size());
    ASSERT_EQ(encoder->rewriteCaptionPacket(full.data(), static_cast<int32_t>(full.size()), 0), kStatusOk);
    Bytes fields = {0x96, 0x69, 0,    0x4F, 0x43, 0x00, 0x1D, 0x72, 0xE2, 0xFC,
                    0x80, 0x80, 0xFD, 0x80, 0x80, 0x74, 0x00, 0x1D, 0x00};
    fields[2] = static_cast<uint8_t>(fields.size());
    EXPECT_EQ(encoder->rewriteCaptionPacket(fields.data(), static_cast<int32_t>(fields.size()), c.frame), c.status);
    encoder->release();
    source->release();
  }
}

// Minutes of frames through the encoder, two services captioned every two
// seconds: every packet that leaves, CEA-608 pairs and the frames without a
// data part among them, adds up to the digest the encoder has always
// given. The fast rewrite of the common frame and the general one must
// keep writing the same bytes.
TEST(CaptionEncoderBytes, ALongStreamLeavesWithTheSameBytes) {
  struct Case {
    const char* name;
    int32_t numerator, denominator, rateCode;
    uint64_t digest;
  };
  const Case cases[] = {{"29.97 frames a second", 30000, 1001, 4, 0x756823C89165170DULL},
                        {"25 frames a second", 25, 1, 3, 0x61C4E4D5D09D1B59ULL}};
  constexpr int32_t kFrames = 9000, kEvery = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BlockSource*> sources;
    for (int32_t service = 1; service <= 2; ++service) {
      std::vector<TestBlock*> blocks;
      for (int32_t start = 30; start + kEvery < kFrames; start += kEvery) {
        blocks.push_back(new TestBlock(0, start, kEvery - 10,
                                       {L"CAPTION " + std::to_wstring(start), L"SERVICE " + std::to_wstring(service)},
                                       0, 2, 13));
      }
      sources.push_back(new BlockSource(std::move(blocks)));
    }
    auto* info = new MediaInfo(c.numerator, c.denominator, kFrames);
    auto* encoder = new vorlan::ccencoder::TRVCCEncoder();
    auto* tap = new Tap();
    encoder->append(tap);
    ASSERT_EQ(sendFileInfo(encoder, info), kStatusOk);
    for (size_t s = 0; s < sources.size(); ++s) sendInput(encoder, 1, static_cast<int32_t>(s) + 1, sources[s]);
    for (int32_t frame = 0; frame < kFrames; ++frame) {
      // CC1 text now and then, field-2 bytes without their parity, and
      // now and then a frame without a data part.
      const auto cc1 = static_cast<uint8_t>(frame % 7 == 0 ? 0xC1 + frame % 5 : 0x80);
      const Bytes pairs = frame % 97 == 5 ? Bytes{}
                                           : Bytes{cc1, 0x80, static_cast<uint8_t>(frame * 7 & 0x7F),
                                                   static_cast<uint8_t>(frame * 13 & 0x7F)};
      TRVSample* sample = frameSample(frame, c.rateCode, pairs);
      ASSERT_EQ(encoder->process(sample), kStatusOk) << frame;
      sample->release();
    }
    ASSERT_EQ(tap->anc.size(), static_cast<size_t>(kFrames));
    uint64_t digest = 0xCBF29CE484222325;
    for (const Bytes& anc : tap->anc) {
      for (uint8_t b : anc) digest = (digest ^ b) * 0x100000001B3;
      digest = (digest ^ anc.size()) * 0x100000001B3;
    }
    EXPECT_EQ(digest, c.digest) << std::hex << digest;
    encoder->release();
    tap->release();
    info->release();
    for (BlockSource* s : sources) s->release();
  }
}

}  // namespace
}  // namespace encodertest
