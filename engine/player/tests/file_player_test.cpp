// The file player over a scripted reader, its audio playback filter in the
// pacing form with a test clock: the frames each request shows, in order,
// with the ends of runs and of failed reads; what is refused during a run;
// the file's own timeline; a release from inside the sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <sstream>

#include "player_test_support.h"
#include "trv/identifiers.h"
#include "vorlan/player/players.h"

namespace {

using namespace playertest;
using vorlan::player::AudioLayout;

struct FilePlayerHarness {
  explicit FilePlayerHarness(int32_t duration = 10, int32_t startOffset = 0) {
    info->values().duration = duration;
    info->values().essenceDuration = duration + startOffset;
    info->values().startOffset = startOffset;
    info->values().rateNumerator = 25;
    auto audio = [this](TRVFilter** out, const AudioLayout& layout) {
      return vorlan::player::createAudioPlaybackFilter(out, layout, nullptr, sleeper);
    };
    EXPECT_EQ(vorlan::player::createFilePlayer(&player, info, reader, nullptr, sink, audio), kStatusOk);
  }
  ~FilePlayerHarness() {
    trv::safeRelease(&player);
    reader->release();
    info->release();
    sink->release();
  }
  // "3" a frame of a run, "m3" a frame shown silently, "E0" an end.
  std::string shown() {
    std::ostringstream out;
    for (const auto& e : sink->events()) {
      out << (out.tellp() > 0 ? " " : "");
      if (e.end)
        out << "E" << e.status;
      else
        out << (e.type == kSampleEndMarker ? "m" : "") << e.frameNumber;
    }
    return out.str();
  }
  bool waitEvents(size_t n) {
    return waitFor([&] { return sink->events().size() >= n; });
  }

