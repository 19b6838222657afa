// The MCC reader: packets rebuilt from every form of line text, the index
// from frame to packet, and the properties that move it.
#include <gtest/gtest.h>

#include <cstdio>

#include "caption_testing.h"
#include "mcc_reader.h"
#include "trv/glue/captions.h"
#include "trv/property_ids.h"
#include "trv/property_payloads.h"

namespace captiontest {
namespace {

using vorlan::mccreader::MccReader;

const char* kHeader = "File Format=MacCaption_MCC V1.0\n\n//     Time Code Rate=[24, 25, 30, 30DF, 50, 60]\n";

using Reader = TextReader<MccReader>;

TEST(MccReader, EveryFormOfALineGivesTheSameRebuiltPacket) {
  const char* forms[] = {
      "T13S134f43Z0772e2fc9420R74Z07",      // codes, no checksums
      "T13S134f43Z0772e2fc9420R74Z0700ff",  // old CDP and ANC checksums after the footer
      "6101139669134f43000772e2fc9420fd8080740007",  // no codes at all
      "T139669134F43Z0772E2FC9420R74Z07",   // upper-case digits, the CDP identifier spelt out
  };
  for (const char* form : forms) {
    for (const char* end : {"\n", "\r\n"}) {
      Reader r(std::string(kHeader) + "Time Code Rate=30\n\n00:00:00:00\t" + form + end);
      ASSERT_EQ(r.opened, kStatusOk) << form;
      const Bytes packet = r.packet(0);
      ASSERT_EQ(packet.size(), 5u + 19u) << form;
      EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 5), (Bytes{0x61, 0x01, 0x00, 0x09, 19}));
      EXPECT_EQ(packet[5 + 2], 19);
      uint8_t sum = 0;
      for (size_t i = 5; i < packet.size(); ++i) sum = static_cast<uint8_t>(sum + packet[i]);
      EXPECT_EQ(sum, 0) << form;
      EXPECT_EQ(r.triplets(0), (Bytes{0xFC, 0x94, 0x20, 0xFD, 0x80, 0x80})) << form;
    }
  }
}

// A packet whose sequence counter holds the footer id's byte 0x74 keeps
// its own footer: the rebuilt CDP ends at its footer and its length says so,
// with or without the old checksums after it.
TEST(MccReader, ACounterHoldingTheFooterIdKeepsTheFootersPlace) {
  struct Case {
    uint16_t counter;
    int32_t checksums;  // the old ones after the footer: none, the CDP's, or the CDP's and the ANC's
  };
  const Case cases[] = {{0x0074, 2}, {0x7400, 1}, {0x7474, 2}, {0x7474, 1}, {0x0074, 0}, {0x1234, 2}};
  for (const Case& c : cases) {
    const auto high = static_cast<uint8_t>(c.counter >> 8), low = static_cast<uint8_t>(c.counter);
    Bytes cdp = {0x96, 0x69, 19, 0x4F, 0x43, high, low, 0x72, 0xE2, 0xFC, 0x94, 0x20, 0xFD, 0x80, 0x80,
                 0x74, high, low};
    uint8_t sum = 0;
    for (uint8_t b : cdp) sum = static_cast<uint8_t>(sum + b);
    cdp.push_back(static_cast<uint8_t>(-sum));
    Bytes packet = {0x61, 0x01, 19};
    packet.insert(packet.end(), cdp.begin(), cdp.end());
    uint8_t ancSum = 0;
    for (uint8_t b : packet) ancSum = static_cast<uint8_t>(ancSum + b);
    packet.push_back(ancSum);
    packet.resize(packet.size() - static_cast<size_t>(2 - c.checksums));
    std::string text;
    for (uint8_t b : packet) {
      char hex[3];
      std::snprintf(hex, sizeof(hex), "%02x", b);
      text += hex;
    }
    Reader r(std::string(kHeader) + "Time Code Rate=30\r\n\r\n00:00:00:00\t" + text + "\r\n");
    ASSERT_EQ(r.opened, kStatusOk) << c.counter;
    Bytes expected = {0x61, 0x01, 0x00, 0x09, 19};
    expected.insert(expected.end(), cdp.begin(), cdp.end());
    EXPECT_EQ(r.packet(0), expected) << std::hex << c.counter << " " << c.checksums;
  }
}

TEST(MccReader, FramesWithoutALineGetPaddingAndTheLastOfOneTimeCodeWins) {
  Reader r(std::string(kHeader) + "Time Code Rate=30\n\n00:00:01:00\tT13S134f43Z0172e2fc9420R74Z01\n\n\n"
           "00:00:01:02\tT13S134f43Z0272e2fc1111R74Z02\n00:00:01:02\tT13S134f43Z0372e2fc2222R74Z03\n");
  ASSERT_EQ(r.opened, kStatusOk);
  // Frame i is the time code i frames from 00:00:00:00.
  EXPECT_EQ(r.pair(30), 0x9420);
  EXPECT_EQ(r.triplets(31), Bytes{});  // padding without a rate: cc_count 0
  EXPECT_EQ(r.pair(32), 0x2222);
  EXPECT_EQ(r.triplets(33), Bytes{});
  EXPECT_EQ(r.triplets(0), Bytes{});
  EXPECT_EQ(r.triplets(-1), Bytes{});
  EXPECT_EQ(sendFrameRate(r.reader, 30000, 1001), kStatusOk);
  EXPECT_EQ(r.triplets(31).size(), 20u * 3);  // padding at 29.97
}

