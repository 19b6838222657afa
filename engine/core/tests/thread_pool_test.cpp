#include "vorlan/core/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "recording_logger.h"

namespace vorlan::core {
namespace {

// Waits (in short steps, bounded) until the pool has the wanted idle count.
bool waitIdle(TRVThreadPoolImpl& pool, size_t wanted) {
  for (int i = 0; i < 5000; ++i) {
    if (pool.idleCount() == wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void countUp(void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); }

TEST(ThreadPool, HandsOutTheFirstThreadsInIdOrderThenAddsOne) {
  TRVThreadPoolImpl pool(TRVThreadPoolImpl::kCoreThreadCount);
  for (uint32_t id = 0; id < TRVThreadPoolImpl::kCoreThreadCount; ++id) EXPECT_EQ(pool.acquire()->id(), id);
  EXPECT_EQ(pool.acquire()->id(), 33u);
  EXPECT_EQ(pool.acquire()->id(), 34u);
  EXPECT_EQ(pool.threadCount(), 34u);
  EXPECT_EQ(pool.hardwareConcurrency(), std::thread::hardware_concurrency());
}

TEST(ThreadPool, APoolStartedLazilyStartsEachThreadWhenFirstAcquiredWithTheSameIds) {
  TRVThreadPoolImpl pool(TRVThreadPoolImpl::kCoreThreadCount, TRVThreadPoolImpl::kStopWarningMs, false);
  EXPECT_EQ(pool.threadCount(), 0u);
  TRVThread* first = pool.acquire();
  EXPECT_EQ(first->id(), 0u);
  EXPECT_EQ(pool.threadCount(), 1u);
  pool.giveBack(first);
  EXPECT_EQ(pool.acquire(), first);  // a free thread is taken before a new one starts
  for (uint32_t id = 1; id < TRVThreadPoolImpl::kCoreThreadCount; ++id) EXPECT_EQ(pool.acquire()->id(), id);
  EXPECT_EQ(pool.acquire()->id(), 33u);
  EXPECT_EQ(pool.threadCount(), 33u);
}

TEST(ThreadPool, FinishedThreadsComeBackFirstInFirstOut) {
  TRVThreadPoolImpl pool(3);
  TRVThread* t0 = pool.acquire();
  TRVThread* t1 = pool.acquire();
  TRVThread* t2 = pool.acquire();
  std::atomic<int> done{0};
  t2->run(&done, countUp);
  ASSERT_TRUE(waitIdle(pool, 1));
  t0->run(&done, countUp);
  ASSERT_TRUE(waitIdle(pool, 2));
  EXPECT_EQ(done.load(), 2);
  EXPECT_EQ(pool.acquire(), t2);
  EXPECT_EQ(pool.acquire(), t0);
  EXPECT_EQ(pool.acquire()->id(), 4u);  // t1 is still taken
  t1->run(nullptr, nullptr);            // a run without a function returns the thread too
  ASSERT_TRUE(waitIdle(pool, 1));
  EXPECT_EQ(pool.acquire(), t1);
}

TEST(ThreadPool, RunsTheFunctionOnThePoolThreadWithItsContext) {
  TRVThreadPoolImpl pool(2);
  struct Probe {
    std::atomic<bool> ran{false};
    std::thread::id where;
  } probe;
  TRVThread* thread = pool.acquire();
  thread->run(&probe, [](void* c) {
    auto* p = static_cast<Probe*>(c);
    p->where = std::this_thread::get_id();
    p->ran = true;
  });
  ASSERT_TRUE(waitIdle(pool, 2));
  EXPECT_TRUE(probe.ran);
  EXPECT_NE(probe.where, std::this_thread::get_id());
}

TEST(ThreadPool, ManyCallersShareThePool) {
  std::atomic<int> done{0};
  constexpr int kCallers = 8;
  constexpr int kRunsEach = 40;
  {
    TRVThreadPoolImpl pool(4);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
      callers.emplace_back([&] {
        for (int i = 0; i < kRunsEach; ++i) pool.acquire()->run(&done, countUp);
      });
    for (auto& t : callers) t.join();
    ASSERT_TRUE(waitIdle(pool, pool.threadCount()));
  }
  EXPECT_EQ(done.load(), kCallers * kRunsEach);
}

// Functions handed over right before the pool is destroyed all run: the
// stop request waits behind a run request.
TEST(ThreadPool, FunctionsHandedOverBeforeDestructionRun) {
  for (int round = 0; round < 8; ++round) {
    std::atomic<int> count{0};
    {
      TRVThreadPoolImpl pool(8, 1000);
      for (int i = 0; i < 40; ++i) pool.acquire()->run(&count, countUp);
    }
    EXPECT_EQ(count.load(), 40) << round;
  }
}

TEST(ThreadPool, DestructionStopsIdleThreadsWithoutDelay) {
  fakes::RecordingLogger logger;
  {
    TRVThreadPoolImpl pool(TRVThreadPoolImpl::kCoreThreadCount, 1000);
    pool.setLogger(&logger);
    EXPECT_EQ(logger.references(), 2);
  }
  EXPECT_TRUE(logger.lines().empty());
  EXPECT_EQ(logger.references(), 1);
}

TEST(ThreadPool, DestructionWaitsForARunningFunctionAndLogsTheDelay) {
  fakes::RecordingLogger logger;
  struct Job {
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
  } job;
  {
    TRVThreadPoolImpl pool(2, 20);
    pool.setLogger(&logger);
    pool.acquire()->run(&job, [](void* c) {
      auto* j = static_cast<Job*>(c);
      j->started = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      j->finished = true;
    });
    while (!job.started) std::this_thread::yield();
  }
  EXPECT_TRUE(job.finished);  // never cut short
  const auto lines = logger.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, kLogError);
  EXPECT_NE(lines[0].text.find("thread 0 has not ended"), std::string::npos) << lines[0].text;
}

// A function still running while the pool is destroyed gets no thread from
// it: neither an idle one that is being stopped (what it was given would
// never run) nor a new one the destruction would not stop.
TEST(ThreadPool, AcquireDuringDestructionGivesNoThread) {
  struct Case {
    uint32_t threads;  // the busy one, plus idle ones
    bool startNow;
  };
  for (const Case c : {Case{2, true}, Case{1, true}, Case{3, false}}) {
    fakes::RecordingLogger logger;
    struct Job {
      fakes::RecordingLogger* logger;
      TRVThreadPoolImpl* pool = nullptr;
      std::atomic<bool> started{false};
      std::atomic<bool> destroying{false};
      std::atomic<bool> gotThread{true};
    } job{&logger};
    {
      TRVThreadPoolImpl pool(c.threads, 5, c.startNow);
      pool.setLogger(&logger);
      job.pool = &pool;
      std::vector<TRVThread*> taken;
      for (uint32_t i = 0; i < c.threads; ++i) taken.push_back(pool.acquire());
      for (uint32_t i = 1; i < c.threads; ++i) taken[i]->run(nullptr, nullptr);
      ASSERT_TRUE(waitIdle(pool, c.threads - 1));
      taken[0]->run(&job, [](void* context) {
        auto* j = static_cast<Job*>(context);
        j->started = true;
        // The destruction has begun once it logs that this function delays it.
        for (int i = 0; i < 10000 && j->logger->lines().empty(); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        j->destroying = !j->logger->lines().empty();
        j->gotThread = j->pool->acquire() != nullptr;
      });
      while (!job.started) std::this_thread::yield();
    }
    EXPECT_TRUE(job.destroying) << c.threads;
    EXPECT_FALSE(job.gotThread) << c.threads;
  }
}

// A thread taken from the pool and given its function only after the
// destruction has stopped it still runs that function, so a caller waiting
// for it (as a decoder waits for its slices) is not left waiting. The busy
// thread 0 holds the destruction up; thread 1 is stopped first.
TEST(ThreadPool, AFunctionGivenToAThreadTheDestructionStoppedStillRuns) {
  fakes::RecordingLogger logger;
  struct Job {
    fakes::RecordingLogger* logger;
    TRVThread* taken = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    bool ran = false;
    bool destroying = false;
    bool waitEnded = false;
  } job{&logger};
  {
    TRVThreadPoolImpl pool(2, 5);
    pool.setLogger(&logger);
    TRVThread* busy = pool.acquire();
    job.taken = pool.acquire();
    ASSERT_EQ(busy->id(), 0u);
    ASSERT_EQ(job.taken->id(), 1u);
    busy->run(&job, [](void* context) {
      auto* j = static_cast<Job*>(context);
      // The destruction logs that this function delays it once it has
      // stopped and joined thread 1.
      for (int i = 0; i < 10000 && j->logger->lines().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      j->destroying = !j->logger->lines().empty();
      j->taken->run(j, [](void* c) {
        auto* inner = static_cast<Job*>(c);
        std::lock_guard guard(inner->mutex);
        inner->ran = true;
        inner->changed.notify_all();
      });
      // Bounded only so that a function that never runs fails the test
      // instead of holding the destruction up for ever.
      std::unique_lock lock(j->mutex);
      j->waitEnded = j->changed.wait_for(lock, std::chrono::seconds(10), [j] { return j->ran; });
    });
  }
  EXPECT_TRUE(job.destroying);
  EXPECT_TRUE(job.waitEnded);
  EXPECT_TRUE(job.ran);
}

}  // namespace
}  // namespace vorlan::core
