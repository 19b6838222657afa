// The live streamer over a scripted live reader, its audio playback filter
// in the pacing form with a test clock that can hold the loop in a frame's
// pacing: play and stop, empty samples for failed reads, a chain error
// that stops it, its log lines and the records its chain gets.
#include <gtest/gtest.h>

#include "player_test_support.h"
#include "trv/identifiers.h"
#include "vorlan/player/players.h"

namespace {

using namespace playertest;
using vorlan::player::AudioLayout;

struct StreamerHarness {
  StreamerHarness() {
    auto audio = [this](TRVFilter** out, const AudioLayout& layout) {
      return vorlan::player::createAudioPlaybackFilter(out, layout, nullptr, sleeper);
    };
    EXPECT_EQ(vorlan::player::createStreamer(&streamer, &pool, {2, 2, 48000, 24000, 1001}, audio), kStatusOk);
    streamer->setReader(reader);
    streamer->setLevels(levels);
    streamer->setOutput(sink);
    TRVProperty logging;
    logging.reset(kPropLogger);
    logging.write<TRVLogger*>(4, logger);
    streamer->setProperty(&logging);
  }
  ~StreamerHarness() {
    sleeper.hold(false);
    trv::safeRelease(&streamer);
    for (TRVBase* o : std::initializer_list<TRVBase*>{reader, levels, sink, logger}) o->release();
  }
  std::vector<std::string> lines(int32_t level) {
    std::vector<std::string> out;
    for (const auto& line : logger->lines())
      if (line.level == level) out.push_back(line.function + ": " + line.text);
    return out;
  }

