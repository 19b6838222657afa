// The insert player over scripted main and insert readers, its audio
// playback filter in the pacing form with a test clock: which frame, chain
// and audio each position of an insert range shows; the routes of the
// audio channels (insert channels, silence, a tone, WAV entries); the ring
// between frames of other sample counts; its states, refusals and their
// WARNING lines; a release from inside the sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

#include "player_test_support.h"
#include "trv/identifiers.h"
#include "vorlan/player/players.h"

namespace {

using namespace playertest;
using vorlan::player::AudioLayout;

TRVProperty record(int32_t id, std::initializer_list<std::pair<size_t, int32_t>> fields) {
  TRVProperty r;
  r.reset(id);
  for (const auto& [offset, value] : fields) r.write<int32_t>(offset, value);
  return r;
}

struct InsertHarness {
  // Without chains both the main and the insert frames go straight to the
  // audio out, as the core builds it for a main file without sound.
  InsertHarness(int32_t duration = 200, int32_t mainChannels = 2, int32_t mainBytes = 2, int32_t insertChannels = 2,
                int32_t insertBytes = 2, bool chains = true, int32_t rateNumerator = 25, int32_t rateDenominator = 1) {
    mainInfo->values().duration = duration;
    mainInfo->values().audioChannels = mainChannels;
    mainInfo->values().bitsPerSample = 8 * mainBytes;
    mainInfo->values().sampleRate = 48000;
    mainInfo->values().rateNumerator = rateNumerator;
    mainInfo->values().rateDenominator = rateDenominator;
    insertInfo->values().audioChannels = insertChannels;
    insertInfo->values().bitsPerSample = 8 * insertBytes;
    main->channels = mainChannels;
    main->bytesPerSample = mainBytes;
    insert->channels = insertChannels;
    insert->bytesPerSample = insertBytes;
    insert->pictureBase = 1000;
    auto audio = [this](TRVFilter** out, const AudioLayout& layout) {
      return vorlan::player::createAudioPlaybackFilter(out, layout, nullptr, sleeper);
    };
    EXPECT_EQ(vorlan::player::createInsertPlayer(&player, &pool, audio), kStatusOk);
    EXPECT_EQ(player->setMainSource(main, chains ? mainTap : nullptr, mainInfo), kStatusOk);
    player->setInsertSource(insert, chains ? insertTap : nullptr, insertInfo);
    player->setLevels(sink);
    TRVProperty logging;
    logging.reset(kPropLogger);
    logging.write<TRVLogger*>(4, logger);
    player->setProperty(&logging);
  }
  ~InsertHarness() {
    sleeper.hold(false);
    trv::safeRelease(&player);
    for (TRVBase* o : std::initializer_list<TRVBase*>{main, insert, mainTap, insertTap, mainInfo, insertInfo, sink, logger})
      o->release();
  }
  void set(TRVProperty r) { EXPECT_EQ(player->setProperty(&r), kStatusOk); }
  // Plays to the out point.
  void playThrough(int32_t outPoint) {
    player->setOutPoint(outPoint);
    ASSERT_EQ(player->play(1), kStatusOk);
    ASSERT_TRUE(waitFor([&] {
      const auto all = sink->events();
      return !all.empty() && all.back().end && all.back().status == 0;
    }));
  }
  const RecordingSink::Event* frame(int32_t number) {
    events = sink->events();
    for (const auto& e : events)
      if (!e.end && e.frameNumber == number) return &e;
    return nullptr;
  }
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& line : logger->lines())
      if (line.level == kLogWarning) out.push_back(line.function + ": " + line.text);
    return out;
  }

  TestPool pool;
  TestSleeper sleeper;
  ScriptedInfo* mainInfo = new ScriptedInfo;
  ScriptedInfo* insertInfo = new ScriptedInfo;
  ScriptedReader* main = new ScriptedReader;
  ScriptedReader* insert = new ScriptedReader;
  Tap* mainTap = new Tap;
  Tap* insertTap = new Tap;
  RecordingSink* sink = new RecordingSink;
  TestLogger* logger = new TestLogger;
  vorlan::player::InsertPlayerSetup* player = nullptr;
  std::vector<RecordingSink::Event> events;
};

