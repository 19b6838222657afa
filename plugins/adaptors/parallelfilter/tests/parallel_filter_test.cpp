// The parallel filter over worker chains of a test stage that finishes its
// samples in a shuffled order: output in input order at 1 to 8 workers,
// with and without the delivery thread; properties once; failures reach the
// end of the stream; a stop mid-stream leaves no thread and no reference; a
// slow sample at the front holds none of the samples behind it; a record
// mid-stream follows the samples before it; what a worker chain makes at
// the end of a stream is never passed on.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "trv/identifiers.h"
#include "trv/property_ids.h"
#include "trv/file_info.h"
#include "trv/property_payloads.h"
#include "vorlan/adaptortest/chain_testing.h"
#include "vorlan/testsupport/fixtures.h"

#ifdef ADAPTOR_DIRECT
#include "parallel_filter.h"
#define PARALLEL_SUITE ParallelFilterTsan
#else
#define PARALLEL_SUITE ParallelFilter
#endif

namespace {

using namespace vorlan::adaptortest;

// A worker chain: a stage that turns each sample into a new one carrying
// its frame number and the stage's id, after a busy delay that varies by
// frame so that workers finish out of order. Frames listed in `failures`
// answer their status; 12 and `silent` frames produce nothing; the stage
// `failEndStage` answers `endStatus` at the end of the stream.
class Stage final : public TestObject<TRVFilter> {
 public:
  struct Script {
    int32_t failFrame = -1;
    TRVStatus failStatus = kStatusOk;
    int32_t silentFrame = -1;
    int32_t holdFrame = -1;  // answers 12
    int32_t slowFrame = -1;  // waits until `go` is set
    const std::atomic<bool>* go = nullptr;
    int32_t failEndStage = -1;
    TRVStatus endStatus = kStatusOk;
  };
  Stage(int32_t id, Script script, std::atomic<int32_t>* firstBy) : id_(id), script_(script), firstBy_(firstBy) {}
  const char* getName() override { return "test stage"; }
  TRVStatus setProperty(TRVProperty* record) override {
    if (busy_.load()) recordsWhileBusy.fetch_add(1);
    return next_ != nullptr ? next_->setProperty(record) : 0;
  }
  TRVStatus getProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus append(TRVFilter* next) override {
    trv::holdReference(next_, next);
    return kStatusOk;
  }
  TRVStatus process(TRVSample* sample) override {
    busy_.store(true);
    const TRVStatus status = work(sample);
    busy_.store(false);
    return status;
  }
  TRVStatus work(TRVSample* sample) {
    const int32_t frame = sample->getFrameNumber();
    if (frame == 0) firstBy_->store(id_);
    if (frame == script_.slowFrame)
      while (!script_.go->load()) std::this_thread::yield();
    volatile uint32_t spin = 0;
    for (uint32_t i = 0; i < (static_cast<uint32_t>(frame) * 2654435761u >> 20) % 2000; ++i) spin = spin + i;
    if (frame == script_.failFrame) return script_.failStatus;
    if (frame == script_.holdFrame) return kStatusNeedMoreData;
    if (frame == script_.silentFrame) return kStatusOk;
    TRVSample* out = makeSample(frame, {static_cast<uint8_t>(id_)});
    const TRVStatus status = next_->process(out);
    out->release();
    return status;
  }
  TRVStatus endOfStream(int32_t flag, int32_t status) override {
    ends.push_back({flag, status});
    // A sample produced at the end goes nowhere.
    TRVSample* late = makeSample(-1, {0});
    next_->process(late);
    late->release();
    return id_ == script_.failEndStage ? script_.endStatus : kStatusOk;
  }
  std::vector<std::pair<int32_t, int32_t>> ends;
  std::atomic<int32_t> recordsWhileBusy{0};  // records that came while a sample was inside

