// The NDI finder and reader over the scripted layer: polls are stepped one
// by one and the clock is set by the test, so nothing waits 1, 3 or 10 s.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "ndi_double.h"
#include "ndi_finder.h"
#include "ndi_reader.h"
#include "trv/glue/ref_counted.h"
#include "trv/property_payloads.h"
#include "trv/sample.h"
#include "vorlan/testsupport/address_space_room.h"

namespace vorlan::ndireader {
namespace {

namespace dbl = vorlan::ndidouble;

// Lets the finder's thread run one poll per step; a step returns once the
// poll is published (the thread waits again).
class SteppedTimer final : public PollTimer {
 public:
  bool wait() override {
    std::unique_lock<std::mutex> guard(mutex_);
    // Counts arrivals at the wait, not wake-ups. step() compares it with an earlier value to tell
    // that the finder's thread has finished a poll and come round again.
    ++waits_;
    condition_.notify_all();
    // Both conditions are state kept under the mutex, so a signal() or step() that comes before
    // the thread arrives here is not lost.
    condition_.wait(guard, [this] { return tokens_ > 0 || stopped_; });
    // A stop outranks a waiting token and leaves the token in place. Clearing the flag makes one
    // signal end one wait, so a thread started afterwards can wait again.
    if (stopped_) {
      stopped_ = false;
      return true;
    }
    --tokens_;
    return false;
  }
  void signal() override {
    std::lock_guard<std::mutex> guard(mutex_);
    stopped_ = true;
    condition_.notify_all();
  }
  void reset() override {
    std::lock_guard<std::mutex> guard(mutex_);
    stopped_ = false;
  }
  void step() {
    std::unique_lock<std::mutex> guard(mutex_);
    // Until the thread has arrived once there is no baseline to compare with, and an unspent token
    // would let two steps merge into one.
    condition_.wait(guard, [this] { return waits_ > 0 && tokens_ == 0; });
    // For example, with waits_ at 1 the token lets the poll run, the thread's next arrival makes
    // it 2, and 2 > 1 ends the step.
    const int64_t before = waits_;
    ++tokens_;
    condition_.notify_all();
    condition_.wait(guard, [&] { return waits_ > before; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  int64_t waits_ = 0;
  int32_t tokens_ = 0;
  bool stopped_ = false;
};

// Keeps log lines for later checks. The mutex is needed because the finder's thread and the test's
// own thread may both log while a test is counting.
class Lines final : public trv::RefCounted<TRVLogger> {
 public:
  const char* getName() override { return "lines"; }
  void log(int32_t level, const char* text, const void*, const char*, int32_t) override {
    std::lock_guard<std::mutex> guard(mutex_);
    lines_.push_back({level, text});
  }
  void setLevel(int32_t) override {}
  // Counts lines of exactly this level that begin with the given text; rfind with position 0 tries
  // the start of the line and nowhere else.
  int count(int32_t level, const std::string& start) {
    std::lock_guard<std::mutex> guard(mutex_);
    int n = 0;
    for (const auto& [l, t] : lines_) n += l == level && t.rfind(start, 0) == 0;
    return n;
  }
  // Searches from the newest line backwards and ignores the level. With no match it gives an empty
  // string, so a comparison with expected text fails rather than crashes.
  std::string last(const std::string& start) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
      if (it->second.rfind(start, 0) == 0) return it->second;
    return {};
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<int32_t, std::string>> lines_;
};

// Replaces the whole source list, so a source left out has vanished as far as the next poll can
// see. The double's lock is held because polls run on another thread.
void setSources(std::vector<std::pair<std::string, std::string>> sources) {
  std::lock_guard<std::mutex> guard(dbl::lock());
  dbl::script().sources = std::move(sources);
}

// Runs the change with the double's lock held. The mutex is not recursive, so the change must not
// call setSources() or edit() itself.
template <typename F>
void edit(F change) {
  std::lock_guard<std::mutex> guard(dbl::lock());
  change(dbl::script());
}

struct FinderRig {
  // Borrowed: the finder owns the timer, so this pointer is dead once the finder is reset.
  SteppedTimer* timer;
  std::unique_ptr<NDIFinder> finder;
  Lines* lines = new Lines;

  FinderRig() {
    auto stepped = std::make_unique<SteppedTimer>();
    timer = stepped.get();
    finder = std::make_unique<NDIFinder>(*dbl::table(), std::move(stepped));
    finder->setLogger(lines);
  }
  ~FinderRig() {
    // The finder goes first, while the rig still holds its logger reference, so lines written
    // during the finder's shutdown have somewhere to go.
    finder.reset();
    lines->release();
  }
};

TEST(NdiFinder, DropsAVanishedSourceInTheFifthPollAndTakesANewUrlAtOnce) {
  dbl::reset();
  setSources({{"a", "u1"}, {"b", "u2"}});
  FinderRig rig;
  // Discovery starts at construction, before any step, with an empty address list.
  EXPECT_EQ(dbl::calls().findAddresses, std::vector<std::string>{""});
  rig.timer->step();
  EXPECT_EQ(*rig.finder->sources(), (SourceMap{{"a", "u1"}, {"b", "u2"}}));
  setSources({{"a", "u9"}});
  rig.timer->step();
  EXPECT_EQ(rig.finder->sources()->at("a"), "u9");
  // Taken after the first poll without b, which has already logged a's new URL. The count must
  // then stand still while the next three polls merely note that b is missing.
  const int updates = rig.lines->count(kLogInfo, "ndi src list updated:");
  for (int poll = 2; poll <= 4; ++poll) {
    rig.timer->step();
    EXPECT_EQ(rig.finder->sources()->count("b"), 1u) << poll;
  }
  EXPECT_EQ(rig.lines->count(kLogInfo, "ndi src list updated:"), updates);
  // The fifth poll in a row without b: one before the loop, three in it, and this one.
  rig.timer->step();
  EXPECT_EQ(*rig.finder->sources(), (SourceMap{{"a", "u9"}}));
  EXPECT_EQ(rig.lines->last("ndi src list updated:"), "ndi src list updated:\n name=\"a\", url=\"u9\"");
}

TEST(NdiFinder, AddressChangesRestartDiscoveryWithTheSortedList) {
  dbl::reset();
  FinderRig rig;
  const char* ips[] = {"b", "a", "a"};
  rig.finder->setIps(ips, 3);
  rig.finder->addIp("c");
  rig.finder->addIp("c");
  rig.finder->removeIp("a");
  // One entry per discovery start. The empty one is from construction, setIps sorts b,a,a and
  // drops the duplicate, and adding c a second time restarts discovery although the list stays the
  // same.
  EXPECT_EQ(dbl::calls().findAddresses, (std::vector<std::string>{"", "a,b", "a,b,c", "a,b,c", "b,c"}));
  EXPECT_EQ(rig.lines->last("ndi src ips updated"), "ndi src ips updated, current ips list:\n\ta\n\tb");
  EXPECT_EQ(rig.lines->count(kLogInfo, "ndi src ip added: c"), 2);
  EXPECT_EQ(rig.lines->last("ndi src ip removed"), "ndi src ip removed: a, current ips list:\n\tb\n\tc");
  // The map survives a restart.
  setSources({{"x", "ux"}});
  rig.timer->step();
  rig.finder->addIp("d");
  EXPECT_EQ(rig.finder->sources()->at("x"), "ux");
}

TEST(NdiFinder, AddressCallsFromSeveralThreadsAreSerialised) {
  dbl::reset();
  FinderRig rig;
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&, t] {
      // Names run h0 to h4, h10 to h14 and so on, so the 20 calls add 20 different addresses.
      for (int i = 0; i < 5; ++i) rig.finder->addIp(("h" + std::to_string(t * 10 + i)).c_str());
    });
  for (auto& c : callers) c.join();
  // One finder from construction plus one for each of the 20 calls. All but the current one must
  // be destroyed; overlapping restarts could leak one or destroy one twice.
  EXPECT_EQ(dbl::calls().findersMade, 21);
  EXPECT_EQ(dbl::calls().findersDestroyed, 20);
}

// Adds a reader with a hand-set clock. The reader is given a plain pointer to the finder, so it is
// released in this destructor, before the base class destroys the finder.
struct ReaderRig : FinderRig {
  std::atomic<int64_t> now{0};
  NDIReader* reader = nullptr;

