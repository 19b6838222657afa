// The core's player, insert player and streamer operations over recording
// test plug-ins: the stages they link, in order, the records they send,
// the statuses they answer, and that a failure leaves no object or thread
// behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "chain_journal.h"
#include "player_test_support.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/core/core_impl.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

using chaintest::Journal;
using Ids = std::vector<int32_t>;
using Order = std::vector<std::string>;

// The new node goes to the caller through the out pointer, and its name is the key under which the
// tests look it up in the journal, as in idsAt("csc1-0").
TRVStatus named(TRVFilter** out, const std::string& name) {
  *out = new chaintest::Node(name);
  return kStatusOk;
}

// The records an object made by the loader got after the loader's own
// (its logger and the loader).
Ids afterLoader(Ids ids) {
  // The two checks run in this order because the logger's record comes before the loader's. Each
  // drops at most one leading id, so {kPropLogger, kPropLibLoader, kPropFrameRate} becomes
  // {kPropFrameRate}, while a later repeat stays in the list and fails the comparison.
  if (!ids.empty() && ids[0] == kPropLogger) ids.erase(ids.begin());
  if (!ids.empty() && ids[0] == kPropLibLoader) ids.erase(ids.begin());
  return ids;
}

// Conversions made since the test's last reset.
std::atomic<int32_t> conversionsMade{0};

// Linux keeps one directory per thread of the process under /proc/self/task, so the count includes
// the calling thread.
int32_t processThreads() {
  int32_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory() ? 1 : 0;
  return n;
}

class CorePlayerChains : public ::testing::Test {
 protected:
  void SetUp() override {
    Journal::get().reset();
    // The journal outlives each fixture, and some tests end with a refusal still set ("decoder",
    // "live"). Left in place, it would make the next test's chains fail.
    Journal::get().scenario.refused.clear();
    std::ofstream file(dir_ / "source.mov", std::ios::binary);
    // A bare QuickTime file type atom: the big-endian length 16, which counts itself, then "ftyp",
    // the brand "qt  " and a zero version. No media follows, since the plug-ins answer from the
    // scenario.
    const char head[16] = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0, 0, 0, 0};
    file.write(head, sizeof head);
    file.close();
    source_ = vorlan::fromUtf8((dir_ / "source.mov").string());
    vorlan::core::StageMakers stages;
    stages.colorConversion = [](TRVFilter** out, int32_t from, int32_t to) {
      *out = nullptr;
      // Counted before the refusals, so a refused call counts too. With "second csc" refused, the
      // first call sees 1 and passes, the second sees 2 and fails.
      const int32_t made = ++conversionsMade;
      if (Journal::get().scenario.refused.count("csc")) return kStatusUnsupportedFile;
      if (made > 1 && Journal::get().scenario.refused.count("second csc")) return kStatusUnsupportedFile;
      return named(out, "csc" + std::to_string(from) + "-" + std::to_string(to));
    };
    stages.decodedPixelFormat = [](int32_t, int32_t colorSpace, int32_t) { return colorSpace; };
    stages.displayPixelFormat = [](int32_t format) { return format == 13 ? 4 : format; };
    stages.audioLevels = [](TRVFilter** out, int32_t, int32_t) {
      *out = nullptr;
      if (Journal::get().scenario.refused.count("levels")) return kStatusOutOfMemory;
      return named(out, "levels");
    };
    core_ = std::make_unique<vorlan::core::TRVCoreImpl>(vorlan::fromUtf8((dir_ / "engine.log").string()).c_str(),
                                                        PLAYER_CHAIN_TREE "/plugin", stages);
  }
  // The core goes first, then the sink, and only then must the live count be zero. This catches
  // leaks in the tests that succeed as well.
  void TearDown() override {
    core_.reset();
    sink_->release();
    EXPECT_EQ(Journal::get().live.load(), 0) << "objects left alive";
  }
  Journal& journal() { return Journal::get(); }
  chaintest::Scenario& scenario() { return Journal::get().scenario; }
  // A failure leaves the out pointer null, nothing made alive and no new
  // thread (the pool keeps the threads it started before).
  template <typename T>
  void expectNothingLeft(T* made) {
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(journal().live.load(), 1);
    // SetUp does not fill baseThreads_: a test has to read it right before the failing call, or
    // threads the pool started earlier would count as new.
    EXPECT_EQ(processThreads(), baseThreads_);
  }

  // Members are built in this order and destroyed in reverse, so this one is in place before the
  // core is made and outlasts it.
  playertest::AlsaHome home_{playertest::AlsaHome::kNoDevice};
  vorlan::test::TempDir dir_{"vorlan-player-chain"};
  std::wstring source_;
  std::unique_ptr<vorlan::core::TRVCoreImpl> core_;
  chaintest::Sink* sink_ = new chaintest::Sink;
  int32_t baseThreads_ = 0;
};

