// The MCC writer: the fixed header, one line per caption packet with the
// frame's time code, the rate line and refused rates.
#include <gtest/gtest.h>

#include "trv/glue/timecode.h"

#include <regex>
#include <sstream>

#include "caption_testing.h"
#include "mcc_writer.h"
#include "trv/property_ids.h"
#include "vorlan/testsupport/temp_dir.h"

namespace captiontest {
namespace {

namespace vt = vorlan::test;

std::vector<std::string> crLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "a line without CR LF at " << at;
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    lines.push_back(line);
    at = end + 2;
  }
  return lines;
}

std::string writeMcc(const std::vector<TRVSample*>& samples, TRVFileInfo* info = nullptr) {
  vt::TempDir dir("mcc-writer");
  TRVFilter* writer = mccWriter(dir / "out.mcc");
  EXPECT_NE(writer, nullptr);
  if (info != nullptr) {
    EXPECT_EQ(sendFileInfo(writer, info), kStatusOk);
  }
  EXPECT_EQ(runWriter(writer, samples), kStatusOk);
  writer->release();
  return vt::readFile(dir / "out.mcc");
}

const char* const kFixedHeader[] = {
    "File Format=MacCaption_MCC V1.0",
    "",
    "///////////////////////////////////////////////////////////////////////////////////",
    "// Computer Prompting and Captioning Company",
    "// Ancillary Data Packet Transfer File",
    "//",
    "// Permission to generate this format is granted provided that",
    "//   1. This ANC Transfer file format is used on an as-is basis and no warranty is given, and",
    "//   2. This entire descriptive information text is included in a generated .mcc file.",
    "//",
    "// General file format:",
    "//   HH:MM:SS:FF(tab)[Hexadecimal ANC data in groups of 2 characters]",
    "//     Hexadecimal data starts with the Ancillary Data Packet DID (Data ID defined in S291M)",
    "//       and concludes with the Check Sum following the User Data Words.",
    "//     Each time code line must contain at most one complete ancillary data packet.",
    "//     To transfer additional ANC Data successive lines may contain identical time code.",
    "//     Time Code Rate=[24, 25, 30, 30DF, 50, 60]",
    "//",
    "//   ANC data bytes may be represented by one ASCII character according to the following schema:",
    "//     G  FAh 00h 00h",
    "//     H  2 x (FAh 00h 00h)",
    "//     I  3 x (FAh 00h 00h)",
    "//     J  4 x (FAh 00h 00h)",
    "//     K  5 x (FAh 00h 00h)",
    "//     L  6 x (FAh 00h 00h)",
    "//     M  7 x (FAh 00h 00h)",
    "//     N  8 x (FAh 00h 00h)",
    "//     O  9 x (FAh 00h 00h)",
    "//     P  FBh 80h 80h",
    "//     Q  FCh 80h 80h",
    "//     R  FDh 80h 80h",
    "//     S  96h 69h",
    "//     T  61h 01h",
    "//     U  E1h 00h 00h",
    "//     Z  00h",
    "//",
    "///////////////////////////////////////////////////////////////////////////////////",
    "",
};

