// The trim chain and the frames its edit list puts out: ranges of source A
// copied to the main chain, fillers through the encoder, replacements from
// source B through their decoder, cuts leaving gaps, time codes following.
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <regex>

#include "chain_test_support.h"
#include "vorlan/testsupport/address_space_room.h"

namespace chaintest {
namespace {

struct Seg {
  int32_t start, length, sourceStart, sourceCount, type;
};

class Trim : public ChainTest {
 protected:
  TRVTrimmer* trimmer(bool secondSource = false) {
    second_ = movieFile("second.mov");
    TRVTrimmer* job = nullptr;
    EXPECT_EQ(core_->getTrimmer(&job, sink_, 0, source_.c_str(), target_.c_str(),
                                secondSource ? second_.c_str() : nullptr, 8, 24, 0, nullptr, nullptr, false),
              kStatusOk);
    return job;
  }
  // Each output frame's route: the first object that saw it and its time
  // code ("bitratefix 2@100").
  std::vector<std::string> routes() {
    std::vector<std::string> out;
    std::set<int32_t> seen;
    const std::regex line("(\\S+) process (-?\\d+) tc (-?\\d+) type (-?\\d+)");
    for (const std::string& l : journal().lines()) {
      std::smatch m;
      if (!std::regex_match(l, m, line)) continue;
      const int32_t frame = std::stoi(m[2]);
      if (!seen.insert(frame).second) continue;
      out.push_back(m[1].str() + "@" + m[3].str());
    }
    return out;
  }
  std::vector<std::string> reads() {
    std::vector<std::string> out;
    for (const std::string& e : journal().eventsOf("reader"))
      if (e.rfind("read", 0) == 0) out.push_back(e.substr(5, e.find(' ', 5) - 5));
    return out;
  }
  std::wstring second_;
};

TEST_F(Trim, ChainAndRecords) {
  TRVTrimmer* job = trimmer();
  EXPECT_EQ(job->setTimecode(25, 100, 0, 25), kStatusOk);
  EXPECT_EQ(job->addSegment(0, 2, 0, 0, 0), kStatusOk);
  ASSERT_EQ(job->start(), kStatusOk);
  EXPECT_EQ(sink_->waitEnd(), 0);
  job->release();
  EXPECT_EQ(journal().processOrder(),
            (std::vector<std::string>{"bitratefix", "audio", "wavinserter", "writer", "sink"}));
  // The re-encoding records go to the head and then to the encoder, whose
  // output joins the main chain: the writer sees each of them twice.
  EXPECT_EQ(journal().idsAt("writer"), ids({47, 34, 0, 4, 91, 10, 7, 1, 11, 12, 2, 34, 0, 0, 4, 4, 10, 10, 1, 1, 12,
                                            12, 2, 2, 31, 73, 7, 41, 14, 14, 9, 9}));
  EXPECT_EQ(journal().idsAt("encoder"), ids({47, 37, 0, 4, 10, 1, 12, 2, 14, 9}));
  EXPECT_EQ(journal().lastRecord("writer", kPropFrameCount).value64(), 2);
  EXPECT_EQ(journal().lastRecord("writer", kPropTimecode).read<int32_t>(12), 100);
  destroyCore();
  const std::string log = logText();
  EXPECT_TRUE(std::regex_search(log, std::regex("TRVCoreImpl::getTrimmer.*ADD OPERATION MEMBER TO: ([0-9A-F]{16} ){7}")))
      << log;
}

TEST_F(Trim, EditListsPutOutTheirFrames) {
  struct Case {
    const char* name;
    std::vector<Seg> segments;
    std::vector<std::string> routes;
    std::vector<std::string> reads;
  } cases[] = {
      {"a range", {{2, 3, 0, 0, 0}}, {"bitratefix@100", "bitratefix@101", "bitratefix@102"}, {"2", "3", "4"}},
      {"a cut inside",
       {{0, 6, 0, 0, 0}, {2, 2, 0, 0, 3}},
       {"bitratefix@100", "bitratefix@101", "bitratefix@102", "bitratefix@103"},
       {"0", "1", "4", "5"}},
      {"a cut over the first frames",
       {{0, 5, 0, 0, 0}, {0, 2, 0, 0, 3}},
       {"bitratefix@102", "bitratefix@103", "bitratefix@104"},
       {"2", "3", "4"}},
      {"a cut over the whole range", {{2, 3, 0, 0, 0}, {0, 10, 0, 0, 3}}, {}, {}},
      {"a filler",
       {{0, 4, 0, 0, 0}, {2, 2, 0, 0, 1}},
       {"bitratefix@100", "bitratefix@101", "encoder@102", "encoder@103", "bitratefix@104", "bitratefix@105"},
       {"0", "1", "2", "3"}},
      {"a leader before the start",
       {{0, 2, 0, 0, 0}, {0, 2, 0, 0, 2}},
       {"encoder@98", "encoder@99", "bitratefix@100", "bitratefix@101"},
       {"0", "1"}},
      {"a replacement",
       {{0, 5, 0, 0, 0}, {1, 2, 10, 3, 4}},
       {"bitratefix@100", "decoder@101", "decoder@102", "decoder@103", "bitratefix@104", "bitratefix@105"},
       {"0", "10", "11", "12", "3", "4"}},
      // Segments on a range's first or last frame act on that frame.
      {"a cut of the first frame",
       {{0, 5, 0, 0, 0}, {0, 1, 0, 0, 3}},
       {"bitratefix@101", "bitratefix@102", "bitratefix@103", "bitratefix@104"},
       {"1", "2", "3", "4"}},
      {"a cut of the last frame",
       {{0, 5, 0, 0, 0}, {4, 1, 0, 0, 3}},
       {"bitratefix@100", "bitratefix@101", "bitratefix@102", "bitratefix@103"},
       {"0", "1", "2", "3"}},
      {"a filler before the last frame",
       {{0, 4, 0, 0, 0}, {3, 1, 0, 0, 1}},
       {"bitratefix@100", "bitratefix@101", "bitratefix@102", "encoder@103", "bitratefix@104"},
       {"0", "1", "2", "3"}},
      {"a replacement of the last frame",
       {{0, 5, 0, 0, 0}, {4, 1, 10, 1, 4}},
       {"bitratefix@100", "bitratefix@101", "bitratefix@102", "bitratefix@103", "decoder@104"},
       {"0", "1", "2", "3", "10"}},
      {"a replacement of a one-frame range", {{2, 1, 0, 0, 0}, {2, 1, 10, 1, 4}}, {"decoder@100"}, {"10"}},
      // The second cut runs on over the piece the first one left after it.
      {"cuts that overlap",
       {{0, 8, 0, 0, 0}, {2, 2, 0, 0, 3}, {1, 4, 0, 0, 3}},
       {"bitratefix@100", "bitratefix@101", "bitratefix@102", "bitratefix@103"},
       {"0", "5", "6", "7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal().reset();
    TRVTrimmer* job = trimmer(true);
    job->setTimecode(25, 100, 0, 25);
    for (const Seg& s : c.segments)
      ASSERT_EQ(job->addSegment(s.start, s.length, s.sourceStart, s.sourceCount, s.type), kStatusOk);
    ASSERT_EQ(job->start(), kStatusOk);
    EXPECT_EQ(sink_->waitEnd(), 0);
    job->release();
    EXPECT_EQ(routes(), c.routes);
    EXPECT_EQ(reads(), c.reads);
    // The frame count the writer expects is what the list puts out.
    EXPECT_EQ(journal().lastRecord("writer", kPropFrameCount).value64(), static_cast<int64_t>(c.routes.size()));
    delete sink_;
    sink_ = new Sink;
  }
}

TEST_F(Trim, H264RangesWidenToWholeGops) {
  scenario().codec = kCodecH264;
  TRVTrimmer* job = trimmer();
  EXPECT_EQ(job->addSegment(0, 2, 0, 0, 1), kStatusNoAspectCode);
  job->setTimecode(25, 100, 0, 25);
  EXPECT_EQ(job->addSegment(5, 4, 0, 0, 0), kStatusOk);
  ASSERT_EQ(job->start(), kStatusOk);
  EXPECT_EQ(sink_->waitEnd(), 0);
  job->release();
  // Frames 5-8 lie in the GOPs 4-7 and 8-11: one frame hidden at the start.
  EXPECT_EQ(reads(), (std::vector<std::string>{"4", "5", "6", "7", "8", "9", "10", "11"}));
  EXPECT_EQ(journal().lastRecord("writer", kPropInsertPosition).value64(), 1);
  EXPECT_EQ(journal().lastRecord("writer", kPropDuration).value64(), 4);
  EXPECT_EQ(journal().lastRecord("writer", kPropTimecode).read<int32_t>(12), 99);
  EXPECT_EQ(journal().lastRecord("writer", kPropFrameCount).value64(), 8);
  EXPECT_EQ(routes().front(), "audio@99");  // no codec filter for H.264
}

// A range that starts just after midnight whose GOP begins before it: the
// key frame written first carries the time code of the day before, not
// 00:00:00:00 (which would put every frame shown hidden frames late).
TEST_F(Trim, H264RangeJustAfterMidnightStartsOnTheDayBefore) {
  scenario().codec = kCodecH264;
  TRVTrimmer* job = trimmer();
  job->setTimecode(25, 0, 0, 25);
  ASSERT_EQ(job->addSegment(5, 4, 0, 0, 0), kStatusOk);
  ASSERT_EQ(job->start(), kStatusOk);
  EXPECT_EQ(sink_->waitEnd(), 0);
  job->release();
  EXPECT_EQ(journal().lastRecord("writer", kPropInsertPosition).value64(), 1);
  EXPECT_EQ(journal().lastRecord("writer", kPropTimecode).read<int32_t>(12), 24 * 3600 * 25 - 1);
}

// A read answered with all bits set (the DPX reader's unreadable frame) is
// a read error too, never the status the tools count as success.
TEST_F(Trim, AFailedReadIsReportedAfterTheLaterRanges) {
  for (const TRVStatus answer : {kStatusReadError, kStatusAllBits}) {
    SCOPED_TRACE(answer);
    journal().reset();
    scenario().readFailAt = 1;
    scenario().readFailStatus = answer;
    TRVTrimmer* job = trimmer();
    job->setTimecode(25, 0, 0, 25);
    job->addSegment(0, 5, 0, 0, 0);
    job->addSegment(2, 1, 0, 0, 3);  // splits the range: 0-1 and 3-4
    ASSERT_EQ(job->start(), kStatusOk);
    EXPECT_EQ(sink_->waitEnd(), static_cast<int32_t>(kStatusReadError));
    job->release();
    EXPECT_EQ(reads(), (std::vector<std::string>{"0", "1", "3", "4"}));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "target.mov"));
    delete sink_;
    sink_ = new Sink;
  }
}

// A long-GOP range starts with its first GOP decoded and coded again; a
// frame of that GOP that cannot be read fails the trim like any other read.
TEST_F(Trim, AFailedReadInARecodedGopFailsTheTrim) {
  for (const int32_t at : {0, 2}) {
    SCOPED_TRACE(at);
    journal().reset();
    scenario().codec = kCodecXdcam;
    scenario().readFailAt = at;
    TRVTrimmer* job = trimmer();
    job->setTimecode(25, 0, 0, 25);
    job->addSegment(1, 4, 0, 0, 0);  // frames 1-4: GOP 0-3 recoded, 4 copied
    ASSERT_EQ(job->start(), kStatusOk);
    EXPECT_EQ(sink_->waitEnd(), static_cast<int32_t>(kStatusReadError));
    job->release();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "target.mov"));
    delete sink_;
    sink_ = new Sink;
  }
}