std::vector<int32_t> range(int32_t from, int32_t to) {
  std::vector<int32_t> out;
  for (int32_t i = from; i <= to; ++i) out.push_back(i);
  return out;
}

TEST(InsertPlayer, TheRangeShowsTheInsertsFramesThroughTheInsertChain) {
  InsertHarness h;
  h.set(record(kPropPlayRange, {{4, 100}, {8, 0}, {12, 10}}));
  h.set(record(kPropInsertType, {{4, 1}}));
  h.playThrough(115);
  EXPECT_EQ(h.sink->frames(), range(0, 114));
  for (int32_t f = 0; f < 115; ++f) {
    const bool inserted = f >= 100 && f <= 110;
    EXPECT_EQ(pictureOf(*h.frame(f)), inserted ? 1000 + f - 100 : f) << f;
  }
  EXPECT_EQ(h.insertTap->frames(), range(100, 110));
  std::vector<int32_t> outside = range(0, 99);
  for (int32_t f = 111; f < 115; ++f) outside.push_back(f);
  EXPECT_EQ(h.mainTap->frames(), outside);
  EXPECT_EQ(h.insert->reads(), range(0, 10));
  EXPECT_EQ(h.sink->events().back().status, 0);
}

TEST(InsertPlayer, EachChannelFollowsItsRouteInsideTheRange) {
  // Main: 6 channels of 16 bits, channel c holding 100 (c + 1); insert: 3
  // channels of 24 bits, channel c holding (c + 1) << 16.
  InsertHarness h(200, 6, 2, 3, 3);
  h.main->valueOf = [](int32_t, int32_t c, int32_t) { return 100 * (c + 1); };
  h.insert->valueOf = [](int32_t, int32_t c, int32_t) { return (c + 1) << 16; };
  h.set(record(kPropPlayRange, {{4, 10}, {8, 0}, {12, 10}}));
  h.set(record(kPropInsertType, {{4, 2}}));
  h.set(record(kPropAudioRoute, {{4, 0}, {8, 1}}));    // insert channel 1
  h.set(record(kPropAudioRoute, {{4, 2}, {8, 64}}));   // silence
  h.set(record(kPropAudioRoute, {{4, 3}, {8, 440}}));  // a tone
  h.set(record(kPropWavInsertEntry, {{4, 0}, {8, 4}}));  // a WAV entry on 4 silences it
  h.set(record(kPropAudioRoute, {{4, 5}, {8, 7}}));    // a channel the insert lacks
  auto routeTo70 = record(kPropAudioRoute, {{4, 70}, {8, 1}});
  EXPECT_EQ(h.player->setProperty(&routeTo70), kStatusWrongData);
  h.playThrough(30);
  std::vector<int32_t> tone;
  for (int32_t f = 0; f < 30; ++f) {
    const auto* e = h.frame(f);
    ASSERT_TRUE(e);
    const bool inside = f >= 10 && f <= 20;
    const std::vector<int32_t> wanted = inside ? std::vector<int32_t>{2 << 8, 200, 0, -1, 0, 0}
                                               : std::vector<int32_t>{100, 200, 300, 400, 500, 600};
    for (int32_t c = 0; c < 6; ++c) {
      const auto values = channelOf(e->audio, 6, 2, c);
      ASSERT_EQ(values.size(), 1920u);
      if (c == 3 && inside) {
        tone.insert(tone.end(), values.begin(), values.end());
        continue;
      }
      EXPECT_EQ(values, std::vector<int32_t>(1920, wanted[c])) << "frame " << f << " channel " << c;
    }
  }
  // 440 Hz within 1 Hz over 0.44 s.
  EXPECT_NEAR(toneHz(tone), 440.0, 1.0);
}

// Sample counts per frame: 30/1 frames hold 1600 samples, 30000/1001
// frames the cadence 1602, 1601, 1602, 1601, 1602.
int32_t at30(int32_t) { return 1600; }
int32_t atNtsc(int32_t f) {
  static const int32_t cadence[5] = {1602, 1601, 1602, 1601, 1602};
  return cadence[f % 5];
}

struct RingCase {
  const char* name;
  int32_t (*mainSamples)(int32_t);
  int32_t (*insertSamples)(int32_t);
};

void PrintTo(const RingCase& c, std::ostream* os) { *os << c.name; }

class RingCases : public ::testing::TestWithParam<RingCase> {};

