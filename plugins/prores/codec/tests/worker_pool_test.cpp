// The worker pool under the thread sanitizer: order with one worker, empty
// job ranges, start callbacks, many frames on many workers.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "worker_pool.h"

namespace prores {
namespace {

TEST(WorkerPool, CallerAloneRunsJobsInOrder) {
  // With no workers the calling thread runs the jobs itself as worker 0, so the plain vector can
  // be appended to without a lock.
  PrWorkerPool pool(0, nullptr);
  std::vector<size_t> order;
  pool.run(50, [&](int worker, size_t job) {
    EXPECT_EQ(worker, 0);
    order.push_back(job);
  });
  ASSERT_EQ(order.size(), 50u);
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
}

TEST(WorkerPool, EmptyRangeReturnsAndStartCallbacksRunOnce) {
  std::atomic<int> started{0};
  PrWorkerPool pool(8, [&](int worker) {
    EXPECT_LT(worker, 8);
    ++started;
  });
  // Read straight after construction: the constructor must not return before all eight callbacks
  // have run.
  EXPECT_EQ(started.load(), 8);
  pool.run(0, [](int, size_t) { FAIL(); });
  pool.run(0, [](int, size_t) { FAIL(); });
  EXPECT_EQ(started.load(), 8);
}

TEST(WorkerPool, ManyFramesEveryJobOnce) {
  PrWorkerPool pool(6, nullptr);
  for (int frame = 0; frame < 300; ++frame) {
    const size_t jobs = size_t(frame % 70);
    std::vector<std::atomic<int>> hits(jobs);
    pool.run(jobs, [&](int worker, size_t job) {
      // The bound is inclusive, leaving seven indices: six workers and the calling thread.
      EXPECT_LE(worker, 6);
      hits[job].fetch_add(1, std::memory_order_relaxed);
    });
    // Relaxed increments are enough only because run() has to synchronise with its workers before
    // it returns; these loads rely on that.
    for (auto& h : hits) ASSERT_EQ(h.load(), 1);
  }
}

TEST(WorkerPool, WorkerCountIsClamped) {
  PrWorkerPool none(-3, nullptr);
  EXPECT_EQ(none.workerCount(), 0);
  PrWorkerPool many(100, nullptr);
  EXPECT_EQ(many.workerCount(), 64);
}

}  // namespace
}  // namespace prores

namespace prores {
namespace {

// A job that throws (a coder out of memory) ends its run: run() waits for
// the workers still inside a job and then throws the job's exception on the
// calling thread, never ending the process, and the pool runs the next
// frame whole. Thrown on a worker thread and on the caller's.
TEST(WorkerPool, AJobThatThrowsEndsItsRunOnTheCallersThread) {
  PrWorkerPool pool(4, nullptr);
  for (const bool onWorker : {true, false}) {
    SCOPED_TRACE(onWorker ? "thrown on a worker" : "thrown on the caller");
    std::atomic<bool> workerRan{false};
    const auto job = [&](int worker, size_t index) {
      const bool caller = worker == pool.workerCount();
      if (onWorker) {
        if (!caller) {
          workerRan = true;
          throw std::bad_alloc();
        }
        // The caller holds its first job until a worker has taken one.
        if (index == 0)
          while (!workerRan) std::this_thread::yield();
      } else if (caller) {
        throw std::bad_alloc();
      }
    };
    EXPECT_THROW(pool.run(1000, job), std::bad_alloc);
    std::vector<std::atomic<int>> hits(200);
    pool.run(hits.size(), [&](int, size_t index) { hits[index].fetch_add(1, std::memory_order_relaxed); });
    for (auto& h : hits) ASSERT_EQ(h.load(), 1);
  }
}

}  // namespace
}  // namespace prores