// A frame of the re-coded GOP that its decoder (or the encoder behind it)
// refuses is missing from the output: the trim fails with that status
// instead of going on to a target that lacks it.
TEST_F(Trim, AFailedFrameOfARecodedGopFailsTheTrim) {
  for (const int32_t at : {1, 3}) {
    SCOPED_TRACE(at);
    journal().reset();
    scenario().codec = kCodecXdcam;
    scenario().failProcess["decoder"] = {at, kStatusDecodeFailed};
    TRVTrimmer* job = trimmer();
    job->setTimecode(25, 0, 0, 25);
    job->addSegment(1, 4, 0, 0, 0);  // frames 1-4: GOP 0-3 recoded, 4 copied
    ASSERT_EQ(job->start(), kStatusOk);
    EXPECT_EQ(sink_->waitEnd(), static_cast<int32_t>(kStatusDecodeFailed));
    job->release();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "target.mov"));
    delete sink_;
    sink_ = new Sink;
  }
}

TEST_F(Trim, AKeptFrameContinuesAFailedOneEnds) {
  struct Case {
    std::map<std::string, TRVStatus> answer;
    std::map<std::string, std::pair<int32_t, TRVStatus>> fail;
    int32_t status;
    size_t outputs;
  } cases[] = {
      {{{"encoder", kStatusNeedMoreData}}, {}, 0, 5},
      // Output frame 3 is base frame 1; base frame 2 is never sent.
      {{}, {{"bitratefix", {3, kStatusWriteError}}}, static_cast<int32_t>(kStatusWriteError), 4},
  };
  for (const Case& c : cases) {
    journal().reset();
    scenario().answerProcess = c.answer;
    scenario().failProcess = c.fail;
    TRVTrimmer* job = trimmer();
    job->setTimecode(25, 0, 0, 25);
    job->addSegment(0, 3, 0, 0, 0);
    job->addSegment(1, 2, 0, 0, 1);  // fillers through the encoder after frame 0
    ASSERT_EQ(job->start(), kStatusOk);
    EXPECT_EQ(sink_->waitEnd(), c.status);
    job->release();
    EXPECT_EQ(routes().size(), c.outputs);
    delete sink_;
    sink_ = new Sink;
  }
}