  TestPool pool;
  TestSleeper sleeper;
  ScriptedReader* reader = new ScriptedReader;
  Tap* levels = new Tap;
  RecordingSink* sink = new RecordingSink;
  TestLogger* logger = new TestLogger;
  vorlan::player::StreamerSetup* streamer = nullptr;
};

TEST(Streamer, PlaysTheNewestFrameUntilStoppedAndAgainAfterPlay) {
  StreamerHarness h;
  h.sleeper.hold(true);
  ASSERT_EQ(h.streamer->play(1), kStatusOk);
  ASSERT_TRUE(h.sleeper.waitSleeps(1));  // the first frame in its pacing
  EXPECT_EQ(h.streamer->stop(), kStatusOk);
  h.sleeper.let();
  ASSERT_TRUE(waitFor([&] { return h.sink->sampleCount() == 1; }));
  ASSERT_TRUE(waitFor([&] { return h.streamer->stop() == kStatusOk && h.reader->reads().size() == 1; }));
  ASSERT_EQ(h.streamer->play(1), kStatusOk);
  ASSERT_TRUE(h.sleeper.waitSleeps(2));
  h.sleeper.hold(false);
  ASSERT_TRUE(waitFor([&] { return h.sink->sampleCount() >= 5; }));
  EXPECT_EQ(h.streamer->stop(), kStatusOk);
  for (int32_t ms : h.sleeper.sleeps()) EXPECT_EQ(ms, 40);  // 1920 samples at 48 kHz
  for (int32_t frame : h.reader->reads()) EXPECT_EQ(frame, 0);
}

TEST(Streamer, AFailingSourceGivesEmptySamplesAtTheNominalPace) {
  StreamerHarness h;
  h.reader->failing = {0};
  ASSERT_EQ(h.streamer->play(1), kStatusOk);
  ASSERT_TRUE(waitFor([&] { return h.sink->sampleCount() >= 3; }));
  EXPECT_EQ(h.streamer->stop(), kStatusOk);
  for (const auto& e : h.sink->events()) {
    EXPECT_FALSE(e.end);
    EXPECT_TRUE(e.video.empty());
    EXPECT_TRUE(e.audio.empty());
    EXPECT_EQ(e.frameNumber, 0);
  }
  for (int32_t ms : h.sleeper.sleeps()) EXPECT_EQ(ms, 41);  // 2002 samples at 24000/1001
}

TEST(Streamer, AChainErrorStopsItWithAnErrorLine) {
  StreamerHarness h;
  h.sink->answer = 27;
  ASSERT_EQ(h.streamer->play(1), kStatusOk);
  ASSERT_TRUE(waitFor([&] { return h.sink->endCount() == 1; }));
  ASSERT_TRUE(waitFor([&] { return h.streamer->stop() == kStatusOk && !h.lines(kLogError).empty(); }));
  EXPECT_EQ(h.sink->sampleCount(), 1u);
  EXPECT_EQ(h.sink->events().back().status, 27);
  EXPECT_EQ(h.lines(kLogError), std::vector<std::string>{"Streamer::loop: error from filters chain 27"});
  // The client may play again.
  h.sink->answer = 0;
  ASSERT_EQ(h.streamer->play(1), kStatusOk);
  ASSERT_TRUE(waitFor([&] { return h.sink->sampleCount() >= 3; }));
}

TEST(Streamer, LogsItsLifeAndPassesRecordsToItsChain) {
  StreamerHarness h;
  TRVProperty other;
  other.reset(kPropPixelFormat);
  EXPECT_EQ(h.streamer->setProperty(&other), kStatusOk);
  EXPECT_EQ(h.streamer->sendState(1, 0, 1, 0.5), kStatusOk);
  ASSERT_EQ(h.streamer->play(1), kStatusOk);
  ASSERT_TRUE(waitFor([&] { return h.sink->sampleCount() >= 2; }));
  trv::safeRelease(&h.streamer);  // stops it, ends its loop
  // The logger's record, the pixel format, and the logger again at play.
  EXPECT_EQ(h.levels->propertyIds(), (std::vector<int32_t>{kPropLogger, kPropPixelFormat, kPropLogger}));
  EXPECT_EQ(h.sink->propertyIds(), std::vector<int32_t>{});  // the audio out passes none on
  EXPECT_EQ(h.lines(kLogInfo), (std::vector<std::string>{"Streamer::setProperty: streamer created",
                                                         "Streamer::~Streamer: streamer destroyed"}));
  EXPECT_EQ(h.reader->references(), 1);
}

// While the streamer goes, its device may still call the sink, and a sink
// may ask it to play or stop: once its loop has finished (state 4) both
// are refused with 7.
TEST(Streamer, PlayAndStopAreRefusedOnceItsLoopHasFinished) {
  TestPool pool;
  TestSleeper sleeper;
  auto device = std::make_shared<DeviceState>();
  auto audio = [&](TRVFilter** out, const AudioLayout& layout) {
    return vorlan::player::createAudioPlaybackFilter(out, layout, testDevice(device), sleeper);
  };
  vorlan::player::StreamerSetup* streamer = nullptr;
  ASSERT_EQ(vorlan::player::createStreamer(&streamer, &pool, {2, 2, 48000, 24000, 1001}, audio), kStatusOk);
  std::vector<TRVStatus> answers;
  device->onClose = [&] { answers = {streamer->play(1), streamer->stop()}; };
  streamer->release();
  EXPECT_EQ(answers, (std::vector<TRVStatus>{kStatusFileIsBusy, kStatusFileIsBusy}));
}

TEST(Streamer, APoolWithoutThreadsMakesNoStreamer) {
  TestPool pool;
  pool.refuse = true;
  TestSleeper sleeper;
  vorlan::player::StreamerSetup* streamer = nullptr;
  auto audio = [&](TRVFilter** out, const AudioLayout& layout) {
    return vorlan::player::createAudioPlaybackFilter(out, layout, nullptr, sleeper);
  };
  EXPECT_EQ(vorlan::player::createStreamer(&streamer, &pool, {2, 2, 48000, 24000, 1001}, audio), kStatusOutOfMemory);
  EXPECT_EQ(streamer, nullptr);
}

}  // namespace
