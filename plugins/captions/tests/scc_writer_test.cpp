// The SCC writer: data lines from runs of field-1 pairs, time codes at the
// job's rate, and the file put in place only at a normal end.
#include <gtest/gtest.h>

#include <cstdio>

#include "caption_testing.h"
#include "trv/glue/captions.h"
#include "trv/glue/timecode.h"
#include "trv/property_ids.h"
#include "vorlan/testsupport/temp_dir.h"

namespace captiontest {
namespace {

namespace vt = vorlan::test;

// An ANC packet whose CDP carries the given triplets after the flags.
Bytes cdpPacket(uint8_t flags, const Bytes& sections) {
  Bytes cdp = {0x96, 0x69, 0, 0x4F, flags, 0, 1};
  cdp.insert(cdp.end(), sections.begin(), sections.end());
  cdp.insert(cdp.end(), {0x74, 0, 1, 0});
  cdp[2] = static_cast<uint8_t>(cdp.size());
  Bytes packet = {0x61, 0x01, 0x00, 0x09, static_cast<uint8_t>(cdp.size())};
  packet.insert(packet.end(), cdp.begin(), cdp.end());
  return packet;
}

std::string written(const std::vector<TRVSample*>& samples, TRVFileInfo* info = nullptr) {
  vt::TempDir dir("scc-writer");
  TRVFilter* writer = sccWriter(dir / "out.scc");
  EXPECT_NE(writer, nullptr);
  if (info != nullptr) {
    EXPECT_EQ(sendFileInfo(writer, info), kStatusOk);
  }
  EXPECT_EQ(runWriter(writer, samples), kStatusOk);
  writer->release();
  return std::filesystem::exists(dir / "out.scc") ? vt::readFile(dir / "out.scc") : "(none)";
}

struct Samples {
  std::vector<TRVSample*> list;
  ~Samples() { releaseAll(list); }
};

TEST(SccWriter, RunsOfPairsBecomeDataLines) {
  Samples s;
  const uint16_t pairs[] = {0x9420, 0x9420, 0x94ae, 0x94ae, 0x8080, 0x8080, 0xc1c2};
  for (int32_t f = 0; f < 7; ++f) s.list.push_back(pairSample(f, pairs[f]));
  EXPECT_EQ(written(s.list),
            "Scenarist_SCC V1.0\r\n\r\n00:00:00:00\t9420 9420 94ae 94ae\r\n\r\n00:00:00:06\tc1c2\r\n\r\n");
}

TEST(SccWriter, AChainWithoutFieldOneDataLeavesTheHeaderAndAnEmptyLine) {
  Samples s;
  for (int32_t f = 0; f < 3; ++f) s.list.push_back(pairSample(f, 0x8080));
  // Field 2 and DTVCC triplets are never written.
  s.list.push_back(ancSample(3, cdpPacket(0x43, {0x72, 0xE3, 0xFD, 0x94, 0x20, 0xFE, 0x11, 0x22, 0xFF, 0x33, 0x44})));
  EXPECT_EQ(written(s.list), "Scenarist_SCC V1.0\r\n\r\n");
}

TEST(SccWriter, DropFrameTimeCodesAtTwentyNineNinetySeven) {
  struct Case {
    int32_t numerator, denominator, timebase, timecode;
    const char* line;
  };
  // A drop flag counts drop-frame at 29.97 only; 25 and 23.976 keep every frame number.
  const Case cases[] = {{30000, 1001, 30, 107892, "01:00:00;00"},
                        {25, 1, 25, 1500, "00:01:00:00"},
                        {24000, 1001, 24, 86400, "01:00:00:00"},
                        // A running count a day and an hour on: the hour after 23 is 00.
                        {30000, 1001, 30, 2589408 + 107892, "01:00:00;00"}};
  for (const Case& c : cases) {
    Samples s;
    s.list.push_back(pairSample(c.timecode, 0x9420));
    RateFileInfo info(c.numerator, c.denominator, c.timebase, 1);
    EXPECT_EQ(written(s.list, &info), std::string("Scenarist_SCC V1.0\r\n\r\n") + c.line + "\t9420\r\n\r\n")
        << c.numerator << "/" << c.denominator;
  }
}

// Lines apart by a few frames to over half a minute, across the dropped
// numbers of a minute, the tenth minutes, the hour and the day's end, stamped
// as a frame's count converted on its own is.
TEST(SccWriter, LinesApartKeepTheTimeCodesOfTheirCounts) {
  struct Case {
    int32_t numerator, denominator, timebase, drop;
  };
  const Case cases[] = {{30000, 1001, 30, 1}, {60000, 1001, 60, 1}, {25, 1, 25, 0}};
  for (const Case& c : cases) {
    const auto day = static_cast<int32_t>(trv::framesPerDay(c.timebase, c.drop != 0));
    const int32_t minute = 60 * c.timebase, tenMinutes = day / 144;
    const int32_t starts[] = {minute - 3, 2 * minute - 5, tenMinutes - 7, day / 24 - 40, day - 61, day - 1};
    const int32_t steps[] = {2, 3, c.timebase - 1, c.timebase + 1, 2 * c.timebase + 3, 30 * c.timebase,
                             30 * c.timebase + 1};
    Samples s;
    std::string expected = "Scenarist_SCC V1.0";
    for (int32_t start : starts) {
      int32_t f = start;
      for (int32_t step : steps) {
        s.list.push_back(pairSample(f, 0x9420));
        s.list.push_back(pairSample(f + 1, 0x8080));
        trv::TimeFields t = trv::framesToTimecode(f, c.timebase, c.drop != 0);
        t.hours %= 24;
        expected += "\r\n\r\n" + trv::timecodeText(t) + "\t9420";
        f += step;
      }
    }
    RateFileInfo info(c.numerator, c.denominator, c.timebase, c.drop);
    EXPECT_EQ(written(s.list, &info), expected + "\r\n\r\n") << c.timebase;
  }
}

TEST(SccWriter, AFrameWithoutAPairEndsTheLine) {
  Samples s;
  s.list.push_back(pairSample(0, 0x1111));
  s.list.push_back(ancSample(1, {}));                                             // no caption packet
  s.list.push_back(pairSample(2, 0x2222));
  s.list.push_back(ancSample(3, cdpPacket(0x43, {0x72, 0xE1, 0xFA, 0x00, 0x00})));  // no field-1 triplet
  s.list.push_back(pairSample(4, 0x3333));
  EXPECT_EQ(written(s.list), "Scenarist_SCC V1.0\r\n\r\n00:00:00:00\t1111\r\n\r\n00:00:00:02\t2222\r\n\r\n"
                             "00:00:00:04\t3333\r\n\r\n");
}

TEST(SccWriter, TimeCodeSectionsAreSteppedOverAndOtherSectionsWriteNothing) {
  Samples s;
  s.list.push_back(ancSample(0, cdpPacket(0xC3, {0x71, 1, 2, 3, 4, 0x72, 0xE1, 0xFC, 0x94, 0x20})));
  s.list.push_back(ancSample(1, cdpPacket(0x43, {0x73, 0xE1, 0xFC, 0x94, 0x2f})));
  // cc_count 31 in a packet that ends after one triplet.
  s.list.push_back(ancSample(2, {0x61, 0x01, 0, 9, 12, 0x96, 0x69, 12, 0x4F, 0x43, 0, 1, 0x72, 0xFF, 0xFC, 0x94, 0x2f}));
  EXPECT_EQ(written(s.list), "Scenarist_SCC V1.0\r\n\r\n00:00:00:00\t9420\r\n\r\n00:00:00:02\t942f\r\n\r\n");
}

// A packet of three triplets, field 1, then of the given type, then field 1,
// with the frame's sequence counter in its header and footer.
Bytes threeTriplets(int32_t frame, uint16_t first, uint8_t middleType, uint16_t middle, uint16_t last) {
  const auto high = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
  const auto low = [](uint16_t v) { return static_cast<uint8_t>(v); };
  Bytes packet = cdpPacket(0x43, {0x72, 0xE3, 0xFC, high(first), low(first), middleType, high(middle), low(middle),
                                  0xFC, high(last), low(last)});
  const auto sequence = static_cast<uint16_t>(frame);
  packet[10] = packet[packet.size() - 3] = high(sequence);
  packet[11] = packet[packet.size() - 2] = low(sequence);
  return packet;
}

TEST(SccWriter, PacketsLaidOutAlikeWriteThePairsOfEveryFieldOneTriplet) {
  Samples s;
  s.list.push_back(ancSample(0, threeTriplets(0, 0x8080, 0xFA, 0x0000, 0x8080)));  // nothing to write
  s.list.push_back(ancSample(1, threeTriplets(1, 0x9420, 0xFA, 0x0000, 0x8080)));
  s.list.push_back(ancSample(2, threeTriplets(2, 0x9420, 0xFA, 0x0000, 0xc1c2)));
  // The middle triplet turns to field 1: null, then with a pair.
  s.list.push_back(ancSample(3, threeTriplets(3, 0x8080, 0xFC, 0x0000, 0x8080)));
  s.list.push_back(ancSample(4, threeTriplets(4, 0x8080, 0xFC, 0x1111, 0x8080)));
  s.list.push_back(ancSample(5, threeTriplets(5, 0x2222, 0xFA, 0x3333, 0x8080)));
  EXPECT_EQ(written(s.list), "Scenarist_SCC V1.0\r\n\r\n00:00:00:01\t9420\r\n\r\n00:00:00:02\t9420 c1c2\r\n\r\n"
                             "00:00:00:04\t1111\r\n\r\n00:00:00:05\t2222\r\n\r\n");
}

// A frame whose 31 field-1 triplets alternate pairs and null pairs starts
// fifteen lines; the frames before it fill the text written so far to near
// a whole block, at several distances from its end.
TEST(SccWriter, AFrameOfFifteenLinesNearTheEndOfABlock) {
  Bytes triplets = {0x72, 0xE0 | 31};
  for (int32_t i = 0; i < 31; ++i) {
    const bool null = i % 2 == 1;
    triplets.insert(triplets.end(), {0xFC, static_cast<uint8_t>(null ? 0x80 : 0xC1 + i / 2),
                                     static_cast<uint8_t>(null ? 0x80 : 0xD1 + i / 2)});
  }
  for (int32_t before : {13050, 13080, 13092, 13100, 13104}) {
    Samples s;
    std::string expected = "Scenarist_SCC V1.0\r\n\r\n00:00:00:00\t1111";
    s.list.push_back(pairSample(0, 0x1111));
    for (int32_t f = 1; f < before; ++f) {
      s.list.push_back(pairSample(f, 0x1111));
      expected += " 1111";
    }
    s.list.push_back(ancSample(before, cdpPacket(0x43, triplets)));
    const std::string timecode = trv::timecodeText(trv::framesToTimecode(before, 30, false));
    // Its first pair goes on in the line of the frame before.
    for (int32_t i = 0; i < 16; ++i) {
      char pair[5];
      std::snprintf(pair, sizeof(pair), "%02x%02x", 0xC1 + i, 0xD1 + i);
      expected += (i == 0 ? std::string(" ") : "\r\n\r\n" + timecode + "\t") + pair;
    }
    // Its last pair is no null pair: the next frame's goes on in its line.
    s.list.push_back(pairSample(before + 1, 0x2222));
    expected += " 2222\r\n\r\n";
    EXPECT_EQ(written(s.list), expected) << before;
  }
}

TEST(SccWriter, TheTargetAppearsOnlyAtANormalEnd) {
  vt::TempDir dir("scc-writer");
  Samples s;
  s.list.push_back(pairSample(0, 0x9420));
  TRVFilter* writer = sccWriter(dir / "out.scc");
  TRVProperty kind = trv::makeProperty(kPropWriterKind);
  EXPECT_EQ(writer->getProperty(&kind), kStatusOk);
  EXPECT_EQ(kind.read<int64_t>(4), 17);
  EXPECT_EQ(writer->process(s.list[0]), kStatusOk);
  EXPECT_FALSE(std::filesystem::exists(dir / "out.scc"));
  EXPECT_EQ(writer->endOfStream(1, kStatusAbortedByUser), kStatusOk);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  writer->release();

  TRVFilter* lost = sccWriter(dir / "missing" / "out.scc");
  EXPECT_EQ(lost->process(s.list[0]), kStatusWriteError);
  lost->release();
  RateFileInfo zero(0, 1, 0, 0);
  TRVFilter* refusing = sccWriter(dir / "out.scc");
  EXPECT_EQ(sendFileInfo(refusing, &zero), kStatusNotEnoughPaddings);
  refusing->release();
}

// A target whose name takes the full 255 bytes is written under that name:
// the temporary file beside it is cut to fit.
TEST(SccWriter, ATargetOfTheFullNameLengthIsWritten) {
  vt::TempDir dir("scc-writer");
  const std::string name = std::string(251, 's') + ".scc";
  Samples s;
  s.list.push_back(pairSample(0, 0x9420));
  TRVFilter* writer = sccWriter(dir / name);
  EXPECT_EQ(runWriter(writer, s.list), kStatusOk);
  writer->release();
  ASSERT_TRUE(std::filesystem::exists(dir / name));
  EXPECT_EQ(vt::readFile(dir / name), "Scenarist_SCC V1.0\r\n\r\n00:00:00:00\t9420\r\n\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace captiontest