// A segment whose end (start + length), or whose source-B end, is no 32-bit
// frame number is refused; a job started anyway ends with that refusal
// having read nothing, never wrapped round into a run that ends 0.
TEST_F(Trim, SegmentsPast32BitFrameNumbersAreRefused) {
  constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;
  struct Case {
    const char* name;
    std::vector<Seg> segments;
    size_t refused;  // the segment refused
  } cases[] = {
      {"a range past the last frame number", {{kMax - 9, 10, 0, 0, 0}}, 0},
      {"a range below the first", {{kMin + 9, -10, 0, 0, 0}}, 0},
      {"a cut past the last frame number", {{kMax - 99, 99, 0, 0, 0}, {kMax - 10, 11, 0, 0, 3}}, 1},
      {"a filler past the last frame number", {{0, 4, 0, 0, 0}, {kMax, 1, 0, 0, 1}}, 1},
      {"a replacement from past the last source frame", {{0, 5, 0, 0, 0}, {1, 2, kMax - 1, 2, 4}}, 1},
      {"a cut of a negative length", {{0, 5, 0, 0, 0}, {3, -2, 0, 0, 3}}, 1},
      {"a replacement of a negative count", {{0, 5, 0, 0, 0}, {1, 2, 10, -3, 4}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal().reset();
    TRVTrimmer* job = trimmer(true);
    job->setTimecode(25, 100, 0, 25);
    for (size_t i = 0; i < c.segments.size(); ++i) {
      const Seg& s = c.segments[i];
      EXPECT_EQ(job->addSegment(s.start, s.length, s.sourceStart, s.sourceCount, s.type),
                i == c.refused ? kStatusWrongData : kStatusOk);
    }
    ASSERT_EQ(job->start(), kStatusOk);
    EXPECT_EQ(sink_->waitEnd(), static_cast<int32_t>(kStatusWrongData));
    job->release();
    EXPECT_EQ(reads(), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(dir_ / "target.mov"));
    delete sink_;
    sink_ = new Sink;
  }
  // A range that ends on the last frame number (its next frame is the
  // largest one) is taken.
  TRVTrimmer* job = trimmer(true);
  EXPECT_EQ(job->addSegment(kMax - 9, 9, 0, 0, 0), kStatusOk);
  EXPECT_EQ(job->addSegment(0, 1, kMax - 1, 1, 4), kStatusOk);
  job->release();
}

// A run re-cuts the sound through buffers of 2002 sample frames (64 MiB
// for 8192 channels of 32 bits). When they cannot be had, here in a child
// whose address space has room for none (32 MiB) or for the first of them
// (100 MiB), the trim fails as out of memory: it neither ends the process
// nor goes on without sound.
int trimWithRoomFor(TRVTrimmer* job, Sink* sink, rlim_t room) {
  job->setTimecode(25, 0, 0, 25);
  job->addSegment(0, 2, 0, 0, 0);
  int32_t end = -1;
  {
    const vorlan::test::AddressSpaceRoom limit(room);
    if (!limit.set()) return 2;
    if (job->start() != kStatusOk) return 3;
    end = sink->waitEnd();
  }
  job->release();
  return end == static_cast<int32_t>(kStatusOutOfMemory) ? 0 : 10 + end;
}

TEST_F(Trim, SoundBuffersThatCannotBeHadFailTheTrim) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address space limit is no test under the address sanitizer";
#else
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  scenario().audioChannels = 8192;
  scenario().audioBits = 32;
  for (const rlim_t room : {rlim_t(32) << 20, rlim_t(100) << 20}) {
    SCOPED_TRACE(room);
    EXPECT_EXIT(_exit(trimWithRoomFor(trimmer(), sink_, room)), ::testing::ExitedWithCode(0), "");
  }
  GTEST_FLAG_SET(death_test_style, style);
#endif
}

TEST_F(Trim, MissingPartsFailTheOperation) {
  struct Case {
    const char* refused;
    TRVStatus status;
  } cases[] = {{"reader", kStatusUnsupportedFile},  {"writer", kStatusUnsupportedFile},
               {"wavinserter", kStatusAllBits},     {"audio", kStatusAllBits},
               {"bitratefix", kStatusUnsupportedFile}, {"decoder", kStatusUnsupportedFile},
               {"encoder", kStatusUnsupportedFile}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    journal().reset();
    scenario().refused.insert(c.refused);
    TRVTrimmer* job = reinterpret_cast<TRVTrimmer*>(1);
    EXPECT_EQ(core_->getTrimmer(&job, sink_, 0, source_.c_str(), target_.c_str(), nullptr, 8, 24, 0, nullptr,
                                nullptr, false),
              c.status);
    EXPECT_EQ(job, nullptr);
    EXPECT_EQ(liveObjects(), 0);
  }
}

}  // namespace
}  // namespace chaintest