 private:
  ~Stage() override { trv::safeRelease(&next_); }
  int32_t id_;
  Script script_;
  std::atomic<int32_t>* firstBy_;
  TRVFilter* next_ = nullptr;
  std::atomic<bool> busy_{false};
};

struct Run {
  int32_t workers = 4;
  bool delivery = false;
  Stage::Script script;
};

// The filter with its workers and a sink, as the engine sets it up.
struct Parallel {
#ifdef ADAPTOR_DIRECT
  TRVFilter* filter = new vorlan::adaptors::TRVParallelFilter();
#else
  Plugins plugins;
  TRVFilter* filter = plugins.filter(kFilterParallel);
#endif
  Sink* sink = new Sink;
  std::vector<Stage*> stages;
  std::atomic<int32_t> firstBy{-1};

  explicit Parallel(const Run& run) {
    EXPECT_NE(filter, nullptr);
    // Byte 0 leaves the hand-over on the caller's thread.
    TRVProperty ordered = trv::makeProperty(kPropParallelOrdered);
    ordered.write<uint8_t>(4, run.delivery ? 1 : 0);
    EXPECT_EQ(filter->setProperty(&ordered), kStatusOk);
    for (int32_t i = 0; i < run.workers; ++i) {
      auto* stage = new Stage(i, run.script, &firstBy);
      stages.push_back(stage);
      TRVProperty worker = pointerProperty(kPropParallelWorker, stage);
      EXPECT_EQ(filter->setProperty(&worker), kStatusOk);
    }
    filter->append(sink);
  }
  ~Parallel() {
    trv::safeRelease(&filter);
    for (Stage* s : stages) s->release();
    sink->release();
  }
  // Feeds frames `from` to n - 1; returns every status process gave.
  std::vector<TRVStatus> feed(int32_t n, int32_t from = 0) {
    std::vector<TRVStatus> statuses;
    for (int32_t f = from; f < n; ++f) {
      TRVSample* s = makeSample(f, {1});
      statuses.push_back(filter->process(s));
      s->release();
    }
    return statuses;
  }
};

std::vector<int32_t> upTo(int32_t n, int32_t skipped = -1) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < n; ++i)
    if (i != skipped) v.push_back(i);
  return v;
}

TEST(PARALLEL_SUITE, OutputInInputOrderPropertiesOnce) {
  constexpr int32_t kSamples = 3000;
  for (const int32_t workers : {1, 2, 4, 8}) {
    for (const bool delivery : {false, true}) {
      SCOPED_TRACE(std::to_string(workers) + " workers" + (delivery ? ", delivery thread" : ""));
      Parallel p({workers, delivery, {}});
      EXPECT_STREQ(p.filter->getName(), "marloway parallel filter");
      TRVProperty rate = valueProperty(kPropFrameRate, 25);
      EXPECT_EQ(p.filter->setProperty(&rate), kStatusOk);
      for (const TRVStatus s : p.feed(kSamples)) EXPECT_EQ(s, kStatusOk);
      EXPECT_EQ(p.filter->endOfStream(1, 0), kStatusOk);
      EXPECT_EQ(p.sink->frameNumbers(), upTo(kSamples));
      EXPECT_EQ(p.sink->propertyIds(), std::vector<int32_t>{kPropFrameRate});
      EXPECT_EQ(p.firstBy.load(), 0);  // the first sample belongs to the first worker
      EXPECT_EQ(p.sink->ends(), (std::vector<std::pair<int32_t, int32_t>>{{1, 0}}));
      for (Stage* s : p.stages) EXPECT_EQ(s->ends, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}}));
      EXPECT_EQ(p.sink->nullSamples(), 0);
    }
  }
}