// The routed channel carries the insert's samples in order, none lost,
// repeated or from an earlier lap of the ring: after the ring's two
// samples of lead, silence only where the insert has given too few.
TEST_P(RingCases, InsertAudioOfOtherFrameSizesRunsOnThroughTheRing) {
  const RingCase& c = GetParam();
  constexpr int32_t kFrames = 20;
  InsertHarness h(200, 2, 2, 2, 2);
  h.main->samplesOf = c.mainSamples;
  h.insert->samplesOf = c.insertSamples;
  // Insert samples numbered on from 1 across its frames.
  auto insertSamples = c.insertSamples;
  h.insert->valueOf = [insertSamples](int32_t f, int32_t, int32_t i) {
    int32_t before = 0;
    for (int32_t k = 0; k < f; ++k) before += insertSamples(k);
    return before + i + 1;
  };
  h.set(record(kPropPlayRange, {{4, 0}, {8, 0}, {12, kFrames - 1}}));
  h.set(record(kPropInsertType, {{4, 2}}));
  h.set(record(kPropAudioRoute, {{4, 0}, {8, 0}}));
  h.playThrough(kFrames);
  std::vector<int32_t> played, sounding;
  int32_t mainTotal = 0, insertTotal = 0;
  for (int32_t f = 0; f < kFrames; ++f) {
    const auto values = channelOf(h.frame(f)->audio, 2, 2, 0);
    ASSERT_EQ(values.size(), static_cast<size_t>(c.mainSamples(f)));
    played.insert(played.end(), values.begin(), values.end());
    mainTotal += c.mainSamples(f);
    insertTotal += c.insertSamples(f);
  }
  for (int32_t v : played)
    if (v != 0) sounding.push_back(v);
  ASSERT_GE(played.size(), 3u);
  EXPECT_EQ((std::vector<int32_t>(played.begin(), played.begin() + 3)), (std::vector<int32_t>{0, 0, 1}));
  std::vector<int32_t> wanted(static_cast<size_t>(std::min(insertTotal, mainTotal - 2)));
  for (size_t i = 0; i < wanted.size(); ++i) wanted[i] = static_cast<int32_t>(i) + 1;
  EXPECT_EQ(sounding, wanted);
  // A second run leads with the same two samples of silence, not with
  // what the first run left in the ring.
  ASSERT_EQ(h.player->pause(), kStatusOk);
  ASSERT_TRUE(waitFor([&] { return h.player->seek(0) == kStatusOk; }));
  ASSERT_EQ(h.player->play(1), kStatusOk);
  ASSERT_TRUE(waitFor([&] { return h.sink->endCount() >= 2; }));
  const auto all = h.sink->events();
  const auto firstEnd = std::find_if(all.begin(), all.end(), [](const auto& e) { return e.end; });
  const auto again = std::find_if(firstEnd, all.end(), [](const auto& e) { return !e.end; });
  ASSERT_NE(again, all.end());
  EXPECT_EQ(again->frameNumber, 0);
  const auto values = channelOf(again->audio, 2, 2, 0);
  ASSERT_GE(values.size(), 3u);
  EXPECT_EQ((std::vector<int32_t>(values.begin(), values.begin() + 3)), (std::vector<int32_t>{0, 0, 1}));
}

INSTANTIATE_TEST_SUITE_P(Cases, RingCases,
                         ::testing::Values(RingCase{"MainAt30000Over1001InsertAt30", atNtsc, at30},
                                           RingCase{"MainAt30InsertAt30000Over1001", at30, atNtsc},
                                           RingCase{"CadencesOutOfStep", atNtsc,
                                                    [](int32_t f) { return atNtsc(f + 1); }}),
                         [](const ::testing::TestParamInfo<RingCase>& info) { return std::string(info.param.name); });

// Insert frames of twice the main's sample count overrun the ring, which
// then drops its oldest samples: what plays is still the insert's samples
// in order, also where the ring holds no whole number of 3-byte samples.
class RingOverruns : public ::testing::TestWithParam<int32_t> {};

