// The encoder as a filter of a chain: the padding packet of a
// frame without ancillary data at each rate, the records it passes on, the
// line number, and the failures that pass nothing on.
#include <gtest/gtest.h>

#include "encoder_testing.h"
#include "trv/identifiers.h"
#include "trv/property.h"
#include "trv/property_ids.h"

namespace encodertest {
namespace {

// The release returning 0 shows that makeEncoder hands over the one reference, so each test that
// makes an encoder this way must release it exactly once.
TEST(CaptionEncoderContract, IsNamed) {
  TRVFilter* encoder = makeEncoder();
  EXPECT_STREQ(encoder->getName(), "marloway closed captions encoder filter");
  EXPECT_EQ(encoder->release(), 0);
}

// A sample without a data part makes the encoder build a whole caption packet from the frame
// number and the file's rate, so the file info has to arrive before the first process call. The
// tap at the end of the chain keeps what came out, and the packet is then checked from front to
// back: ancillary header, CDP header, null pairs, empty triplets, footer and checksum.
TEST(CaptionEncoderContract, FramesWithoutDataGetAPaddingPacketOfTheirRate) {
  struct Case {
    int32_t numerator, denominator;
    uint8_t rateByte, count;
    int32_t length;
    bool field2;
  };
  // The length follows from the triplet count: 7 header bytes, 2 for the cc_data id and count, 3 a
  // triplet and 4 for the footer. At 29.97 that is 13 + 3 * 20 = 73, at 60 it is 13 + 3 * 10 = 43.
  const Case cases[] = {{24000, 1001, 0x1F, 25, 88, true}, {24, 1, 0x2F, 25, 88, true},
                        {25, 1, 0x3F, 24, 85, true},       {30000, 1001, 0x4F, 20, 73, true},
                        {30, 1, 0x5F, 20, 73, true},       {50, 1, 0x6F, 12, 49, false},
                        {60000, 1001, 0x7F, 10, 43, false}, {60, 1, 0x8F, 10, 43, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rateByte);
    TRVFilter* encoder = makeEncoder();
    auto* tap = new Tap();
    encoder->append(tap);
    MediaInfo info(c.numerator, c.denominator, 100);
    sendFileInfo(encoder, &info);
    // The frame number is wider than 16 bits on purpose: the packet's sequence counter keeps the
    // low 16 only, so 0x12345 must come out as 0x23, 0x45 in both the header and the footer.
    TRVSample* sample = frameSample(0x12345, 0, {});
    ASSERT_EQ(encoder->process(sample), kStatusOk);
    sample->release();
    ASSERT_EQ(tap->anc.size(), 1u);
    const Bytes& anc = tap->anc[0];
    // Five bytes of ancillary header come before the CDP, and the last of them repeats the CDP's
    // length.
    ASSERT_EQ(anc.size(), static_cast<size_t>(c.length + 5));
    EXPECT_EQ(Bytes(anc.begin(), anc.begin() + 5), (Bytes{0x61, 0x01, 0x00, 0x09, static_cast<uint8_t>(c.length)}));
    const Bytes cdp = cdpOf(anc);
    Bytes head = {0x96, 0x69, static_cast<uint8_t>(c.length), c.rateByte, 0x43, 0x23, 0x45, 0x72,
                  static_cast<uint8_t>(0xE0 | c.count), 0xFC, 0x80, 0x80};
    // At 50 frames a second and above the packet carries a field-1 pair only, so the empty
    // triplets start one place earlier.
    if (c.field2) head.insert(head.end(), {0xFD, 0x80, 0x80});
    EXPECT_EQ(Bytes(cdp.begin(), cdp.begin() + static_cast<long>(head.size())), head);
    // The bound stops short of the 4 footer bytes. For a packet of 43 the head takes 12, and the
    // loop checks the 9 triplets from 12 up to 39, which with the field-1 pair make the 10 of the
    // count.
    for (size_t at = head.size(); at + 4 < cdp.size(); at += 3) {
      EXPECT_EQ(Bytes(cdp.begin() + static_cast<long>(at), cdp.begin() + static_cast<long>(at) + 3),
                (Bytes{0xFA, 0x00, 0x00}));
    }
    EXPECT_EQ(Bytes(cdp.end() - 4, cdp.end() - 1), (Bytes{0x74, 0x23, 0x45}));
    // The sum wraps at 256 by its type; the checksum byte is right when the whole packet, itself
    // included, adds up to 0.
    uint8_t sum = 0;
    for (uint8_t b : cdp) sum = static_cast<uint8_t>(sum + b);
    EXPECT_EQ(sum, 0);
    encoder->release();
    tap->release();
  }
}

// A job that writes no data part back (an edit of the header or the time
// code alone) has frames without one pass as they came; any other gets its
// padding packet.
TEST(CaptionEncoderContract, FramesWithoutDataPassAsTheyCameWhenNoDataIsWrittenBack) {
  const struct {
    const char* name;
    int64_t insertType;  // -1: not told
    bool padded;
  } cases[] = {{"not told", -1, true},
               {"data written back", kInsertData | kInsertTimecode, true},
               {"time code alone", kInsertTimecode, false},
               {"nothing", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRVFilter* encoder = makeEncoder();
    auto* tap = new Tap();
    encoder->append(tap);
    MediaInfo info(25, 1, 100);
    sendFileInfo(encoder, &info);
    // With -1 no record is sent at all, which tests the encoder's default: it pads as if data were
    // written back.
    if (c.insertType >= 0) {
      TRVProperty type = trv::makeProperty(kPropInsertType);
      type.write<int64_t>(kPropertyPayloadOffset, c.insertType);
      encoder->setProperty(&type);
    }
    // The first frame has no data part and takes the path that depends on the insert type; the
    // second has one and does not.
    TRVSample* sample = frameSample(7, 0, {});
    ASSERT_EQ(encoder->process(sample), kStatusOk);
    sample->release();
    // A frame that has a data part is rewritten either way.
    TRVSample* withData = frameSample(8, 3, {0x80, 0x80, 0x80, 0x80});
    ASSERT_EQ(encoder->process(withData), kStatusOk);
    withData->release();
    ASSERT_EQ(tap->anc.size(), 2u);
    EXPECT_EQ(tap->frames, (std::vector<int32_t>{7, 8}));
    // The tap keeps an entry for a frame without data too, an empty one, so passing a frame on
    // bare can be told from dropping it.
    EXPECT_EQ(!tap->anc[0].empty(), c.padded);
    EXPECT_FALSE(cdpOf(tap->anc[1]).empty());
    encoder->release();
    tap->release();
  }
}

TEST(CaptionEncoderContract, PassesRecordsOnAndWritesTheLine) {
  TRVFilter* encoder = makeEncoder();
  auto* tap = new Tap();
  encoder->append(tap);
  // The refused null must not reach the next filter either: the list of records the tap saw,
  // compared further down, has no entry for it.
  EXPECT_EQ(encoder->setProperty(nullptr), kStatusWrongPointer);
  MediaInfo info(25, 1, 100);
  auto* empty = new BlockSource({});
  sendFileInfo(encoder, &info);
  sendInput(encoder, 1, 1, empty);  // no blocks: changes nothing
  TRVProperty line = trv::makeProperty(kPropCaptionChannel);
  // The line number goes in as one 16-bit value and leaves high byte first in the ancillary
  // header: 0x0115 becomes 0x01 in byte 2 and 0x15 in byte 3.
  line.write<uint16_t>(4, 0x0115);
  encoder->setProperty(&line);
  TRVProperty other = trv::makeProperty(12345);
  encoder->setProperty(&other);
  // Records go on in the order they came, both those the encoder uses itself and a number it has
  // no use for.
  EXPECT_EQ(tap->properties, (std::vector<int32_t>{kPropFileInfo, kPropCaptionInput, kPropCaptionChannel, 12345}));
  TRVSample* sample = frameSample(3, 3, {0x80, 0x80, 0x80, 0x80});
  ASSERT_EQ(encoder->process(sample), kStatusOk);
  // The packet is rewritten in the caller's sample, which keeps only the
  // caller's reference.
  sample->addRef();
  // The release returns the count that is left. With the reference just added taken off again, 1
  // means that the encoder and the tap kept none.
  EXPECT_EQ(sample->release(), 1);
  sample->release();
  ASSERT_EQ(tap->anc.size(), 1u);
  EXPECT_EQ(tap->anc[0][2], 0x01);
  EXPECT_EQ(tap->anc[0][3], 0x15);
  // Without any caption source only the checksum (and the line) change:
  // every DTVCC triplet as it came.
  for (const Bytes& t : tripletsOf(cdpOf(tap->anc[0]))) {
    // The low two bits of a triplet's first byte are its type: 0 and 1 are the CEA-608 fields
    // (0xFC, 0xFD), 2 and 3 are DTVCC data (0xFA, 0xFE, 0xFF).
    if ((t[0] & 3) >= 2) EXPECT_EQ(t, (Bytes{0xFA, 0x00, 0x00}));
  }
  encoder->release();
  tap->release();
  empty->release();
}

// A chain must stop rather than deliver a file with captions missing, so a failed frame returns an
// error and reaches no later filter. The blocks start at frame 10 while only frames 0 and 1 are
// sent: the error has to come from laying out the captions up front, not from reaching the bad
// one.
TEST(CaptionEncoderContract, FailuresPassNothingOn) {
  struct Case {
    const char* name;
    int32_t frames;                // the file's length (0: no file info)
    std::vector<TestBlock*> blocks;
    TRVStatus first, later;
  };
  auto* tooLong = new TestBlock(0, 10, 20, {std::wstring(43, L'X')});
  auto* nullText = new TestBlock(0, 10, 20, {L"TEXT"});
  nullText->nullTexts = true;
  std::vector<std::wstring> sixteen(16, L"ROW");
  // Two rows depend on the file's length: a block from frame 10 lasting 30 ends at 40, past a file
  // of 20 frames, and a length of 0 leaves no frame to place anything in.
  const Case cases[] = {
      {"a padding packet before any file info", 0, {}, kStatusNotInitialized, kStatusNotInitialized},
      {"16 lines", 100, {new TestBlock(0, 10, 20, sixteen)}, kStatusEncodeFailed, kStatusEncodeFailed},
      {"a 43-character line", 100, {tooLong}, kStatusEncodeFailed, kStatusEncodeFailed},
      {"anchor point 9", 100, {new TestBlock(0, 10, 20, {L"NINE"}, 9)}, kStatusEncodeFailed, kStatusEncodeFailed},
      {"a negative pop-on duration", 100, {new TestBlock(0, 10, -5, {L"BACK"})}, kStatusEncodeFailed,
       kStatusEncodeFailed},
      {"null line texts", 100, {nullText}, kStatusEncodeFailed, kStatusEncodeFailed},
      {"captions past the file's last frame", 20, {new TestBlock(0, 10, 30, {L"LATE"})}, kStatusEncodeFailed,
       kStatusEncodeFailed},
      {"no frame count", -1, {new TestBlock(0, 10, 30, {L"NONE"})}, kStatusEncodeFailed, kStatusEncodeFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRVFilter* encoder = makeEncoder();
    auto* tap = new Tap();
    encoder->append(tap);
    // Two different absences share this column: -1 sends a file info whose length is 0, while 0
    // sends no file info at all.
    MediaInfo info(30000, 1001, c.frames < 0 ? 0 : c.frames);
    if (c.frames != 0) sendFileInfo(encoder, &info);
    auto* source = new BlockSource(c.blocks);
    sendInput(encoder, 1, 1, source);
    for (int32_t f = 0; f < 2; ++f) {
      // Without file info the sample has no data part, so the encoder needs the rate it was never
      // told. The other cases bring null pairs and so take the rewriting path.
      TRVSample* sample = frameSample(f, 4, c.frames == 0 ? Bytes{} : Bytes{0x80, 0x80, 0x80, 0x80});
      // The second frame shows that the failure lasts: a caller that goes on after the first error
      // gets no output later.
      EXPECT_EQ(encoder->process(sample), f == 0 ? c.first : c.later) << f;
      sample->release();
    }
    EXPECT_TRUE(tap->anc.empty());
    encoder->release();
    tap->release();
    source->release();
  }
}

}  // namespace
}  // namespace encodertest