TEST(MccWriter, TheHeaderLinesAndOneLinePerPacket) {
  std::vector<TRVSample*> samples = {pairSample(0, 0x9420), ancSample(1, {}), pairSample(2, 0x942f)};
  const std::vector<std::string> lines = crLfLines(writeMcc(samples));
  releaseAll(samples);
  ASSERT_EQ(lines.size(), 46u);
  for (size_t i = 0; i < 38; ++i) EXPECT_EQ(lines[i], kFixedHeader[i]) << i;
  EXPECT_TRUE(std::regex_match(lines[38], std::regex("UUID=[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << lines[38];
  EXPECT_EQ(lines[39], "Creation Program=Fennotools");
  EXPECT_TRUE(std::regex_match(lines[40], std::regex("Creation Date=(Sun|Mon|Tues|Wednes|Thurs|Fri|Satur)day, "
                                                     "(January|February|March|April|May|June|July|August|September|"
                                                     "October|November|December) [1-9][0-9]?, [0-9]{4}")))
      << lines[40];
  EXPECT_TRUE(std::regex_match(lines[41], std::regex("Creation Time=([1-9]?[0-9]):([1-5]?[0-9]):([1-5]?[0-9])")))
      << lines[41];
  EXPECT_EQ(lines[42], "Time Code Rate=30");
  EXPECT_EQ(lines[43], "");
  // 61 01 49 | 96 69 49 4F 43 00 00 72 F4 FC 94 20 FD 80 80, 18 x FA 00 00, 74 00 00 0B | AB
  EXPECT_EQ(lines[44], "00:00:00:00\tT49S494f43ZZ72f4fc9420ROO74ZZ0bab");
  EXPECT_EQ(lines[45], "00:00:00:02\tT49S494f43Z0272f4fc942fROO74Z02f8ab");
}

// Consecutive frames count their time codes on from the last line; across
// minute, ten-minute and hour boundaries they equal the frame count's.
TEST(MccWriter, ConsecutiveFramesKeepTheirTimeCodes) {
  struct Case {
    int32_t numerator, denominator, timebase, drop, first;
  };
  const Case cases[] = {{30000, 1001, 30, 1, 17982 - 40}, {30000, 1001, 30, 1, 107892 - 40},
                        {60000, 1001, 60, 0, 216000 - 40}, {25, 1, 25, 0, 90000 - 40}};
  for (const Case& c : cases) {
    RateFileInfo info(c.numerator, c.denominator, c.timebase, c.drop);
    std::vector<TRVSample*> samples;
    // A gap in the middle starts the count again.
    for (int32_t f = c.first; f < c.first + 80; ++f) {
      if (f != c.first + 50) samples.push_back(pairSample(f, 0x9420));
    }
    const std::vector<std::string> lines = crLfLines(writeMcc(samples, &info));
    ASSERT_EQ(lines.size(), 44u + samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
      trv::TimeFields t = trv::framesToTimecode(samples[i]->getTimecode(), c.timebase, c.drop != 0);
      t.dropFlag = c.drop;
      EXPECT_EQ(lines[44 + i].substr(0, 12), trv::timecodeText(t) + "\t") << c.first << " + " << i;
    }
    releaseAll(samples);
  }
}

// A running time code past a day starts at midnight again, both where
// consecutive frames count on and where a frame's count is converted anew;
// FFmpeg then times the lines within the day.
TEST(MccWriter, TimeCodesPastADayStartAtMidnight) {
  struct Case {
    int32_t numerator, denominator, timebase, drop;
    const char* texts[5];
  };
  const Case cases[] = {
      {30000, 1001, 30, 1, {"23:59:59;28", "23:59:59;29", "00:00:00;00", "00:00:00;01", "01:00:00;00"}},
      {25, 1, 25, 0, {"23:59:59:23", "23:59:59:24", "00:00:00:00", "00:00:00:01", "01:00:00:00"}},
  };
  for (const Case& c : cases) {
    RateFileInfo info(c.numerator, c.denominator, c.timebase, c.drop);
    const auto day = static_cast<int32_t>(trv::framesPerDay(c.timebase, c.drop != 0));
    trv::TimeFields hour;
    hour.hours = 1;
    hour.dropFlag = c.drop;
    std::vector<TRVSample*> samples;
    for (int32_t f = day - 2; f < day + 2; ++f) samples.push_back(pairSample(f, 0x9420));
    samples.push_back(pairSample(2 * day + static_cast<int32_t>(trv::timecodeToFrames(hour, c.timebase)), 0x9420));
    vt::TempDir dir("mcc-writer");
    TRVFilter* writer = mccWriter(dir / "out.mcc");
    ASSERT_EQ(sendFileInfo(writer, &info), kStatusOk);
    ASSERT_EQ(runWriter(writer, samples), kStatusOk);
    writer->release();
    releaseAll(samples);
    const std::vector<std::string> lines = crLfLines(vt::readFile(dir / "out.mcc"));
    ASSERT_EQ(lines.size(), 49u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(lines[44 + i].substr(0, 12), std::string(c.texts[i]) + "\t") << i;
    // The installed FFmpeg's demuxer passes over lines with ";" before the
    // frames: it times the non-drop file only.
    if (c.drop != 0) continue;
    const std::vector<PeerPacket> packets = peerPackets(dir / "out.mcc");
    ASSERT_EQ(packets.size(), 5u);
    // In time order: the two lines after midnight first.
    EXPECT_EQ(packets[0].pts, 0) << c.timebase;
    EXPECT_EQ(packets[1].pts, 1) << c.timebase;
  }
}

// A frame count before 0 is the day before's: the frames from 0 on keep
// their own time codes instead of counting on from the first frame's.
TEST(MccWriter, TimeCodesBeforeMidnightAreTheDayBefores) {
  struct Case {
    int32_t numerator, denominator, timebase, drop;
    const char* texts[5];
  };
  const Case cases[] = {
      {30000, 1001, 30, 1, {"23:59:59;27", "23:59:59;29", "00:00:00;00", "00:00:00;01", "00:00:00;05"}},
      {25, 1, 25, 0, {"23:59:59:22", "23:59:59:24", "00:00:00:00", "00:00:00:01", "00:00:00:05"}},
  };
  for (const Case& c : cases) {
    RateFileInfo info(c.numerator, c.denominator, c.timebase, c.drop);
    std::vector<TRVSample*> samples;
    for (int32_t f : {-3, -1, 0, 1, 5}) samples.push_back(pairSample(f, 0x9420));
    vt::TempDir dir("mcc-writer");
    TRVFilter* writer = mccWriter(dir / "out.mcc");
    ASSERT_EQ(sendFileInfo(writer, &info), kStatusOk);
    ASSERT_EQ(runWriter(writer, samples), kStatusOk);
    writer->release();
    releaseAll(samples);
    const std::vector<std::string> lines = crLfLines(vt::readFile(dir / "out.mcc"));
    ASSERT_EQ(lines.size(), 49u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(lines[44 + i].substr(0, 12), std::string(c.texts[i]) + "\t") << i;
  }
}

TEST(MccWriter, RatesAndDropFrameTimeCodes) {
  struct Case {
    int32_t numerator, denominator, timebase, drop;
    TRVStatus status;
    const char* rateLine;
    int32_t timecode;
    const char* timecodeText;
  };
  const Case cases[] = {
      {30000, 1001, 30, 1, kStatusOk, "Time Code Rate=30DF", 107892, "01:00:00;00"},
      {30000, 1001, 30, 0, kStatusOk, "Time Code Rate=30", 107892, "00:59:56:12"},
      {24000, 1001, 24, 0, kStatusOk, "Time Code Rate=24", 86400, "01:00:00:00"},
      {25, 1, 25, 0, kStatusOk, "Time Code Rate=25", 90001, "01:00:00:01"},
      {60000, 1001, 60, 0, kStatusOk, "Time Code Rate=60", 216000, "01:00:00:00"},
      // No frame numbers are dropped at 23.976 and 25, whatever the drop flag says.
      {25, 1, 25, 1, kStatusOk, "Time Code Rate=25", 1500, "00:01:00:00"},
      {24000, 1001, 24, 1, kStatusOk, "Time Code Rate=24", 86400, "01:00:00:00"},
  };
  for (const Case& c : cases) {
    RateFileInfo info(c.numerator, c.denominator, c.timebase, c.drop);
    std::vector<TRVSample*> samples = {pairSample(c.timecode, 0x9420)};
    const std::vector<std::string> lines = crLfLines(writeMcc(samples, &info));
    releaseAll(samples);
    ASSERT_EQ(lines.size(), 45u);
    EXPECT_EQ(lines[42], c.rateLine);
    EXPECT_EQ(lines[44].substr(0, 12), std::string(c.timecodeText) + "\t");
  }
  // 59.94 drop-frame, rates above 60 and a rate of 0 are refused and go no further.
  const int32_t refused[][4] = {{60000, 1001, 60, 1}, {120, 1, 120, 0}, {0, 1, 0, 0}};
  for (const auto& r : refused) {
    RateFileInfo info(r[0], r[1], r[2], r[3]);
    vt::TempDir dir("mcc-writer");
    TRVFilter* writer = mccWriter(dir / "out.mcc");
    EXPECT_EQ(sendFileInfo(writer, &info), kStatusNotEnoughPaddings);
    writer->release();
  }
}

TEST(MccWriter, TheCaptionPacketOfABufferOfSeveralPackets) {
  const Bytes buffer = {0x41, 0x05, 0x00, 0x07, 2, 0xAA, 0xBB, 0x61, 0x01, 0x00, 0x09, 3, 0xA0, 0x0B, 0x00};
  std::vector<TRVSample*> samples = {ancSample(0, buffer)};
  const std::vector<std::string> lines = crLfLines(writeMcc(samples));
  releaseAll(samples);
  ASSERT_EQ(lines.size(), 45u);
  // 61 01 03 A0 0B 00, checksum 10: whole bytes only, never "aZb".
  EXPECT_EQ(lines[44], "00:00:00:00\tT03a00bZ10");
}

TEST(MccWriter, NoCaptionsLeaveTheHeaderOnlyAndAStoppedRunNothing) {
  std::vector<TRVSample*> samples = {ancSample(0, {}), ancSample(1, {0x41, 0x05, 0x00, 0x07, 0})};
  EXPECT_EQ(crLfLines(writeMcc(samples)).size(), 44u);
  vt::TempDir dir("mcc-writer");
  TRVFilter* writer = mccWriter(dir / "out.mcc");
  TRVProperty kind = trv::makeProperty(kPropWriterKind);
  EXPECT_EQ(writer->getProperty(&kind), kStatusOk);
  EXPECT_EQ(kind.read<int64_t>(4), 18);
  EXPECT_EQ(runWriter(writer, samples, kStatusAbortedByUser), kStatusOk);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  writer->release();
  TRVFilter* lost = mccWriter(dir / "missing" / "out.mcc");
  EXPECT_EQ(lost->process(samples[0]), kStatusWriteError);
  lost->release();
  releaseAll(samples);
}

}  // namespace
}  // namespace captiontest
