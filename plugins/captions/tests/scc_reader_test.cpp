// The SCC reader: rate detection, the frame table at lower rates, the
// properties in the orders a job sends them, and lines it skips.
#include <gtest/gtest.h>

#include <cstdio>

#include "caption_testing.h"
#include "scc_reader.h"
#include "trv/property_ids.h"
#include "trv/property_payloads.h"
#include "vorlan/testsupport/temp_dir.h"

namespace captiontest {
namespace {

namespace vt = vorlan::test;
using vorlan::sccreader::SccReader;

// An SCC file of a header and body.
struct Reader : TextReader<SccReader> {
  explicit Reader(const std::string& body) : TextReader("Scenarist_SCC V1.0\n" + body) {}
};

std::string line(const std::string& timecode, int pairs, const std::string& word = "c1c2") {
  std::string text = "\n" + timecode + "\t";
  for (int i = 0; i < pairs; ++i) text += (i ? " " : "") + word;
  return text + "\n";
}

struct RateCase {
  std::string body;
  int32_t rate;
  bool invalid;
};

TEST(SccReader, DetectsTheLowestRateTheTimeCodesFit) {
  const RateCase cases[] = {
      {line("00:00:00:00", 2) + line("00:00:00:23", 1), 24, false},
      {line("00:00:00:24", 1), 25, false},
      {line("00:00:00:25", 1), 30, false},
      {line("00:00:00:29", 1), 30, false},
      {line("00:00:00:30", 1), 50, false},
      {line("00:00:00:49", 1), 50, false},
      {line("00:00:00:50", 1), 60, false},
      {line("00:00:00:59", 1), 60, false},
      {line("00:00:00:60", 1), 60, true},
      // 40 pairs from the first line reach into the next second below 50.
      {line("00:00:00:00", 40) + line("00:00:01:00", 1), 50, false},
      // Overlap within one second cannot be mended by a rate.
      {line("00:00:00:00", 10) + line("00:00:00:05", 1), 24, true},
  };
  for (const RateCase& c : cases) {
    Reader r(c.body);
    ASSERT_EQ(r.opened, kStatusOk) << c.body;
    const TimecodeAnswer answer = askTimecode(r.reader);
    EXPECT_EQ(answer.rate, c.rate) << c.body;
    EXPECT_EQ(answer.status, c.invalid ? kStatusWrongData : kStatusOk) << c.body;
    EXPECT_EQ(sendTimebase(r.reader, 60), c.invalid ? kStatusNotEnoughSpace : kStatusOk) << c.body;
  }
}

TEST(SccReader, BelowTheDetectedRateALineInsideTheLinesBeforeMovesAfterThem) {
  // At 30 the lines do not meet; at 25, 00:00:01:00 is frame 25, inside the
  // first line's 28 pairs (frames 0-27), so it moves to frame 28.
  Reader r(line("00:00:00:00", 28, "1111") + line("00:00:01:00", 2, "2222") + line("00:00:02:00", 1, "3333"));
  ASSERT_EQ(askTimecode(r.reader).rate, 30);
  EXPECT_EQ(r.pair(27), 0x1111);
  EXPECT_EQ(r.pair(30), 0x2222);
  EXPECT_EQ(sendFrameRate(r.reader, 25, 1), kStatusNotEnoughSpace);
  EXPECT_EQ(r.pairs(26, 6), (std::vector<uint16_t>{0x1111, 0x1111, 0x2222, 0x2222, 0x8080, 0x8080}));
  // The push shrinks where there is room: the third line keeps its frame.
  EXPECT_EQ(r.pair(50), 0x3333);
}

TEST(SccReader, EveryPairKeepsItsOwnFrameDoubledControlCodesIncluded) {
  Reader r("\n00:00:00:00\t9420 9420 942c 942c 8080 8080 c1c2\n");
  EXPECT_EQ(r.pairs(0, 8),
            (std::vector<uint16_t>{0x9420, 0x9420, 0x942c, 0x942c, 0x8080, 0x8080, 0xc1c2, 0x8080}));
}

TEST(SccReader, PropertiesInTheOrdersAJobSendsThem) {
  // Counted at 30: a frames field of 29.
  const std::string body = line("01:00:00:00", 2, "9420") + line("01:00:00:29", 1, "942f");
  {
    // After open, frame 0 is the file's first caption frame.
    Reader r(body);
    EXPECT_EQ(r.pair(0), 0x9420);
    EXPECT_EQ(askTimecode(r.reader).startFrames, 108000);
  }
  {
    // Property 7 with a source starting at 01:00:00:00: read in step with it.
    Reader r(body);
    RateFileInfo info(30000, 1001, 30, 0, 108000);
    EXPECT_EQ(sendFileInfo(r.reader, &info), kStatusOk);
    EXPECT_EQ(r.pair(0), 0x9420);
    EXPECT_EQ(r.pair(29), 0x942f);
  }
  {
    // 7 then 9: the start frame moves the file's first line to the source's frame 0.
    Reader r(line("00:00:10:00", 1, "9420"));
    RateFileInfo info(30000, 1001, 30, 0, 108000);
    sendFileInfo(r.reader, &info);
    EXPECT_EQ(r.pair(0), 0x8080);
    EXPECT_EQ(sendStartFrame(r.reader, 108000), kStatusOk);
    EXPECT_EQ(r.pair(0), 0x9420);
    // 9 then 7: the file info rebuilds the table from the line's own time code.
    sendFileInfo(r.reader, &info);
    EXPECT_EQ(r.pair(0), 0x8080);
  }
  {
    // Property 10 puts frame 0 at the start frame; property 3 rebuilds only.
    Reader r(body);
    sendStartFrame(r.reader, 5);
    EXPECT_EQ(sendFrameRate(r.reader, 30000, 1001), kStatusOk);
    EXPECT_EQ(r.pair(0), 0x9420);
    EXPECT_EQ(sendTimebase(r.reader, 60), kStatusOk);
    EXPECT_EQ(askTimecode(r.reader).startFrames, 216000);
    EXPECT_EQ(sendTimebase(r.reader, 0), kStatusNotEnoughSpace);  // a rate of 0 is refused
    EXPECT_EQ(askTimecode(r.reader).startFrames, 216000);
    EXPECT_EQ(sendFrameRate(r.reader, 30, 0), kStatusNotEnoughSpace);
    TRVProperty other = trv::makeProperty(kPropFrameGeometry);
    EXPECT_EQ(r.reader->getProperty(&other), kStatusUnsupportedProperty);
  }
}

TEST(SccReader, DropFrameTimeCodesCountWithTheirDroppedNumbers) {
  Reader drop("\n00:01:00;29\t9420\n");
  Reader plain("\n00:01:00:29\t9420\n");
  EXPECT_EQ(askTimecode(drop.reader).startFrames, 1827);
  EXPECT_EQ(askTimecode(plain.reader).startFrames, 1829);
}

TEST(SccReader, BlankLinesAnywhereAndSkippedLines) {
  // No blank lines, then two in a row: every data line is read.
  Reader r("00:00:00:00\t1111\n00:00:00:02\t2222\n\n\n\n00:00:00:04\t3333\r\n  \r\n00:00:00:06\t4444");
  ASSERT_EQ(r.opened, kStatusOk);
  EXPECT_EQ(r.pairs(0, 7), (std::vector<uint16_t>{0x1111, 0x8080, 0x2222, 0x8080, 0x3333, 0x8080, 0x4444}));
  // Out of time order, beyond the clock, or too short: skipped with a warning.
  Reader s(line("00:00:02:00", 1, "1111") + line("00:00:01:00", 1, "2222") + line("100:00:00:00", 1, "4444") +
           "\n00:00:03:00\t94\n" + line("00:00:04:00", 1, "5555") + line("99:00:00:00", 1, "3333"));
  ASSERT_EQ(s.opened, kStatusOk);
  EXPECT_TRUE(s.logger->holds("out of time order"));
  EXPECT_TRUE(s.logger->holds("beyond the clock"));
  EXPECT_TRUE(s.logger->holds("too short"));
  EXPECT_EQ(s.pair(0), 0x1111);
  // Counted at 24, from 00:00:02:00.
  EXPECT_EQ(askTimecode(s.reader).rate, 24);
  EXPECT_EQ(s.pair(48), 0x5555);
  EXPECT_EQ(s.pair(99 * 86400 - 48), 0x3333);
  // A data line that does not split into a time code and pairs refuses the file.
  EXPECT_EQ(Reader("\n00:00:00:00         \n").opened, kStatusReadError);
}

TEST(SccReader, LinesAsWritersWriteThemAndOtherLinesReadAlike) {
  const std::pair<std::string, std::vector<uint16_t>> cases[] = {
      {"00:00:00:00\t9420 c1c2", {0x9420, 0xc1c2, 0x8080}},
      {"00:00:00:00\t9420 C1C2\r", {0x9420, 0xc1c2, 0x8080}},
      {"00:00:00:00\t9420  c1c2 ", {0x9420, 0xc1c2, 0x8080}},
      {"00:00:00:00 9420 c1c2", {0x9420, 0xc1c2, 0x8080}},
      {"00:00:00:00\t9420 c1c2c3", {0x9420, 0xc1c2, 0x8080}},
      {"00:00:00:00\t9420 c1g2", {0x9420, 0xc180, 0x8080}},
      {"00:00:00:00\t9420\tc1c2", {0x9420, 0x8080, 0x8080}},
  };
  for (const auto& [data, pairs] : cases) {
    Reader r("\n" + data + "\n");
    ASSERT_EQ(r.opened, kStatusOk) << data;
    EXPECT_EQ(r.pairs(0, 3), pairs) << data;
  }
  // Minutes off the clock in a line otherwise as writers write it.
  Reader s(line("00:00:01:00", 1, "1111") + line("00:60:00:00", 1, "2222"));
  EXPECT_TRUE(s.logger->holds("beyond the clock"));
  EXPECT_EQ(s.pairs(0, 2), (std::vector<uint16_t>{0x1111, 0x8080}));
}

// A data line of more pairs than a line read holds (runs of a minute
// without a null pair) is read whole, wherever the cut falls in a word.
TEST(SccReader, ADataLineLongerThanALineReadKeepsAllItsPairs) {
  struct Case {
    std::string lead;  // between the time code and the first word
    std::string end;   // the line end
  };
  const Case cases[] = {{"\t", "\n"}, {"\t ", "\r\n"}, {"\t  ", "\n"}, {"\t   ", "\r\n"}, {"\t    ", "\n"}};
  constexpr int kPairs = 3000;
  const auto word = [](int i) { return static_cast<uint16_t>(0x1000 + i); };
  for (const Case& c : cases) {
    std::string body = "\n00:00:00:00" + c.lead;
    char text[8];
    for (int i = 0; i < kPairs; ++i) {
      std::snprintf(text, sizeof(text), "%s%04x", i ? " " : "", word(i));
      body += text;
    }
    body += c.end + "\n00:03:00:00\t942c" + c.end;
    Reader r(body);
    ASSERT_EQ(r.opened, kStatusOk);
    EXPECT_TRUE(r.logger->texts.empty()) << r.logger->texts.front();
    EXPECT_EQ(askTimecode(r.reader).rate, 24) << c.lead.size();
    int32_t wrong = 0;
    for (int32_t f = 0; f < kPairs; ++f) wrong += r.pair(f) != word(f) ? 1 : 0;
    EXPECT_EQ(wrong, 0) << c.lead.size();
    EXPECT_EQ(r.pair(kPairs), 0x8080);
    EXPECT_EQ(r.pair(3 * 60 * 24), 0x942c) << c.lead.size();
  }
  // The rest of a long line that cannot be placed is skipped with it.
  Reader s(line("00:00:10:00", 1, "1111") + line("00:00:05:00", 2000, "2222") + line("100:00:00:00", 2000, "4444") +
           line("00:00:20:00", 1, "3333"));
  ASSERT_EQ(s.opened, kStatusOk);
  EXPECT_EQ(s.logger->texts.size(), 2u);
  EXPECT_EQ(s.pair(10 * 24), 0x3333);
}

// Files as tools of every system end their lines: LF, CR LF, a lone CR (old
// Mac tools, which FFmpeg reads too) and CR CR LF; through a file, with a
// line end where the read buffer's 64 KiB end.
TEST(SccReader, EveryKindOfLineEndReadsAlike) {
  constexpr int32_t kLines = 3000;
  constexpr size_t kBuffer = 65536;
  for (const std::string end : {"\n", "\r\n", "\r", "\r\r\n"}) {
    std::string body;
    char text[32];
    for (int32_t i = 0; i < kLines; ++i) {
      std::snprintf(text, sizeof(text), "%02d:%02d:%02d:00\t%04x", i / 3600, i / 60 % 60, i % 60, 0x1000 + i);
      body += end + text + end;
    }
    // The header line, padded to put the line end nearest the buffer's end
    // right at it.
    const std::string header = "Scenarist_SCC V1.0";
    const size_t at = body.rfind(end, kBuffer - header.size() - 1);
    const std::string file = header + std::string(kBuffer - 1 - header.size() - at, ' ') + body;
    ASSERT_EQ(file.substr(kBuffer - 1, end.size()), end);
    vt::TempDir dir("scc-reader");
    writeText(dir / "ends.scc", file);
    TRVReader* reader = sccReader(dir / "ends.scc");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(askTimecode(reader).rate, 24);
    int32_t wrong = 0;
    for (int32_t i = 0; i < kLines; ++i) {
      TRVSample* s = nullptr;
      ASSERT_EQ(reader->read(24 * i, &s, 4), kStatusOk);
      wrong += fieldOnePair(s) != 0x1000 + i ? 1 : 0;
      s->release();
    }
    EXPECT_EQ(wrong, 0) << end.size();
    reader->release();
  }
}

TEST(SccReader, HeaderOnlyOpensAndReadsNullPairs) {
  Reader r("\n");
  ASSERT_EQ(r.opened, kStatusOk);
  EXPECT_EQ(r.pair(0), 0x8080);
  EXPECT_EQ(r.pair(1000), 0x8080);
}

}  // namespace
}  // namespace captiontest