TEST_F(CorePlayerChains, PlayerLinksConversionLevelsAndItsAudioOutBeforeTheSink) {
  // The first name is the reader the frame must come from, the rest are the stages it passes.
  // Without audio channels there is no levels stage, and the codecs read through "reverse" have no
  // separate decoder stage.
  struct Case {
    int32_t codec, audioChannels;
    Order order;
    bool reverse;
  } cases[] = {
      {kCodecProRes, 8, {"reader", "decoder", "csc1-0", "levels", "sink"}, false},
      {kCodecProRes, 0, {"reader", "decoder", "csc1-0", "sink"}, false},
      {kCodecH264, 2, {"reverse", "csc1-0", "levels", "sink"}, true},
      {kCodecXdcam, 2, {"reverse", "csc1-0", "levels", "sink"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    journal().reset();
    scenario().codec = c.codec;
    scenario().audioChannels = c.audioChannels;
    TRVPlayer* player = nullptr;
    ASSERT_EQ(core_->createPlayer(&player, sink_, source_.c_str()), kStatusOk);
    // Compared without afterLoader: the conversion comes from the stage maker passed to the core,
    // not from the loader, so it gets no logger or loader record.
    EXPECT_EQ(journal().idsAt("csc1-0"), (Ids{kPropFrameRate, kPropFrameGeometry}));
    EXPECT_EQ(afterLoader(journal().idsAt("reverse")), c.reverse ? (Ids{kPropSourceReader, kPropStartOffset}) : Ids{});
    player->showFrame(2);
    ASSERT_TRUE(playertest::waitFor([&] { return !journal().eventsOf("sink").empty(); }));
    // Released before the checks, because the live count below can only fall back to 1 once the
    // player's stages are gone.
    player->release();
    // The frame passes the stages in order, read from the reader of its kind.
    Order seen;
    for (const std::string& name : journal().processOrder()) seen.push_back(name);
    // A reader is read and does not process samples, so its name is taken off the expected order
    // and checked through its own events instead.
    Order order = c.order;
    const std::string first = order.front();
    order.erase(order.begin());
    EXPECT_EQ(seen, order);
    EXPECT_EQ(journal().eventsOf(first).back(), "read 2 mask 3");
    EXPECT_EQ(journal().live.load(), 1);
  }
}

TEST_F(CorePlayerChains, PlayerFailuresAnswerTheirStatusAndLeaveNothing) {
  struct Case {
    const char* refused;
    TRVStatus status;
  } cases[] = {{"fileinfo", 3}, {"csc", 3}, {"gop", 3}, {"decoder", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    scenario().refused = {c.refused};
    // A non-null value that is never dereferenced: finding null afterwards proves that the failing
    // call itself cleared the pointer.
    TRVPlayer* player = reinterpret_cast<TRVPlayer*>(this);
    baseThreads_ = processThreads();
    EXPECT_EQ(core_->createPlayer(&player, sink_, source_.c_str()), c.status);
    expectNothingLeft(player);
  }
  EXPECT_EQ(core_->createPlayer(nullptr, sink_, source_.c_str()), kStatusWrongPointer);
}

TEST_F(CorePlayerChains, InsertPlayerPutsTheWavInserterInFrontOfTheInsertRange) {
  scenario().audioChannels = 4;
  TRVPlayer* player = nullptr;
  ASSERT_EQ(core_->createInsertPlayer(&player, sink_, source_.c_str(), source_.c_str(), true), kStatusOk);
  EXPECT_EQ(afterLoader(journal().idsAt("wavinserter")), (Ids{kPropFrameRate, kPropTimecode, kPropAudioTrack}));
  const TRVProperty track = journal().lastRecord("wavinserter", kPropAudioTrack);
  EXPECT_EQ(track.read<int32_t>(8), 4);
  EXPECT_EQ(track.read<int32_t>(20), 24);
  EXPECT_EQ(journal().lastRecord("wavinserter", kPropTimecode).read<int32_t>(12), 90000);
  // Frame 1 lies outside the range, frame 3 inside it.
  TRVProperty range;
  range.reset(kPropPlayRange);
  range.write<int32_t>(4, 3);
  range.write<int32_t>(12, 1);
  ASSERT_EQ(player->setProperty(&range), kStatusOk);
  player->showFrame(1);
  ASSERT_TRUE(playertest::waitFor([&] { return journal().eventsOf("sink").size() == 1; }));
  EXPECT_EQ(journal().processOrder(), (Order{"decoder", "csc1-0", "levels", "sink"}));
  // The sink can record frame 1 before the player is ready for another request, so the call is
  // repeated until it is accepted.
  ASSERT_TRUE(playertest::waitFor([&] { return player->showFrame(3) == kStatusOk; }));
  ASSERT_TRUE(playertest::waitFor([&] { return journal().eventsOf("sink").size() == 2; }));
  // Each name is listed once, at its first use, although two frames have passed. The inserter's
  // place at the end therefore shows that only the second frame reached it, not where it stands in
  // the chain.
  EXPECT_EQ(journal().processOrder(), (Order{"decoder", "csc1-0", "levels", "sink", "wavinserter"}));
  player->release();
}

TEST_F(CorePlayerChains, InsertPlayerFailuresAnswerTheirStatusAndLeaveNothing) {
  scenario().audioChannels = 2;
  // Both conversion refusals come from the maker as kStatusUnsupportedFile, yet the expected
  // answers are 3 for the first and 4 for the second: which conversion failed decides the status.
  struct Case {
    const char* refused;
    TRVStatus status;
  } cases[] = {{"fileinfo", 3}, {"csc", 3}, {"gop", 3}, {"wavinserter", 3}, {"levels", 1}, {"second csc", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    scenario().refused = {c.refused};
    // Without this, conversions made in earlier cases would already push the count past 1, and
    // "second csc" would refuse the first conversion.
    conversionsMade = 0;
    TRVPlayer* player = reinterpret_cast<TRVPlayer*>(this);
    baseThreads_ = processThreads();
    EXPECT_EQ(core_->createInsertPlayer(&player, sink_, source_.c_str(), source_.c_str(), true), c.status);
    expectNothingLeft(player);
  }
  // The last case leaves "second csc" refused with the count already raised, which would also fail
  // the player made below.
  scenario().refused.clear();
  TRVPlayer* player = nullptr;
  EXPECT_EQ(core_->createInsertPlayer(&player, sink_, nullptr, nullptr, false), kStatusWrongPointer);
  // Without an insert file it plays the main file alone.
  ASSERT_EQ(core_->createInsertPlayer(&player, sink_, source_.c_str(), nullptr, false), kStatusOk);
  player->release();
}

TEST_F(CorePlayerChains, StreamerSendsTheLiveReaderItsFormatAndSource) {
  // The name field runs from byte 4 to byte 1027, 1024 bytes with its closing zero. So 1023
  // characters just fit and 1024 are refused.
  struct Case {
    size_t nameLength;
    TRVStatus status;
  } cases[] = {{0, 0}, {9, 0}, {1023, 0}, {1024, kStatusWrongData}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nameLength);
    journal().reset();
    const std::string name(c.nameLength, 'n');
    TRVStream* streamer = nullptr;
    baseThreads_ = processThreads();
    ASSERT_EQ(core_->createStreamer(&streamer, sink_, name.c_str(), 77, 12), c.status);
    if (c.status != kStatusOk) {
      expectNothingLeft(streamer);
      continue;
    }
    EXPECT_EQ(afterLoader(journal().idsAt("live")), (Ids{kPropPixelFormat, kPropLiveSourceName}));
    EXPECT_EQ(journal().lastRecord("live", kPropPixelFormat).read<int32_t>(4), 12);
    const TRVProperty source = journal().lastRecord("live", kPropLiveSourceName);
    // Reads up to the closing zero. For the 1023-character name a missing zero would let the text
    // run on into the 77 stored at 1028.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(source.bytes + 4)), name);
    EXPECT_EQ(source.read<int32_t>(1028), 77);
    ASSERT_EQ(streamer->play(1), kStatusOk);
    ASSERT_TRUE(playertest::waitFor([&] { return journal().eventsOf("sink").size() >= 2; }));
    EXPECT_EQ(streamer->stop(), kStatusOk);
    EXPECT_EQ(journal().processOrder(), (Order{"levels", "sink"}));
    // At least two frames have reached the sink, yet the last read still asks for frame 0: the
    // live reader is not addressed by advancing frame numbers.
    EXPECT_EQ(journal().eventsOf("live").back(), "read 0 mask 3");
    streamer->release();
  }
  scenario().refused = {"live"};
  TRVStream* streamer = reinterpret_cast<TRVStream*>(this);
  baseThreads_ = processThreads();
  EXPECT_EQ(core_->createStreamer(&streamer, sink_, "x", 0, 0), kStatusUnsupportedFile);
  expectNothingLeft(streamer);
}

}  // namespace