  TestSleeper sleeper;
  ScriptedInfo* info = new ScriptedInfo;
  ScriptedReader* reader = new ScriptedReader;
  RecordingSink* sink = new RecordingSink;
  TRVPlayer* player = nullptr;
};

struct RunCase {
  const char* name;
  std::function<void(FilePlayerHarness&)> setUp;
  const char* shown;
  std::vector<int32_t> directions;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class PlayRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(PlayRuns, ShowTheFramesOfTheRunInOrder) {
  const RunCase& c = GetParam();
  FilePlayerHarness h;
  c.setUp(h);
  ASSERT_TRUE(waitFor([&] { return h.shown().find("E0") != std::string::npos; }));
  EXPECT_EQ(h.shown(), c.shown);
  EXPECT_EQ(h.reader->directions(), c.directions);
}

// At frame `at` of a run, the sink calls what.
void onFrame(FilePlayerHarness& h, int32_t at, std::function<void(TRVPlayer*)> what) {
  TRVPlayer* player = h.player;
  h.sink->onProcess = [player, at, what](TRVSample* s) {
    if (s->getFrameNumber() == at && s->getType() != kSampleEndMarker) what(player);
  };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayRuns,
    ::testing::Values(
        RunCase{"FromTheStart", [](FilePlayerHarness& h) { h.player->play(1); }, "0 1 2 3 4 5 6 7 8 9 E0", {1, 0}},
        RunCase{"ToTheOutPoint",
                [](FilePlayerHarness& h) {
                  h.player->setOutPoint(5);
                  h.player->play(1);
                },
                "0 1 2 3 4 E0",
                {1, 0}},
        RunCase{"OutPointBeyondTheEnd",
                [](FilePlayerHarness& h) {
                  h.player->setOutPoint(100);
                  h.player->play(1);
                },
                "0 1 2 3 4 5 6 7 8 9 E0",
                {1, 0}},
        RunCase{"AtSpeedTwo", [](FilePlayerHarness& h) { h.player->play(2); }, "1 3 5 7 9 E0", {1, 0}},
        RunCase{"ReversedMidRun",
                [](FilePlayerHarness& h) {
                  onFrame(h, 5, [](TRVPlayer* p) { p->setDirection(-1); });
                  h.player->play(1);
                },
                "0 1 2 3 4 5 4 3 2 1 0 E0",
                {1, -1, 0}},
        RunCase{"ReversedDownToTheInPoint",
                [](FilePlayerHarness& h) {
                  h.player->setInPoint(3);
                  onFrame(h, 6, [](TRVPlayer* p) { p->setDirection(-1); });
                  h.player->play(1);
                },
                "0 1 2 3 4 5 6 5 4 3 E0",
                {1, -1, 0}},
        RunCase{"AFailedReadIsReportedAndPlayGoesOn",
                [](FilePlayerHarness& h) {
                  h.reader->failing = {3, 4};
                  h.player->play(1);
                },
                "0 1 2 E15 E15 5 6 7 8 9 E0",
                {1, 0}},
        RunCase{"SpeedChangedDuringTheRun",
                [](FilePlayerHarness& h) {
                  onFrame(h, 2, [](TRVPlayer* p) { p->play(3); });
                  h.player->play(1);
                },
                "0 1 2 5 8 9 E0",
                {1, 0}},
        RunCase{"ANegativeSpeedPlaysDownToTheInPoint",
                [](FilePlayerHarness& h) {
                  TRVPlayer* player = h.player;
                  h.sink->onProcess = [player](TRVSample* s) {
                    if (s->getType() == kSampleEndMarker) return;
                    if (s->getFrameNumber() == 5) player->play(-1);
                    if (s->getFrameNumber() < 0) player->pause();  // past the bound: end the run
                  };
                  h.player->play(1);
                },
                "0 1 2 3 4 5 4 3 2 1 0 E0",
                {1, 0}},
        RunCase{"ANegativeSpeedReversedPlaysUpToTheEnd",
                [](FilePlayerHarness& h) {
                  h.player->setDirection(-1);
                  h.player->play(-1);
                },
                "0 1 2 3 4 5 6 7 8 9 E0",
                {-1, 0}},
        RunCase{"AStepOfZeroWaitsForTheNextRequest",
                [](FilePlayerHarness& h) {
                  onFrame(h, 2, [](TRVPlayer* p) { p->play(0); });
                  h.player->play(1);
                  ASSERT_TRUE(waitFor([&] { return h.sink->sampleCount() == 3; }));
                  h.player->play(1);
                },
                "0 1 2 3 4 5 6 7 8 9 E0",
                {1, 0}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// Positions and steps at the ends of the frame numbers: the run stops at
// its bound instead of wrapping round to the other end and playing on.
class FarTargets : public ::testing::TestWithParam<RunCase> {};

TEST_P(FarTargets, EndTheRunAtItsBound) {
  const RunCase& c = GetParam();
  FilePlayerHarness h;
  h.sink->keepBytes = false;
  c.setUp(h);
  const size_t expected = static_cast<size_t>(std::count(c.shown, c.shown + std::strlen(c.shown), ' ') + 1);
  ASSERT_TRUE(h.waitEvents(expected));
  EXPECT_EQ(h.shown(), c.shown);
  EXPECT_EQ(h.reader->directions(), c.directions);
}

// Shows frame first, silently, and waits for it.
void shownFirst(FilePlayerHarness& h, int32_t frame) {
  h.player->showFrame(frame);
  ASSERT_TRUE(h.waitEvents(1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FarTargets,
    ::testing::Values(RunCase{"FromTheLastFrameNumber",
                              [](FilePlayerHarness& h) {
                                shownFirst(h, INT32_MAX);
                                h.player->play(1);
                              },
                              "m2147483647 9 E0",
                              {1, 0}},
                      RunCase{"BackwardFromTheLowestFrameNumber",
                              [](FilePlayerHarness& h) {
                                shownFirst(h, INT32_MIN);
                                h.player->setDirection(-1);
                                h.player->play(1);
                              },
                              "m-2147483648 0 E0",
                              {-1, 0}},
                      RunCase{"AtTheLargestSpeed",
                              [](FilePlayerHarness& h) {
                                shownFirst(h, 5);
                                h.player->play(INT32_MAX);
                              },
                              "m5 9 E0",
                              {1, 0}},
                      RunCase{"WithALargeDirection",
                              [](FilePlayerHarness& h) {
                                shownFirst(h, 5);
                                h.player->setDirection(INT32_MAX);
                                h.player->play(2);
                              },
                              "m5 9 E0",
                              {INT32_MAX, 0}},
                      RunCase{"ToAnOutPointAtTheLowestFrameNumber",
                              [](FilePlayerHarness& h) {
                                h.player->setOutPoint(INT32_MIN);
                                h.player->play(1);
                              },
                              "-2147483648 E0",
                              {1, 0}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// A resend and a new position taken in one pass show the new frame once;
// the resend does not linger to show it again on a later wake (or after
// the end of a run that followed it).
TEST(FilePlayer, AResendTakenWithANewPositionShowsThatFrameOnce) {
  FilePlayerHarness h;
  TRVPlayer* player = h.player;
  h.sink->onProcess = [player](TRVSample* s) {  // on the player's thread
    if (s->getFrameNumber() == 3) {
      player->resendLastFrame();
      player->showFrame(5);
    } else if (s->getFrameNumber() == 5) {
      player->pause();  // wakes the loop, the position unchanged
    }
  };
  player->showFrame(3);
  ASSERT_TRUE(h.waitEvents(2));
  player->showFrame(7);
  ASSERT_TRUE(waitFor([&] {
    const auto frames = h.sink->frames();
    return !frames.empty() && frames.back() == 7;
  }));
  EXPECT_EQ(h.shown(), "m3 m5 m7");
}

TEST(FilePlayer, SingleFramesAreShownSilentlyOutsideARun) {
  FilePlayerHarness h;
  EXPECT_EQ(h.player->showFrame(3), kStatusOk);
  ASSERT_TRUE(h.waitEvents(1));
  EXPECT_EQ(h.player->resendLastFrame(), kStatusOk);
  ASSERT_TRUE(h.waitEvents(2));
  // A seek is shown on the loop's next pass, within its second of waiting.
  EXPECT_EQ(h.player->seek(7), kStatusOk);
  ASSERT_TRUE(h.waitEvents(3));
  h.player->play(1);
  ASSERT_TRUE(h.waitEvents(6));
  EXPECT_EQ(h.shown(), "m3 m3 m7 8 9 E0");
  EXPECT_EQ(h.reader->reads(), (std::vector<int32_t>{3, 3, 7, 8, 9}));
}

TEST(FilePlayer, PositionsAreRefusedDuringARunButDirectionSpeedAndSoundAreNot) {
  FilePlayerHarness h;
  std::vector<TRVStatus> answers;
  onFrame(h, 2, [&answers](TRVPlayer* p) {
    answers = {p->seek(1),        p->setInPoint(1),   p->setOutPoint(4),       p->showFrame(1),
               p->resendLastFrame(), p->setDirection(1), p->play(1),            p->sendState(1, 0, 0, 0.5),
               p->stop()};
  });
  h.player->play(1);
  ASSERT_TRUE(waitFor([&] { return h.sink->endCount() == 1; }));
  EXPECT_EQ(answers, (std::vector<TRVStatus>{7, 7, 7, 7, 7, 0, 0, 0, 0}));
  EXPECT_EQ(h.shown(), "0 1 2 3 4 5 6 7 8 9 E0");
}

TEST(FilePlayer, TheFilesOwnTimelineReadsBelowTheStartOffset) {
  FilePlayerHarness h(10, 10);
  TRVProperty flag;
  flag.reset(kPropPlayerFlag);
  flag.write<uint8_t>(4, 1);
  EXPECT_EQ(h.player->setProperty(&flag), kStatusOk);
  EXPECT_EQ(h.sink->propertyIds(), std::vector<int32_t>{});  // the audio out passes no record on
  h.player->showFrame(15);
  ASSERT_TRUE(h.waitEvents(1));
  EXPECT_EQ(h.reader->reads(), std::vector<int32_t>{5});
  EXPECT_EQ(h.shown(), "m15");
  // The out point stays the duration's until it is moved; the run then
  // ends at the essence's last frame, 19.
  h.player->setOutPoint(30);
  h.player->play(1);
  ASSERT_TRUE(waitFor([&] { return h.sink->endCount() == 1; }));
  EXPECT_EQ(h.shown(), "m15 16 17 18 19 E0");
}

// On the file's own timeline a position whose file frame lies beyond the
// frame numbers is refused; the reader is not asked for a frame at the
// other end.
struct TimelineCase {
  const char* name;
  int32_t startOffset, position;
};

void PrintTo(const TimelineCase& c, std::ostream* os) { *os << c.name; }

class FarTimelinePositions : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(FarTimelinePositions, AreRefusedWithoutAskingTheReader) {
  const TimelineCase& c = GetParam();
  FilePlayerHarness h(10, c.startOffset);
  TRVProperty flag;
  flag.reset(kPropPlayerFlag);
  flag.write<uint8_t>(4, 1);
  h.player->setProperty(&flag);
  h.player->showFrame(c.position);
  ASSERT_TRUE(h.waitEvents(1));
  EXPECT_EQ(h.shown(), "E" + std::to_string(kStatusOutOfRange));
  EXPECT_EQ(h.reader->reads(), std::vector<int32_t>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, FarTimelinePositions,
                         ::testing::Values(TimelineCase{"BelowTheLowest", 10, INT32_MIN},
                                           TimelineCase{"AboveTheHighest", -10, INT32_MAX}),
                         [](const ::testing::TestParamInfo<TimelineCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(FilePlayer, ReleasedFromInsideTheSinkEndsItsLoopAndFreesItself) {
  FilePlayerHarness h(100000);
  TRVPlayer* player = h.player;
  h.player = nullptr;
  // The client hands its reference to the sink once its own call is over.
  std::atomic<bool> handedOver{false};
  std::atomic<int32_t> releasedAt{-1};
  h.sink->onProcess = [&](TRVSample* s) {
    if (handedOver.load() && player) {
      releasedAt.store(s->getFrameNumber());
      trv::safeRelease(&player);
    }
  };
  player->play(1);
  handedOver.store(true);
  // The player lets go of the reader last: then only the harness holds it.
  ASSERT_TRUE(waitFor([&] { return h.reader->references() == 1; }));
  EXPECT_EQ(h.reader->reads().back(), releasedAt.load());
}

// With a device the sink is called on the audio thread: a release there
// neither waits for the player's loop nor throws; the loop ends and frees
// the player, which closes the device.
TEST(FilePlayer, ReleasedFromTheAudioThreadEndsItsLoopAndFreesItself) {
  TestSleeper sleeper;
  auto device = std::make_shared<DeviceState>();
  sleeper.during = [&device] { device->awaitNextPull(); };
  ScriptedInfo* info = new ScriptedInfo;
  info->values().duration = 100000;
  info->values().rateNumerator = 25;
  info->values().audioChannels = 2;
  info->values().bitsPerSample = 16;
  info->values().sampleRate = 48000;
  ScriptedReader* reader = new ScriptedReader;
  RecordingSink* sink = new RecordingSink;
  auto audio = [&](TRVFilter** out, const AudioLayout& layout) {
    return vorlan::player::createAudioPlaybackFilter(out, layout, testDevice(device), sleeper);
  };
  TRVPlayer* player = nullptr;
  ASSERT_EQ(vorlan::player::createFilePlayer(&player, info, reader, nullptr, sink, audio), kStatusOk);
  std::atomic<bool> closed{false};
  device->onClose = [&closed] { closed.store(true); };
  sink->onProcess = [&](TRVSample* s) {
    if (s->getFrameNumber() == 3) {
      EXPECT_TRUE(vorlan::player::insideAudioRender());
      trv::safeRelease(&player);
    }
  };
  player->play(1);
  // The sound card's side, until the player has closed it.
  ASSERT_TRUE(waitFor([&] {
    device->pull();
    return closed.load();
  }));
  ASSERT_TRUE(waitFor([&] { return reader->references() == 1; }));
  // Frames already queued may still play before the device closes.
  const auto frames = sink->frames();
  ASSERT_GE(frames.size(), 4u);
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], static_cast<int32_t>(i));
  for (TRVBase* o : std::initializer_list<TRVBase*>{reader, info, sink}) o->release();
}

TEST(FilePlayer, ReleasedDuringARunStopsAtTheCurrentFrame) {
  FilePlayerHarness h(100000);
  h.player->play(1);
  ASSERT_TRUE(waitFor([&] { return h.sink->sampleCount() >= 3; }));
  trv::safeRelease(&h.player);
  EXPECT_EQ(h.reader->references(), 1);
  EXPECT_LT(h.sink->sampleCount(), 100000u);
}

}  // namespace
