// The jobs' thread protocol under ThreadSanitizer: the caller's start,
// stop and release against the loop on a pool thread, with recording
// stand-ins for the chains.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "chain_journal.h"
#include "vorlan/core/thread_pool.h"
#include "trv/identifiers.h"
#include "vorlan/jobs/jobs.h"

namespace chaintest {
namespace {

class JobThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    Journal::get().reset();
    makeReader(&reader_, "reader");
    head_ = new Node("head");
    sink_ = new Sink;
    head_->append(sink_);
  }
  void TearDown() override {
    trv::safeRelease(&reader_);
    trv::safeRelease(&head_);
    trv::safeRelease(&sink_);
    EXPECT_EQ(Journal::get().live.load(), 0);
  }
  vorlan::core::TRVThreadPoolImpl pool_{4};
  TRVReader* reader_ = nullptr;
  TRVFilter* head_ = nullptr;
  Sink* sink_ = nullptr;
};

TEST_F(JobThreads, StopAndReleaseMeetTheLoop) {
  for (int run = 0; run < 20; ++run) {
    TRVTranscoder* job = nullptr;
    ASSERT_EQ(vorlan::jobs::createTranscoder(&job, nullptr, reader_, head_, head_, &pool_), kStatusOk);
    ASSERT_EQ(job->start(0, run % 2 ? 3 : 0xFFFFFFF0u), kStatusOk);
    if (run % 3 == 0) job->stop();
    job->release();  // stops a running job and waits for its loop
  }
  EXPECT_EQ(sink_->ends(), 20);
}

TEST_F(JobThreads, ExtractorWorkerStopsAndShutsDown) {
  for (int run = 0; run < 10; ++run) {
    TRVFilter* outputs[] = {head_};
    TRVExtractor* job = nullptr;
    ASSERT_EQ(vorlan::jobs::createExtractor(&job, &pool_, reader_, 1, outputs), kStatusOk);
    job->setFrameCount(run % 2 ? 2 : 0xFFFFFFF0u);
    ASSERT_EQ(job->start(), kStatusOk);
    if (run % 2 == 0) job->stop();
    job->release();
  }
  EXPECT_EQ(sink_->ends(), 10);
}

// A stage that passes the end of the stream on and then holds the worker in
// the chain until the test lets it go: the sink has learnt the end, the
// worker has not yet left.
class HeldEnd final : public Node {
 public:
  HeldEnd() : Node("held") {}
  TRVStatus endOfStream(int32_t flag, int32_t status) override {
    const TRVStatus passed = Node::endOfStream(flag, status);
    std::unique_lock lock(mutex_);
    go_.wait(lock, [this] { return letGo_; });
    return passed;
  }
  void letGo() {
    {
      std::lock_guard lock(mutex_);
      letGo_ = true;
    }
    go_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable go_;
  bool letGo_ = false;
};

// A resident job is idle again only once its chains have been told the end:
// until then a new start and the range setters are refused, so no new run
// enters the chain that the last one is still leaving.
TEST_F(JobThreads, AnInsertIsIdleOnlyAfterItsEndLeftTheChain) {
  auto* held = new HeldEnd;
  held->append(sink_);
  TRVInserter* job = nullptr;
  ASSERT_EQ(vorlan::jobs::createF2FInserter(&job, &pool_, kInsertVideo, reader_, held), kStatusOk);
  ASSERT_EQ(job->setLastOffset(1), kStatusOk);
  ASSERT_EQ(job->start(), kStatusOk);
  EXPECT_EQ(sink_->waitEnd(), 0);
  EXPECT_EQ(job->start(), kStatusFileIsBusy);
  EXPECT_EQ(job->setSourceStart(3), kStatusFileIsBusy);
  EXPECT_EQ(job->stop(), kStatusOk);  // the run has ended already
  held->letGo();
  while (job->setSourceStart(0) != kStatusOk) std::this_thread::yield();
  ASSERT_EQ(job->start(), kStatusOk);  // a finished insert runs again
  EXPECT_EQ(sink_->waitEnds(2), 0);
  job->release();
  held->release();
  EXPECT_EQ(sink_->ends(), 2);
}

class MetadataEdit : public JobThreads {
 protected:
  void SetUp() override {
    JobThreads::SetUp();
    Journal::get().scenario.codec = kCodecImx;  // an aspect edit reads every frame
    ASSERT_EQ(makeFileInfo(&info_), kStatusOk);
    ASSERT_EQ(vorlan::jobs::createMetadataEditor(&job_, head_, reader_, info_, &pool_), kStatusOk);
    ASSERT_EQ(job_->setAspectRatio(16, 9), kStatusOk);
  }
  void TearDown() override {
    trv::safeRelease(&job_);
    trv::safeRelease(&info_);
    JobThreads::TearDown();
  }
  TRVFileInfo* info_ = nullptr;
  TRVMetadataEditor* job_ = nullptr;
};

// A failed edit ends once, with its failure: a second start is refused and
// tells the sink nothing (a later 0 would read as a success).
TEST_F(MetadataEdit, AFinishedEditEndsOnce) {
  Journal::get().scenario.readFailAt = 2;
  ASSERT_EQ(job_->start(), kStatusOk);
  EXPECT_EQ(sink_->waitEnd(), static_cast<int32_t>(kStatusReadError));
  job_->stop();  // waits for the loop to leave
  EXPECT_EQ(job_->start(), kStatusFileIsBusy);
  EXPECT_EQ(sink_->ends(), 1);
  EXPECT_EQ(sink_->waitEnd(), static_cast<int32_t>(kStatusReadError));
}

// While the loop runs it alone enters the chain: settings are refused and
// reach no stage.
TEST_F(MetadataEdit, SettingsWhileTheLoopRunsAreRefused) {
  Journal::get().scenario.holdFrom = 1;
  Journal::get().scenario.holdReads = true;
  ASSERT_EQ(job_->start(), kStatusOk);
  const auto readingFrame1 = [] {
    for (const std::string& e : Journal::get().eventsOf("reader"))
      if (e.rfind("read 1 ", 0) == 0) return true;
    return false;
  };
  while (!readingFrame1()) std::this_thread::yield();
  EXPECT_EQ(job_->setAfd(10), kStatusFileIsBusy);
  EXPECT_EQ(job_->setFrameRate(30, 1), kStatusFileIsBusy);
  EXPECT_EQ(job_->setAspectRatio(4, 3), kStatusFileIsBusy);
  job_->setTapeName("LATE");
  job_->setStartTimecode(5, 0, 25);
  Journal::get().releaseReads();
  EXPECT_EQ(sink_->waitEnd(), 0);
  EXPECT_EQ(Journal::get().lastRecord("head", kPropAfd).id(), -1);  // none kept
  EXPECT_EQ(Journal::get().lastRecord("head", kPropTapeName).id(), -1);
  EXPECT_EQ(Journal::get().lastRecord("head", kPropTimecode).id(), -1);
  EXPECT_EQ(Journal::get().lastRecord("head", kPropAspectRatio).read<int32_t>(4), 16);
}

}  // namespace
}  // namespace chaintest