  ReaderRig() {
    // The clock captures this rig, so the rig must stay where it was built for as long as the
    // reader lives.
    reader = new NDIReader(*dbl::table(), finder.get(), [this] { return now.load(); });
    EXPECT_EQ(reader->open(L""), kStatusOk);
    TRVProperty p = trv::makeProperty(trv::prop::Logger{kPropLogger, lines});
    reader->setProperty(&p);
    p = trv::makeProperty(trv::prop::NdiSourceName{kPropNdiSourceName, "cam"});
    reader->setProperty(&p);
  }
  ~ReaderRig() { reader->release(); }
  // Mask bit 1 asks for video and bit 2 for audio. A caller passing kept takes over the sample and
  // must release it, or gets null if the read gave none; otherwise it is released here.
  TRVStatus read(int32_t mask, TRVSample** kept = nullptr) {
    TRVSample* sample = nullptr;
    const TRVStatus status = reader->read(0, &sample, mask);
    if (kept != nullptr) {
      *kept = sample;
    } else if (sample != nullptr) {
      sample->release();
    }
    return status;
  }
  // The reader's time moves nowhere else: seconds(10.5) adds 10,500,000,000 ns at once.
  void seconds(double s) { now += static_cast<int64_t>(s * 1e9); }
};

TEST(NdiReader, UnknownSourceFailsAndIsReportedOnceAfterTenSeconds) {
  dbl::reset();
  setSources({{"other", "u1"}});
  ReaderRig rig;
  rig.timer->step();
  // This failing read at time 0 starts the ten-second count; the next comes at 10.5 s and reports,
  // and the third, at the same time, must stay silent.
  EXPECT_EQ(rig.read(3), kStatusReadError);
  rig.seconds(10.5);
  EXPECT_EQ(rig.read(3), kStatusReadError);
  EXPECT_EQ(rig.read(3), kStatusReadError);
  EXPECT_EQ(rig.lines->count(kLogError, "cannot find url"), 1);
  EXPECT_EQ(rig.lines->last("cannot find url"),
            "cannot find url for given NDI src \"cam\",\n available sources:\n name=other, url=u1");
  // The source appears: the same read connects and captures.
  setSources({{"cam", "u2"}});
  edit([](dbl::Script& s) { s.video.timestamp = 5; });
  rig.timer->step();
  EXPECT_EQ(rig.read(1), kStatusOk);
  EXPECT_EQ(rig.lines->last("reconnecting"), "reconnecting to NDI src \"cam\", old url=\"\", new url=\"u2\"");
  // A single entry shows that the three failed reads never tried to connect.
  EXPECT_EQ(dbl::calls().connects, std::vector<std::string>{"u2"});
  EXPECT_EQ(rig.lines->count(kLogInfo, "connection established, name=\"cam\", url=\"u2\""), 1);
  EXPECT_EQ(dbl::calls().receiverColours, std::vector<int32_t>{1});
}

TEST(NdiReader, AudioFollowsTheCadenceAndTheVideoTimecode) {
  dbl::reset();
  setSources({{"cam", "u"}});
  edit([](dbl::Script& s) { s.video.timestamp = 1; });
  ReaderRig rig;
  rig.timer->step();
  // The video read supplies the frame rate that the audio reads below size themselves by.
  ASSERT_EQ(rig.read(1), kStatusOk);
  TRVSample* sample = nullptr;
  std::vector<int32_t> counts;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(rig.read(2, &sample), kStatusOk);
    // Two channels of two bytes make 4 bytes per sample frame.
    counts.push_back(sample->getAudio()->getSize(0) / 4);
    sample->release();
  }
  EXPECT_EQ(dbl::calls().audioAsked, counts);
  // 48000 * 1001 / 30000 is 1601.6 samples a frame, so the counts alternate around it and five
  // frames come to exactly 8008.
  EXPECT_EQ(counts, (std::vector<int32_t>{1602, 1601, 1602, 1601, 1602}));
  EXPECT_EQ(rig.lines->count(kLogWarning, "no fps info"), 0);
  // 30000/1001 and 1,001 s of audio: 30,000 frames.
  edit([](dbl::Script& s) {
    // Held still so that the read sees exactly this value: 10,010,000,000 units of 100 ns.
    s.advanceAudioTimecode = false;
    s.audioTimecode = 10'010'000'000;
  });
  ASSERT_EQ(rig.read(3, &sample), kStatusOk);
  EXPECT_EQ(sample->getTimecode(), 30000);
  TRVDataSample* audio = sample->getAudio();
  ASSERT_EQ(audio->getMetadataSize(kMetaAudioFormat), static_cast<int32_t>(sizeof(trv::AudioFormat)));
  trv::AudioFormat format{};
  std::memcpy(&format, audio->getMetadata(kMetaAudioFormat), sizeof(format));
  EXPECT_EQ(format.sampleRate, 48000);
  EXPECT_EQ(format.channels, 2);
  EXPECT_EQ(format.bytesPerSample, 2);
  EXPECT_EQ(static_cast<const int16_t*>(audio->getBuffer(0))[3], 9);
  sample->release();
}

TEST(NdiReader, TimecodesOfSendersClockKeepTheLow32BitsOfTheFrameCount) {
  // 2026-01-01 in 100 ns units since 1970, as NDI senders stamp their audio.
  constexpr int64_t kAudioTimecode = 17'672'256'000'000'000;
  struct Case {
    int32_t numerator, denominator;
    int32_t timecode;  // the frame count modulo 2^32
  };
  // At 25 fps, 44,180,640,000 less 10 * 2^32 leaves 1,230,967,040. In the last case the remainder
  // is 2,848,393,287, which is above 2^31 and so reads as negative in an int32_t.
  const Case cases[] = {
      {30000, 1001, 1424196643},   // 52,963,804,195 frames
      {25, 1, 1230967040},         // 44,180,640,000
      {60000, 1001, -1446574009},  // 105,927,608,391
  };
  for (const Case& c : cases) {
    dbl::reset();
    setSources({{"cam", "u"}});
    edit([&](dbl::Script& s) {
      s.video.timestamp = 1;
      s.video.rateNumerator = c.numerator;
      s.video.rateDenominator = c.denominator;
      s.advanceAudioTimecode = false;
      s.audioTimecode = kAudioTimecode;
    });
    ReaderRig rig;
    rig.timer->step();
    TRVSample* sample = nullptr;
    // The rig's first read takes both parts, so the rate from its video must already be known when
    // the timecode is worked out from its audio.
    ASSERT_EQ(rig.read(3, &sample), kStatusOk);
    EXPECT_EQ(sample->getTimecode(), c.timecode) << c.numerator << "/" << c.denominator;
    sample->release();
  }
}

TEST(NdiReader, AudioBeforeAnyVideoTakes1024SamplesWithAWarning) {
  dbl::reset();
  setSources({{"cam", "u"}});
  ReaderRig rig;
  rig.timer->step();
  TRVSample* sample = nullptr;
  ASSERT_EQ(rig.read(2, &sample), kStatusOk);
  EXPECT_EQ(sample->getAudio()->getSize(0), 1024 * 4);
  EXPECT_EQ(sample->getVideo(), nullptr);
  sample->release();
  EXPECT_EQ(rig.read(2), kStatusOk);
  // Unlike the connection errors, this warning is repeated on every read.
  EXPECT_EQ(rig.lines->count(kLogWarning, "no fps info, use default audio sample count"), 2);
}

TEST(NdiReader, AStalledSourceGives19AfterThreeSecondsAndRecovers) {
  dbl::reset();
  setSources({{"cam", "u"}});
  ReaderRig rig;
  rig.timer->step();
  edit([](dbl::Script& s) { s.video.timestamp = 7; });
  EXPECT_EQ(rig.read(3), kStatusOk);
  // The timestamp stays at 7, so the picture counts as old; 2.9 s is still within the limit, and
  // the 0.2 s added next makes 3.1 s.
  rig.seconds(2.9);
  EXPECT_EQ(rig.read(3), kStatusOk);
  rig.seconds(0.2);
  EXPECT_EQ(rig.read(3), kStatusNoData);
  EXPECT_EQ(rig.read(3), kStatusNoData);
  EXPECT_EQ(rig.read(2), kStatusOk);  // audio alone judges nothing
  EXPECT_EQ(rig.lines->count(kLogError, "cannot read video frame from ndi, name=\"cam\", url=\"u\""), 1);
  edit([](dbl::Script& s) { s.video.timestamp = 8; });
  EXPECT_EQ(rig.read(3), kStatusOk);
  EXPECT_EQ(rig.lines->count(kLogInfo, "connection recovered, name=\"cam\""), 1);
  // The five reads with mask 3 each captured a frame, and the two answered with no data had to
  // give theirs back as well.
  EXPECT_EQ(dbl::calls().videoFreed, 5);
}

TEST(NdiReader, NoVideoAfterConnectingIsReportedOnceAfterTenSeconds) {
  dbl::reset();
  setSources({{"cam", "u"}});
  edit([](dbl::Script& s) { s.video.data = false; });
  ReaderRig rig;
  rig.timer->step();
  EXPECT_EQ(rig.read(1), kStatusNoData);
  // No picture has ever arrived here, so the ten-second limit applies rather than the three-second
  // one for a stalled source.
  rig.seconds(11);
  EXPECT_EQ(rig.read(1), kStatusNoData);
  EXPECT_EQ(rig.read(1), kStatusNoData);
  EXPECT_EQ(rig.lines->count(kLogError, "cannot read video frame"), 1);
}

TEST(NdiReader, PicturesAreCopiedWithFormatAndTextCutToFit) {
  dbl::reset();
  setSources({{"cam", "u"}});
  edit([](dbl::Script& s) {
    s.video = dbl::Video{6, 3, 16, 25, 1, 5, std::string(5000, 'x'), true, 0x42};
  });
  ReaderRig rig;
  rig.timer->step();
  TRVSample* sample = nullptr;
  ASSERT_EQ(rig.read(1, &sample), kStatusOk);
  TRVDataSample* video = sample->getVideo();
  // Stride 16 times 3 rows, so byte 47 checked below is the last one copied.
  ASSERT_EQ(video->getSize(0), 48);
  EXPECT_EQ(video->getStride(0), 16);
  EXPECT_EQ(static_cast<const uint8_t*>(video->getBuffer(0))[47], 0x42);
  ASSERT_EQ(video->getMetadataSize(kMetaNdiVideoFormat), 16);
  int32_t format[4] = {};
  std::memcpy(format, video->getMetadata(kMetaNdiVideoFormat), sizeof(format));
  EXPECT_EQ(format[0], 6);
  EXPECT_EQ(format[1], 3);
  EXPECT_EQ(format[2], 16);
  // The 5000 characters are cut to 4095 to leave room for the terminating zero.
  ASSERT_EQ(video->getMetadataSize(kMetaNdiText), 4096);
  const char* text = static_cast<const char*>(video->getMetadata(kMetaNdiText));
  EXPECT_EQ(std::strlen(text), 4095u);
  sample->release();
}

TEST(NdiReader, SizesTheLayerCannotMeanAreReadErrors) {
  struct Case {
    int32_t width, height, stride, channels, samples;
    int32_t mask;
  };
  // The large picture has valid dimensions, but 16384 rows of 2^20 bytes are 2^34 bytes, beyond an
  // int32_t size. 65 channels and 48001 samples are each one past sizes that other tests here read
  // or attempt.
  const Case cases[] = {
      {0, 2, 8, 2, -1, 1},          {4, -1, 8, 2, -1, 1},         {4, 2, -8, 2, -1, 1},
      {16384, 16384, 1 << 20, 2, -1, 1}, {4, 2, 8, 65, -1, 2},      {4, 2, 8, -1, -1, 2},
      {4, 2, 8, 2, 48001, 2},
  };
  for (const Case& c : cases) {
    dbl::reset();
    setSources({{"cam", "u"}});
    edit([&](dbl::Script& s) {
      s.video.width = c.width;
      s.video.height = c.height;
      s.video.stride = c.stride;
      s.video.timestamp = 1;
      s.channels = c.channels;
      s.audioSampleOverride = c.samples;
    });
    ReaderRig rig;
    rig.timer->step();
    TRVSample* sample = nullptr;
    EXPECT_EQ(rig.read(c.mask, &sample), kStatusReadError) << c.width << " " << c.channels;
    EXPECT_EQ(sample, nullptr);
    EXPECT_EQ(rig.lines->count(kLogError, "unsupported ndi"), 1);
  }
}

// In a child: reads once with room (keeping that picture, so its buffer
// is not there to be used again), then with `mask` and 2 MiB of address
// space left; 0 when that read runs out of memory.
int readWithLittleRoom(int32_t mask) {
  dbl::reset();
  setSources({{"cam", "u"}});
  edit([](dbl::Script& s) {
    s.video = dbl::Video{2048, 1024, 4096, 1, 1, 5, "", true, 0x42};  // 4 MiB pictures
    s.channels = 64;                                             // 6 MB of sound a frame
  });
  ReaderRig rig;
  rig.timer->step();
  TRVSample* first = nullptr;
  // Separate exit codes tell a failed set-up (3), a limit that could not be set (4) and a wrong
  // answer from the read (5) apart.
  if (rig.read(1, &first) != kStatusOk) return 3;
  TRVStatus status = kStatusOk;
  TRVSample* sample = nullptr;
  {
    // 2 MiB is less than either the 4 MiB picture or the 6 MB of sound, so both masks must run
    // out. The block keeps the limit object alive for this one read.
    const vorlan::test::AddressSpaceRoom room(rlim_t(2) << 20);
    if (!room.set()) return 4;
    status = rig.read(mask, &sample);
  }
  first->release();
  return status == kStatusOutOfMemory && sample == nullptr ? 0 : 5;
}

TEST(NdiReader, PartsWhoseBuffersCannotBeHadFailTheRead) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators abort where malloc gives null";
#else
  for (int32_t mask : {1, 2}) {
    SCOPED_TRACE(mask);
    // The child process takes the address-space limit with it, so the other tests keep their
    // memory. _exit skips the exit handlers inherited from the parent.
    EXPECT_EXIT(_exit(readWithLittleRoom(mask)), ::testing::ExitedWithCode(0), "");
  }
#endif
}

TEST(NdiReader, FrameRatesOfMoreThanASecondAFrameCaptureNoSound) {
  // The sender's rate sizes the capture: one below a frame a second would
  // have the layer fill a buffer the read then refuses.
  struct Case {
    int32_t numerator, denominator;
    TRVStatus status;
    std::vector<int32_t> asked;
  };
  // At 1/2 a frame lasts 2 s and would need 96,000 samples; 1/1 needs exactly 48,000 and is the
  // slowest rate here that still captures.
  const Case cases[] = {
      {1, 1000, kStatusReadError, {}},
      {1, 2, kStatusReadError, {}},
      {1, 1, kStatusOk, {48000}},
  };
  for (const Case& c : cases) {
    dbl::reset();
    setSources({{"cam", "u"}});
    edit([&](dbl::Script& s) {
      s.video.timestamp = 1;
      s.video.rateNumerator = c.numerator;
      s.video.rateDenominator = c.denominator;
    });
    ReaderRig rig;
    rig.timer->step();
    // The slow rate does not spoil the video read, which is also where the reader learns it.
    ASSERT_EQ(rig.read(1), kStatusOk);
    EXPECT_EQ(rig.read(2), c.status) << c.numerator << "/" << c.denominator;
    // An empty list shows that the refusal comes before the layer is asked for sound, so there is
    // nothing to free either.
    EXPECT_EQ(dbl::calls().audioAsked, c.asked) << c.numerator << "/" << c.denominator;
    EXPECT_EQ(dbl::calls().audioFreed, static_cast<int32_t>(c.asked.size()));
  }
}

TEST(NdiReader, FinderPropertyAndPlainAnswers) {
  dbl::reset();
  ReaderRig rig;
  TRVProperty p = trv::makeProperty(trv::prop::NdiFinder{});
  EXPECT_EQ(rig.reader->getProperty(&p), kStatusOk);
  TRVNDIFinder* const finder = p.get<trv::prop::NdiFinder>().value;  // out of the packed payload
  EXPECT_EQ(finder, rig.finder.get());
  // No source is known here, so a wrong-pointer answer instead of a read error shows that the null
  // check comes first.
  EXPECT_EQ(rig.reader->read(0, nullptr, 3), kStatusWrongPointer);
  EXPECT_STREQ(rig.reader->getName(), "ndi stream reader");
  uint32_t frame = 5;
  EXPECT_EQ(rig.reader->seek(&frame), kStatusOk);
}

TEST(NdiReader, NoReceiverMeansNotInitialised) {
  dbl::reset();
  edit([](dbl::Script& s) { s.receivers = false; });
  // The plain finder rig is used because ReaderRig expects open() to succeed.
  FinderRig rig;
  auto* reader = new NDIReader(*dbl::table(), rig.finder.get(), steadyClock());
  EXPECT_EQ(reader->open(L""), kStatusNotInitialized);
  reader->release();
}

}  // namespace
}  // namespace vorlan::ndireader