TEST_P(RingOverruns, DropTheOldestSamplesAndKeepTheRestInOrder) {
  const int32_t bytes = GetParam();
  constexpr int32_t kFrames = 8;
  InsertHarness h(200, 2, bytes, 2, bytes);
  h.insert->samplesOf = [](int32_t) { return 3840; };
  h.insert->valueOf = [](int32_t f, int32_t, int32_t i) { return f * 3840 + i + 1; };
  h.set(record(kPropPlayRange, {{4, 0}, {8, 0}, {12, kFrames - 1}}));
  h.set(record(kPropInsertType, {{4, 2}}));
  h.set(record(kPropAudioRoute, {{4, 0}, {8, 0}}));
  h.playThrough(kFrames);
  std::vector<int32_t> played;
  for (int32_t f = 0; f < kFrames; ++f) {
    ASSERT_NE(h.frame(f), nullptr) << f;
    const auto values = channelOf(h.frame(f)->audio, 2, bytes, 0);
    played.insert(played.end(), values.begin(), values.end());
  }
  ASSERT_EQ(played.size(), static_cast<size_t>(kFrames) * 1920);
  EXPECT_EQ((std::vector<int32_t>(played.begin(), played.begin() + 3)), (std::vector<int32_t>{0, 0, 1}));
  for (size_t i = 3; i < played.size(); ++i) {
    ASSERT_GT(played[i], played[i - 1]) << "sample " << i;
    ASSERT_LE(played[i], kFrames * 3840) << "sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, RingOverruns, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return std::to_string(8 * info.param) + "Bit";
                         });

// The mix goes into a copy: a main reader that hands out its cached
// frames again keeps their sound.
TEST(InsertPlayer, TheMixLeavesTheMainReadersFramesAsTheyWere) {
  InsertHarness h;
  h.main->caching = true;
  h.set(record(kPropPlayRange, {{4, 2}, {8, 0}, {12, 2}}));
  h.set(record(kPropInsertType, {{4, 2}}));
  h.set(record(kPropAudioRoute, {{4, 0}, {8, 1}}));
  h.playThrough(6);
  EXPECT_EQ(channelOf(h.frame(3)->audio, 2, 2, 0), std::vector<int32_t>(1920, 2));  // the insert's frame 1
  TRVSample* cached = nullptr;
  ASSERT_EQ(h.main->read(3, &cached, 3), kStatusOk);
  const auto* at = static_cast<const uint8_t*>(cached->getAudio()->getBuffer(0));
  const Bytes audio(at, at + cached->getAudio()->getSize(0));
  cached->release();
  EXPECT_EQ(channelOf(audio, 2, 2, 0), std::vector<int32_t>(1920, 4));  // the main's own
}

struct ShortfallCase {
  const char* name;
  int32_t mainChannels;
  std::function<void(InsertHarness&)> setUp;
  int32_t channel;  // the main channel looked at inside the range
  int32_t wanted;   // its value there; -1: the main's own
};

class InsertShortfalls : public ::testing::TestWithParam<ShortfallCase> {};

TEST_P(InsertShortfalls, GiveSilenceOrTheMainsAudioAndNeverOverrun) {
  const ShortfallCase& c = GetParam();
  InsertHarness h(20, c.mainChannels, 2, 2, 2);
  h.main->valueOf = [](int32_t, int32_t ch, int32_t) { return ch + 1; };
  h.insert->valueOf = [](int32_t, int32_t ch, int32_t) { return 1000 + ch; };
  h.set(record(kPropPlayRange, {{4, 2}, {8, 0}, {12, 2}}));
  h.set(record(kPropInsertType, {{4, 2}}));
  for (int32_t ch = 0; ch < std::min(c.mainChannels, 64); ++ch) h.set(record(kPropAudioRoute, {{4, ch}, {8, 0}}));
  c.setUp(h);
  h.playThrough(6);
  const auto values = channelOf(h.frame(3)->audio, c.mainChannels, 2, c.channel);
  ASSERT_EQ(values.size(), 1920u);
  EXPECT_EQ(values, std::vector<int32_t>(1920, c.wanted < 0 ? c.channel + 1 : c.wanted));
}