TEST(PARALLEL_SUITE, FailuresReachTheEndOfTheStream) {
  constexpr int32_t kSamples = 400;
  struct Case {
    const char* what;
    Stage::Script script;
    int32_t sinkFailFrame;
    TRVStatus expected;
    int32_t missing;  // the frame not passed on
  };
  const Case cases[] = {
      {"a worker fails mid-stream", {120, kStatusEncodeFailed, -1, -1}, -1, kStatusEncodeFailed, 120},
      {"a worker fails on the last sample", {kSamples - 1, kStatusEncodeFailed, -1, -1}, -1, kStatusEncodeFailed,
       kSamples - 1},
      {"the next filter fails", {}, 200, kStatusWriteError, -1},
      {"a worker holds a sample back", {-1, 0, -1, 77}, -1, kStatusOk, 77},
      {"a worker produces nothing", {-1, 0, 33, -1}, -1, kStatusOk, 33},
      {"a worker chain fails to finish", {-1, 0, -1, -1, -1, nullptr, 2, kStatusEncodeFailed}, -1,
       kStatusEncodeFailed, -1},
  };
  for (const Case& c : cases) {
    for (const bool delivery : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (delivery ? ", delivery thread" : ""));
      Parallel p({4, delivery, c.script});
      if (c.sinkFailFrame >= 0) p.sink->failAt(c.sinkFailFrame, kStatusWriteError);
      p.feed(kSamples);
      EXPECT_EQ(p.filter->endOfStream(1, 0), c.expected);
      EXPECT_EQ(p.sink->ends(), (std::vector<std::pair<int32_t, int32_t>>{{1, static_cast<int32_t>(c.expected)}}));
      EXPECT_EQ(p.sink->frameNumbers(), upTo(kSamples, c.missing));
      EXPECT_EQ(p.sink->nullSamples(), 0);
    }
  }
}

TEST(PARALLEL_SUITE, EveryProcessAfterAFailureReportsIt) {
  for (const bool delivery : {false, true}) {
    SCOPED_TRACE(delivery ? "delivery thread" : "caller delivers");
    Parallel p({2, delivery, {5, kStatusEncodeFailed, -1, -1}});
    const auto statuses = p.feed(40);
    // At most 2 x 2 + 1 samples are in flight: sample 5 is handed over
    // before the call for sample 11 returns.
    for (int32_t f = 0; f < 5; ++f) EXPECT_EQ(statuses[f], kStatusOk) << f;
    for (int32_t f = 11; f < 40; ++f) EXPECT_EQ(statuses[f], kStatusEncodeFailed) << f;
    EXPECT_EQ(p.filter->endOfStream(1, 0), kStatusEncodeFailed);
  }
}

TEST(PARALLEL_SUITE, AStopMidStreamLeavesNoThreadAndNoReference) {
  std::thread([] {}).join();  // a sanitizer starts its own thread with the first one
  const int32_t objectsBefore = liveTestObjects().load();
  for (const bool delivery : {false, true}) {
    SCOPED_TRACE(delivery ? "delivery thread" : "caller delivers");
    std::vector<TRVSample*> inputs;
    std::set<int32_t> started;
    {
      const std::set<int32_t> before = threadIds();
      Parallel p({8, delivery, {}});
      started = threadsSince(before);
      EXPECT_EQ(started.size(), size_t(8 + (delivery ? 1 : 0)));
      for (int32_t f = 0; f < 300; ++f) {
        TRVSample* s = makeSample(f, {1});
        p.filter->process(s);
        inputs.push_back(s);
      }
    }  // released without an end of the stream
    EXPECT_TRUE(waitForThreadsGone(started));
    EXPECT_EQ(liveTestObjects().load(), objectsBefore);
    for (TRVSample* s : inputs) {
      s->addRef();
      EXPECT_EQ(s->release(), 1);  // only the test's own reference is left
      s->release();
    }
  }
}

