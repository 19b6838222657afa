// The jobs' thread protocol under ThreadSanitizer: the caller's start,
// stop and release against the loop on a pool thread, with recording
// stand-ins for the chains.
#include <gtest/gtest.h>

#include "chain_journal.h"
#include "vorlan/core/thread_pool.h"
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

}  // namespace
}  // namespace chaintest