void PrintTo(const ShortfallCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Cases, InsertShortfalls,
    ::testing::Values(
        // 70000 samples of 2 bytes do not fit the 128128-byte scratch.
        ShortfallCase{"ATooLongInsertFrame", 2, [](InsertHarness& h) { h.insert->samplesOf = [](int32_t) { return 70000; }; }, 0,
                      0},
        ShortfallCase{"AnInsertFrameWithoutAudio", 2,
                      [](InsertHarness& h) { h.insert->valueOf = [](int32_t, int32_t, int32_t) { return -1; }; }, 1,
                      0},
        ShortfallCase{"NoInsertReader", 2, [](InsertHarness& h) { h.player->setInsertSource(nullptr, h.insertTap, h.insertInfo); },
                      0, 0},
        // Only 64 channels have routes: the others keep the main audio.
        ShortfallCase{"AChannelBeyondTheRouteTable", 66, [](InsertHarness&) {}, 65, -1},
        ShortfallCase{"TheLastRoutedChannel", 66, [](InsertHarness&) {}, 63, 1000}),
    [](const ::testing::TestParamInfo<ShortfallCase>& info) { return std::string(info.param.name); });

// A main frame without sound inside the range is mixed into silence of
// the frame's nominal length. At a damaged rate below half a frame a
// second (one frame in 44740 seconds: 2147520000 samples, beyond 32 bits)
// it is that of half a frame a second, as the pace is.
TEST(InsertPlayer, SilenceOfAFrameAtADamagedRateLastsTwoSeconds) {
  InsertHarness h(20, 2, 2, 2, 2, true, 1, 44740);
  h.main->valueOf = [](int32_t, int32_t, int32_t) { return -1; };
  h.set(record(kPropPlayRange, {{4, 2}, {8, 0}, {12, 2}}));
  h.set(record(kPropInsertType, {{4, 2}}));
  h.playThrough(6);
  ASSERT_NE(h.frame(3), nullptr);
  EXPECT_EQ(channelOf(h.frame(3)->audio, 2, 2, 1), std::vector<int32_t>(96000, 0));
  EXPECT_EQ(h.sleeper.sleeps().back(), 2000);
}

TEST(InsertPlayer, AReadFailingDuringPlayIsReportedOnceAndPlayGoesOn) {
  InsertHarness h;
  h.main->failing = {3};
  h.playThrough(6);
  std::vector<std::string> seen;
  for (const auto& e : h.sink->events()) seen.push_back(e.end ? "E" + std::to_string(e.status) : std::to_string(e.frameNumber));
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "2", "E15", "4", "5", "E0"}));
}

TEST(InsertPlayer, SingleFramesAreShownSilentlyAndLeaveItPaused) {
  InsertHarness h;
  EXPECT_EQ(h.player->showFrame(50), kStatusOk);
  ASSERT_TRUE(waitFor([&] { return h.sink->sampleCount() == 1; }));
  // Refused while the loop still shows the frame (state 7), taken once paused.
  ASSERT_TRUE(waitFor([&] { return h.player->resendLastFrame() == kStatusOk; }));
  ASSERT_TRUE(waitFor([&] { return h.sink->sampleCount() == 2; }));
  EXPECT_EQ(h.sink->frames(), (std::vector<int32_t>{50, 51}));
  for (const auto& e : h.sink->events()) EXPECT_EQ(e.type, kSampleEndMarker);
  // Paused now: the in point may move, and a seek below it lands on it.
  ASSERT_TRUE(waitFor([&] { return h.player->setInPoint(60) == kStatusOk; }));
  EXPECT_EQ(h.player->seek(5), kStatusOk);
  ASSERT_TRUE(waitFor([&] { return h.player->resendLastFrame() == kStatusOk; }));
  ASSERT_TRUE(waitFor([&] { return h.sink->sampleCount() == 3; }));
  EXPECT_EQ(h.sink->frames().back(), 60);
}

TEST(InsertPlayer, AtTheOutPointPlayEndsAgainAndTheOutPointStaysWithinTheFile) {
  InsertHarness h(40);
  h.playThrough(1000);  // clamped to the duration
  EXPECT_EQ(h.sink->frames(), range(0, 39));
  EXPECT_EQ(h.player->play(1), kStatusOk);
  ASSERT_TRUE(waitFor([&] { return h.sink->endCount() == 2; }));
  EXPECT_EQ(h.sink->sampleCount(), 40u);
  EXPECT_TRUE(h.warnings().empty());
}