// True once `done` holds, false if it does not within ten seconds.
template <typename Done>
bool waitUntil(Done&& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(PARALLEL_SUITE, ASlowSampleAtTheFrontHoldsNoneBehindIt) {
  constexpr int32_t kSamples = 40, kSlow = 1;
  for (const bool delivery : {false, true}) {
    SCOPED_TRACE(delivery ? "delivery thread" : "caller delivers");
    std::atomic<bool> go{false};
    Stage::Script script;
    script.slowFrame = kSlow;
    script.go = &go;
    Parallel p({4, delivery, script});
    std::vector<TRVSample*> inputs;
    for (int32_t f = 0; f < kSamples; ++f) inputs.push_back(makeSample(f, {1}));
    std::atomic<int32_t> fed{0};
    std::thread feeder([&] {
      for (TRVSample* s : inputs) {
        EXPECT_EQ(p.filter->process(s), kStatusOk);
        ++fed;
      }
    });
    // The samples after the slow one that the filter still holds.
    auto heldBehind = [&] {
      int32_t held = 0;
      for (int32_t f = kSlow + 1; f < kSamples; ++f) {
        inputs[size_t(f)]->addRef();
        if (inputs[size_t(f)]->release() > 1) ++held;
      }
      return held;
    };
    // Two samples a worker are taken while the front waits; those the
    // other workers are done with are let go, whatever waits to be handed on.
    EXPECT_TRUE(waitUntil([&] { return fed.load() >= 2 * 4; }));
    EXPECT_TRUE(waitUntil([&] { return heldBehind() == 0; })) << heldBehind() << " samples held";
    go = true;
    feeder.join();
    EXPECT_EQ(p.filter->endOfStream(1, 0), kStatusOk);
    EXPECT_EQ(p.sink->frameNumbers(), upTo(kSamples));
    for (TRVSample* s : inputs) s->release();
  }
}

TEST(PARALLEL_SUITE, ARecordMidStreamFollowsTheSamplesBeforeIt) {
  constexpr int32_t kBefore = 10, kSlow = 5;
  for (const bool delivery : {false, true}) {
    SCOPED_TRACE(delivery ? "delivery thread" : "caller delivers");
    std::atomic<bool> go{false};
    Stage::Script script;
    script.slowFrame = kSlow;
    script.go = &go;
    Parallel p({4, delivery, script});
    for (const TRVStatus s : p.feed(kBefore)) EXPECT_EQ(s, kStatusOk);
    // The slow sample is let go once the record is on its way.
    std::atomic<bool> sending{false};
    std::thread release([&] {
      EXPECT_TRUE(waitUntil([&] { return sending.load(); }));
      go = true;
    });
    sending = true;
    TRVProperty rate = valueProperty(kPropFrameRate, 25);
    EXPECT_EQ(p.filter->setProperty(&rate), kStatusOk);
    release.join();
    // The next filter had every earlier sample first, and no worker chain
    // was inside a sample when the record reached it.
    EXPECT_EQ(p.sink->frameNumbers(), upTo(kBefore));
    EXPECT_EQ(p.sink->propertyIds(), std::vector<int32_t>{kPropFrameRate});
    for (Stage* s : p.stages) EXPECT_EQ(s->recordsWhileBusy.load(), 0);
    for (int32_t f = kBefore; f < 2 * kBefore; ++f) {
      TRVSample* s = makeSample(f, {1});
      EXPECT_EQ(p.filter->process(s), kStatusOk);
      s->release();
    }
    EXPECT_EQ(p.filter->endOfStream(1, 0), kStatusOk);
    EXPECT_EQ(p.sink->frameNumbers(), upTo(2 * kBefore));
  }
}

// A chain that goes on after the end of a stream (a decoder chain that is
// flushed at each seek): what a worker chain made at the end is not taken
// for the output of its next sample, which here makes nothing.
TEST(PARALLEL_SUITE, ASampleMadeAtTheEndIsNeverPassedOn) {
  constexpr int32_t kStream = 10;
  for (const bool delivery : {false, true}) {
    SCOPED_TRACE(delivery ? "delivery thread" : "caller delivers");
    Stage::Script script;
    script.silentFrame = kStream;
    Parallel p({4, delivery, script});
    for (const TRVStatus s : p.feed(kStream)) EXPECT_EQ(s, kStatusOk);
    EXPECT_EQ(p.filter->endOfStream(1, 0), kStatusOk);
    for (const TRVStatus s : p.feed(2 * kStream, kStream)) EXPECT_EQ(s, kStatusOk);
    EXPECT_EQ(p.filter->endOfStream(1, 0), kStatusOk);
    EXPECT_EQ(p.sink->frameNumbers(), upTo(2 * kStream, kStream));
    EXPECT_EQ(p.sink->nullSamples(), 0);
  }
}

TEST(PARALLEL_SUITE, WithoutWorkersNothingIsAccepted) {
#ifdef ADAPTOR_DIRECT
  TRVFilter* filter = new vorlan::adaptors::TRVParallelFilter();
#else
  Plugins plugins;
  TRVFilter* filter = plugins.filter(kFilterParallel);
#endif
  TRVSample* s = makeSample(0, {1});
  EXPECT_EQ(filter->process(s), kStatusNotInitialized);
  s->addRef();
  EXPECT_EQ(s->release(), 1);
  s->release();
  EXPECT_EQ(filter->setProperty(nullptr), kStatusWrongPointer);
  EXPECT_EQ(filter->endOfStream(1, 0), kStatusOk);
  filter->release();
}

#ifndef ADAPTOR_DIRECT
// The engine's use: ProRes encoders as worker chains, on frames from FFmpeg,
// give the coded frames one serial encoder gives, in the same order.
TEST(PARALLEL_SUITE, ProResEncodersCodeAsOneSerialEncoder) {
  const auto file = vorlan::test::fixture(
      {"parallel_2vuy.mov", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-frames:v", "40", "-c:v",
                             "rawvideo", "-pix_fmt", "uyvy422", "-tag:v", "2vuy"}});
  Plugins plugins;
  TRVReader* source = plugins.reader(kFileKindUnknown, file.wstring().c_str());
  ASSERT_NE(source, nullptr);
  std::vector<TRVSample*> frames;
  for (int32_t f = 0; f < 40; ++f) {
    TRVSample* s = nullptr;
    ASSERT_EQ(source->read(f, &s, 1), kStatusOk);
    frames.push_back(s);
  }
  source->release();
  // The encoder stage's settings, as the engine sends them down the chain.
  auto configure = [](TRVFilter* stage) {
    TRVProperty records[4];
    records[0].put(trv::prop::PixelFormat{.value = 0});
    records[1].put(trv::prop::FrameGeometry{kPropFrameGeometry, 320, 180, 0});
    records[2].put(trv::prop::CodecQuality{kPropCodecQuality, 3, 0, 0});
    records[3].put(trv::prop::FrameRate{kPropFrameRate, 25, 1});
    for (TRVProperty& r : records) stage->setProperty(&r);
  };
  auto encode = [&](TRVFilter* stage, Sink* sink) {
    stage->append(sink);
    configure(stage);
    for (TRVSample* s : frames) EXPECT_EQ(stage->process(s), kStatusOk);
    EXPECT_EQ(stage->endOfStream(1, 0), kStatusOk);
    stage->release();
  };
  auto* serial = new Sink;
  encode(plugins.encoder(kCodecProRes), serial);
  TRVFilter* parallel = plugins.filter(kFilterParallel);
  TRVProperty ordered = trv::makeProperty(kPropParallelOrdered);
  ordered.write<uint8_t>(4, 1);
  parallel->setProperty(&ordered);
  for (int i = 0; i < 4; ++i) {
    TRVFilter* encoder = plugins.encoder(kCodecProRes);
    ASSERT_NE(encoder, nullptr);
    TRVProperty worker = pointerProperty(kPropParallelWorker, encoder);
    parallel->setProperty(&worker);
    encoder->release();
  }
  auto* spread = new Sink;
  encode(parallel, spread);
  const auto one = serial->received(), four = spread->received();
  ASSERT_EQ(one.size(), 40u);
  ASSERT_EQ(four.size(), one.size());
  for (size_t f = 0; f < one.size(); ++f) {
    EXPECT_EQ(four[f].frameNumber, one[f].frameNumber);
    EXPECT_FALSE(four[f].video.empty());
    EXPECT_EQ(four[f].video, one[f].video) << f;
  }
  // The stage's records reach the end of the chain once, as from one encoder.
  EXPECT_EQ(spread->propertyIds(), serial->propertyIds());
  for (TRVBase* o : std::initializer_list<TRVBase*>{serial, spread}) o->release();
  for (TRVSample* s : frames) s->release();
}
#endif

}  // namespace