std::string body(const std::string& rate, const std::vector<std::string>& timecodes) {
  std::string text = std::string(kHeader) + "Time Code Rate=" + rate + "\r\n\r\n";
  for (const std::string& t : timecodes) text += t + "\tT13S134f43Z0772e2fc9420R74Z07\r\n";
  return text;
}

TEST(MccReader, PropertiesMoveTheIndex) {
  {
    Reader r(body("30DF", {"00:00:01;00"}));
    EXPECT_EQ(askTimecode(r.reader).status, kStatusOk);
    EXPECT_EQ(askTimecode(r.reader).rate, 30);
    EXPECT_EQ(askTimecode(r.reader).startFrames, 30);
    // Below the file's rate: refused, the rate kept.
    EXPECT_EQ(sendFrameRate(r.reader, 25, 1), kStatusNotEnoughSpace);
    EXPECT_EQ(askTimecode(r.reader).startFrames, 30);
    EXPECT_EQ(sendFrameRate(r.reader, 30, 0), kStatusNotEnoughSpace);
  }
  {
    // At 60 a drop-frame file drops four frame numbers a minute.
    Reader r(body("30DF", {"00:01:00;04"}));
    EXPECT_EQ(sendFrameRate(r.reader, 60000, 1001), kStatusOk);
    EXPECT_EQ(askTimecode(r.reader).startFrames, 3600);
  }
  {
    // Property 9 puts the first line at a frame count; property 7 counts
    // the index again from the line's own time code.
    Reader r(body("30", {"00:00:10:00", "00:00:10:05"}));
    EXPECT_EQ(sendStartFrame(r.reader, 108000), kStatusOk);
    EXPECT_EQ(r.pair(108005), 0x9420);
    EXPECT_EQ(r.pair(5), 0x8080);
    RateFileInfo info(30000, 1001, 30, 0, 300);
    EXPECT_EQ(sendFileInfo(r.reader, &info), kStatusOk);
    EXPECT_EQ(r.pair(0), 0x9420);
    EXPECT_EQ(r.pair(5), 0x9420);
    EXPECT_EQ(r.pair(1), 0x8080);
    RateFileInfo slower(25, 1, 25, 0, 0);
    EXPECT_EQ(sendFileInfo(r.reader, &slower), kStatusNotEnoughSpace);
    TRVProperty other = trv::makeProperty(kPropFrameGeometry);
    EXPECT_EQ(r.reader->getProperty(&other), kStatusUnsupportedProperty);
  }
}

// A frame number the rate does not reach would count into the next second,
// onto another line's frame: it counts only at a rate that reaches it. A
// line before the first has no frame; past midnight the clock counts on.
TEST(MccReader, FrameNumbersPastTheRateLinesBeforeTheFirstAndMidnight) {
  const auto line = [](const char* timecode, const char* pair) {
    return std::string(timecode) + "\tT13S134f43Z0772e2fc" + pair + "R74Z07\r\n";
  };
  Reader r(std::string(kHeader) + "Time Code Rate=30\r\n\r\n" + line("00:00:01:00", "1111") +
           line("00:00:02:15", "2222") + line("00:00:01:45", "3333") + line("00:00:00:10", "4444"));
  ASSERT_EQ(r.opened, kStatusOk);
  EXPECT_EQ(askTimecode(r.reader).startFrames, 30);
  EXPECT_EQ(r.pair(75), 0x2222);
  EXPECT_TRUE(r.logger->holds("does not reach"));
  EXPECT_TRUE(r.logger->holds("before the first body line"));
  EXPECT_EQ(sendFrameRate(r.reader, 60, 1), kStatusOk);
  EXPECT_EQ(r.pair(105), 0x3333);
  EXPECT_EQ(r.pair(135), 0x2222);
  // The first line past the rate: the start is the earliest line the rate
  // reaches, though a later line in the file.
  Reader late(std::string(kHeader) + "Time Code Rate=30\r\n\r\n" + line("00:00:59:35", "1111") +
              line("00:01:00:10", "2222") + line("00:01:00:05", "3333"));
  ASSERT_EQ(late.opened, kStatusOk);
  EXPECT_EQ(askTimecode(late.reader).startFrames, 1805);
  EXPECT_EQ(late.pair(1805), 0x3333);
  EXPECT_EQ(late.pair(1810), 0x2222);
  Reader midnight(std::string(kHeader) + "Time Code Rate=25\r\n\r\n" + line("23:59:59:24", "1111") +
                  line("00:00:00:00", "2222") + line("00:00:00:01", "3333"));
  ASSERT_EQ(midnight.opened, kStatusOk);
  // Frame i is the time code i frames from 00:00:00:00 of the first day.
  EXPECT_EQ(midnight.pairs(24 * 3600 * 25 - 1, 4), (std::vector<uint16_t>{0x1111, 0x2222, 0x3333, 0x8080}));
}