// A frame shown at the last frame number leaves the position there: play
// then ends at once at the out point instead of wrapping round to the
// lowest number and playing on through every one.
TEST(InsertPlayer, AFrameShownAtTheLastFrameNumberLeavesPlayAtTheOutPoint) {
  InsertHarness h(10);
  h.sink->keepBytes = false;
  ASSERT_EQ(h.player->showFrame(INT32_MAX), kStatusOk);
  ASSERT_TRUE(waitFor([&] { return h.sink->events().size() == 1; }));
  ASSERT_EQ(h.player->play(1), kStatusOk);
  ASSERT_TRUE(waitFor([&] { return h.sink->events().size() >= 2; }));
  const auto events = h.sink->events();
  EXPECT_EQ(events[0].frameNumber, INT32_MAX);
  EXPECT_EQ(events[0].type, kSampleEndMarker);
  EXPECT_TRUE(events[1].end);
  EXPECT_EQ(events[1].status, 0);
}

// The state the loop moves on to by itself (paused after a shown frame,
// at the out point after the last) does not undo a request the client made
// while the loop was finishing that step.
// A play range whose insert frames run past the highest frame number: the
// frame beyond it is a failed read, not the insert file's lowest frame.
TEST(InsertPlayer, AnInsertFrameBeyondTheFrameNumbersIsAFailedRead) {
  InsertHarness h;
  h.insert->pictureBase = 0;
  h.insert->valueOf = [](int32_t, int32_t, int32_t) { return 0; };
  h.set(record(kPropPlayRange, {{4, 0}, {8, INT32_MAX - 1}, {12, 5}}));
  h.set(record(kPropInsertType, {{4, 1}}));
  ASSERT_EQ(h.player->showFrame(1), kStatusOk);
  ASSERT_TRUE(waitFor([&] { return h.sink->events().size() == 1; }));
  ASSERT_EQ(h.player->showFrame(2), kStatusOk);
  ASSERT_TRUE(waitFor([&] { return h.sink->events().size() == 2; }));
  const auto events = h.sink->events();
  EXPECT_FALSE(events[0].end);
  EXPECT_EQ(pictureOf(events[0]), INT32_MAX);
  EXPECT_TRUE(events[1].end);
  EXPECT_EQ(events[1].status, kStatusOutOfRange);
  EXPECT_EQ(h.insert->reads(), std::vector<int32_t>{INT32_MAX});
}

// A run that starts inside the range and leaves it shows the main file's
// own frames after it, also when both kinds of frame take the same chain.
class RunsFromInsideTheRange : public ::testing::TestWithParam<bool> {};

TEST_P(RunsFromInsideTheRange, ShowTheMainsFramesAfterIt) {
  InsertHarness h(200, 2, 2, 2, 2, GetParam());
  h.set(record(kPropPlayRange, {{4, 100}, {8, 0}, {12, 10}}));
  h.set(record(kPropInsertType, {{4, 1}}));
  // The out point first: the shown frame reaches the sink before the
  // player is paused again.
  ASSERT_EQ(h.player->setOutPoint(115), kStatusOk);
  ASSERT_EQ(h.player->showFrame(105), kStatusOk);
  ASSERT_TRUE(waitFor([&] { return h.sink->events().size() == 1; }));
  ASSERT_EQ(h.player->play(1), kStatusOk);
  ASSERT_TRUE(waitFor([&] { return h.sink->endCount() == 1; }));
  EXPECT_EQ(h.sink->frames(), range(105, 114));
  for (int32_t f = 105; f < 115; ++f) EXPECT_EQ(pictureOf(*h.frame(f)), f <= 110 ? 1000 + f - 100 : f) << f;
}

INSTANTIATE_TEST_SUITE_P(Chains, RunsFromInsideTheRange, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Apart" : "Shared");
                         });

