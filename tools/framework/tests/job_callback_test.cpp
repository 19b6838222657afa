// The job-end filter and the completion event, across threads.
#include <gtest/gtest.h>

#include <thread>

#include "vorlan/tools/job_callback.h"

namespace {

using namespace vorlan::tools;

// Statuses 0, -1 and 16 count as success. Others come back as 5000 plus the status, so 12 gives
// 5012, while the two extremes of int32_t give 4 instead of a sum.
TEST(Callback, StoresTheToolResultOfTheFinalStatus) {
  struct Row {
    int32_t status;
    int32_t result;
  };
  for (const Row& row : {Row{0, 0}, Row{-1, 0}, Row{16, 0}, Row{12, 5012}, Row{26, 5026}, Row{1, 5001},
                        Row{INT32_MAX, 4}, Row{INT32_MIN, 4}}) {
    JobCompletion job;
    job.reset();
    std::thread engine([&] { job.callback()->endOfStream(1, row.status); });
    EXPECT_EQ(job.wait(), row.result) << "status " << row.status;
    // The thread holds job and row by reference, so it must end before either goes out of scope.
    engine.join();
  }
}

TEST(Callback, SetsTheEventAfterTheHolderIsGone) {
  auto holder = std::make_shared<std::atomic<int32_t>>(0);
  auto done = std::make_shared<CompletionEvent>();
  Callback* callback = Callback::create(holder, done);
  std::weak_ptr<std::atomic<int32_t>> watch = holder;
  // This drops the last strong reference; watch expiring below shows that the callback keeps none
  // of its own.
  holder.reset();
  // The result has nowhere to go, yet the event must still be set or a waiter would hang.
  EXPECT_EQ(callback->endOfStream(1, 12), kStatusOk);
  EXPECT_TRUE(done->isSet());
  EXPECT_TRUE(watch.expired());
  callback->release();
}

TEST(Callback, IsAQuietCountedSink) {
  JobCompletion job;
  TRVFilter* sink = job.callback();
  EXPECT_STREQ(sink->getName(), "callback");
  EXPECT_EQ(sink->setProperty(nullptr), kStatusOk);
  EXPECT_EQ(sink->getProperty(nullptr), kStatusOk);
  EXPECT_EQ(sink->append(nullptr), kStatusOk);
  EXPECT_EQ(sink->process(nullptr), kStatusOk);
  // A reference the engine keeps outlives the tool's own.
  sink->addRef();
  // release returns the remaining count: two references less one.
  EXPECT_EQ(sink->release(), 1);
}

TEST(Callback, ResetWaitsForTheNextEndOnly) {
  JobCompletion job;
  job.callback()->endOfStream(1, 9);
  EXPECT_EQ(job.wait(), 5009);
  // Without the reset, the next wait could return at once on the first end.
  job.reset();
  EXPECT_EQ(job.result()->load(), 0);
  std::thread engine([&] { job.callback()->endOfStream(1, 0); });
  EXPECT_EQ(job.wait(), 0);
  engine.join();
}

}  // namespace