TEST(MccReader, LinesThatCannotMakeAPacketAreSkippedAndFilesWithoutOneRefused) {
  const std::string big = "T13S" + std::string(260 * 2, '1') + "74Z07";
  Reader r(std::string(kHeader) + "Time Code Rate=30\n\n00:00:00:00\tT1\n00:00:00:01\t" + big +
           "\n00:00:00:02\tT13S134f43Z0772e2fc9420R74Z07\n00:00:00:70\tT13S134f43Z0772e2fc9420R74Z07\n"
           // Cut short in its triplets, the last line of a file written in part.
           "00:00:00:03\tT13S134f43Z0772e2fc94");
  ASSERT_EQ(r.opened, kStatusOk);
  EXPECT_TRUE(r.logger->holds("fewer than 3 bytes"));
  EXPECT_TRUE(r.logger->holds("fewer triplets than its cc_count"));
  EXPECT_EQ(r.triplets(3), Bytes{});
  EXPECT_TRUE(r.logger->holds("longer than 255 bytes"));
  EXPECT_TRUE(r.logger->holds("beyond the clock"));
  EXPECT_EQ(askTimecode(r.reader).startFrames, 2);
  EXPECT_EQ(r.pair(2), 0x9420);
  const std::string refused[] = {
      std::string(kHeader),                                                // no rate line
      std::string(kHeader) + "Time Code Rate=30\n\n",                      // no body line
      std::string(kHeader) + "Time Code Rate=30\n\n00:00:00:00 T13S134f43\n",  // fewer than 5 fields
      std::string(kHeader) + "Time Code Rate=0\n\n00:00:00:00\tT13S134f43Z0772e2fc9420R74Z07\n",
  };
  for (const std::string& text : refused) EXPECT_EQ(Reader(text).opened, kStatusReadError) << text;
}

TEST(MccReader, EveryKindOfLineEndReadsAlike) {
  for (const std::string end : {"\n", "\r\n", "\r", "\r\r\n"}) {
    Reader r("File Format=MacCaption_MCC V1.0" + end + end + "//     Time Code Rate=[24, 25, 30, 30DF, 50, 60]" + end +
             "Time Code Rate=30" + end + end + "00:00:00:01\tT13S134f43Z0772e2fc9420R74Z07" + end +
             "00:00:00:02\tT13S134f43Z0772e2fc942fR74Z07" + end);
    ASSERT_EQ(r.opened, kStatusOk) << end.size();
    EXPECT_EQ(r.pair(1), 0x9420) << end.size();
    EXPECT_EQ(r.pair(2), 0x942f) << end.size();
  }
}

// Files made from a video's ancillary data carry other packets on lines of
// their own, with the time code of the frame's caption packet.
TEST(MccReader, LinesOfOtherAncillaryPacketsLeaveTheFramesCaptionPacket) {
  const char* const others[] = {
      "410508Z08ZZZZZZZ0a",          // AFD
      "6102038994205b",              // CEA-608 in its own packet (DID 61, SDID 02)
      "606010e1e2e3e4e5e6e7e8e9eaebecedeeef00",  // ancillary time code
  };
  const std::string caption = "T13S134f43Z0772e2fc9420R74Z07";
  for (const char* other : others) {
    for (bool otherFirst : {true, false}) {
      std::string text = std::string(kHeader) + "Time Code Rate=30\n\n";
      const std::string otherLine = std::string("00:00:00:05\t") + other + "\n";
      if (otherFirst) text += otherLine;
      text += "00:00:00:05\t" + caption + "\n";
      if (!otherFirst) text += otherLine;
      text += std::string("00:00:00:06\t") + other + "\n";
      Reader r(text);
      ASSERT_EQ(r.opened, kStatusOk) << other;
      EXPECT_EQ(r.triplets(5), (Bytes{0xFC, 0x94, 0x20, 0xFD, 0x80, 0x80})) << other << otherFirst;
      EXPECT_EQ(r.triplets(6), Bytes{}) << other;
      EXPECT_TRUE(r.logger->holds("no caption packet")) << other;
      // A file of such lines alone has no captions to give.
      EXPECT_EQ(Reader(std::string(kHeader) + "Time Code Rate=30\n\n00:00:00:05\t" + other + "\n").opened,
                kStatusReadError)
          << other;
    }
  }
}

}  // namespace
}  // namespace captiontest