TEST(InsertPlayer, ARequestMadeWhileTheLoopEndsAStepIsNotUndone) {
  for (const bool atOutPoint : {false, true}) {
    SCOPED_TRACE(atOutPoint ? "pause as the out point is reached" : "play while a frame is shown");
    InsertHarness h(30);
    h.sink->keepBytes = false;
    // The loop is held inside the sink, once, until the request is made.
    std::atomic<bool> entered{false}, open{false};
    auto gate = [&] {
      if (!entered.exchange(true)) waitFor([&] { return open.load(); });
    };
    if (atOutPoint) {
      h.sink->onEnd = [&](int32_t) { gate(); };
      h.player->setOutPoint(10);
      EXPECT_EQ(h.player->play(1), kStatusOk);
    } else {
      h.sink->onProcess = [&](TRVSample*) { gate(); };
      EXPECT_EQ(h.player->showFrame(5), kStatusOk);
    }
    EXPECT_TRUE(waitFor([&] { return entered.load(); }));
    EXPECT_EQ(atOutPoint ? h.player->pause() : h.player->play(1), kStatusOk);
    open.store(true);
    if (atOutPoint) {
      // Paused, not at the out point: a seek is taken.
      EXPECT_TRUE(waitFor([&] { return h.player->seek(0) == kStatusOk; }, 2));
    } else {
      // The run goes on from the shown frame to the end of the file.
      EXPECT_TRUE(waitFor([&] { return h.sink->endCount() == 1; }, 2));
      EXPECT_EQ(h.sink->frames(), range(5, 29));
    }
  }
}

TEST(InsertPlayer, RequestsWhilePlayingAreRefusedWithTheirWarningLines) {
  InsertHarness h(1000000);
  h.sleeper.hold(true);  // the loop stays in the first frame's pacing
  ASSERT_EQ(h.player->play(1), kStatusOk);
  ASSERT_TRUE(h.sleeper.waitSleeps(1));
  EXPECT_EQ(h.player->play(1), kStatusOk);
  EXPECT_EQ(h.player->seek(5), kStatusFileIsBusy);
  EXPECT_EQ(h.player->setDirection(-1), kStatusFileIsBusy);
  EXPECT_EQ(h.player->setInPoint(2), kStatusFileIsBusy);
  EXPECT_EQ(h.player->setOutPoint(3), kStatusFileIsBusy);
  EXPECT_EQ(h.player->showFrame(4), kStatusFileIsBusy);
  EXPECT_EQ(h.player->resendLastFrame(), kStatusFileIsBusy);
  auto range = record(kPropPlayRange, {{4, 1}});
  EXPECT_EQ(h.player->setProperty(&range), kStatusFileIsBusy);
  EXPECT_EQ(h.player->stop(), kStatusOk);
  EXPECT_EQ(h.player->sendState(0, 0, 0, 1.0), kStatusOk);
  EXPECT_EQ(h.warnings(), (std::vector<std::string>{
                              "InsertPlayer::seek: failed to seek frame 5, player is busy with state 3",
                              "InsertPlayer::setDirection: failed to set direction -1, player is busy with state 3",
                              "InsertPlayer::setInPoint: failed to set in point on frame 2, player is busy with state 3",
                              "InsertPlayer::setOutPoint: failed to set out point on frame 3, player is busy with state 3",
                              "InsertPlayer::showFrame: failed to show frame 4, player is busy with state 3",
                              "InsertPlayer::resendLastFrame: failed to show frame 1, player is busy with state 3"}));
  h.sleeper.hold(false);
  EXPECT_EQ(h.player->pause(), kStatusOk);
  ASSERT_TRUE(waitFor([&] { return h.player->seek(5) == kStatusOk; }));
}

TEST(InsertPlayer, ReleasedFromInsideTheSinkEndsItsLoopAndFreesItself) {
  InsertHarness h(1000000);
  vorlan::player::InsertPlayerSetup* player = h.player;
  h.player = nullptr;
  std::atomic<bool> handedOver{false};
  h.sink->onProcess = [&](TRVSample*) {
    if (handedOver.load() && player) {
      player->release();
      player = nullptr;
    }
  };
  player->play(1);
  handedOver.store(true);
  // The player let go of both readers.
  ASSERT_TRUE(waitFor([&] { return h.main->references() == 1 && h.insert->references() == 1; }));
}

TEST(InsertPlayer, APoolWithoutThreadsMakesNoPlayer) {
  TestPool pool;
  pool.refuse = true;
  TestSleeper sleeper;
  vorlan::player::InsertPlayerSetup* player = nullptr;
  auto audio = [&](TRVFilter** out, const AudioLayout& layout) {
    return vorlan::player::createAudioPlaybackFilter(out, layout, nullptr, sleeper);
  };
  EXPECT_EQ(vorlan::player::createInsertPlayer(&player, &pool, audio), kStatusOutOfMemory);
  EXPECT_EQ(player, nullptr);
}

}  // namespace

