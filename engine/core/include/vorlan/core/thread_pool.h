#pragma once
// The engine's worker pool. Jobs take a thread with acquire(), hand it one
// function with run(), and the thread gives itself back when the function
// returns. The pool starts with a fixed number of threads, adds one whenever
// none is free and never shrinks. Idle threads are handed out first in,
// first out.
#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "trv/logger.h"
#include "trv/threads.h"
#include "vorlan/core/platform.h"

namespace vorlan::core {

class TRVThreadImpl;

class TRVThreadPoolImpl final : public TRVThreadPool {
 public:
  static constexpr uint32_t kCoreThreadCount = 32;
  // How long destruction waits for a busy thread before it logs the delay.
  static constexpr uint32_t kStopWarningMs = 3000;

  // A pool of `count` threads; with `startNow` false each of them starts
  // only when it is first acquired (with the same id), so a process that
  // runs no job starts none.
  explicit TRVThreadPoolImpl(uint32_t count, uint32_t stopWarningMs = kStopWarningMs, bool startNow = true);
  // Stops every thread, from the highest id down. A thread still running its
  // function is waited for (never terminated); the wait is logged.
  ~TRVThreadPoolImpl();
  TRVThreadPoolImpl(const TRVThreadPoolImpl&) = delete;
  TRVThreadPoolImpl& operator=(const TRVThreadPoolImpl&) = delete;

  // A free thread, or a new one; null when the system gives no thread or
  // the pool is being destroyed.
  TRVThread* acquire() override;
  void giveBack(TRVThread* thread) override;
  uint32_t hardwareConcurrency() override;

  // The logger for messages about stopping threads (a reference is held).
  void setLogger(TRVLogger* logger);

  size_t threadCount();
  size_t idleCount();

 private:
  // Null (logged) when the thread cannot be started.
  std::shared_ptr<TRVThreadImpl> makeThread(uint64_t id);
  void logStopDelay(uint64_t id);

  std::list<TRVThread*> free_;
  std::map<uint64_t, std::shared_ptr<TRVThreadImpl>> all_;
  Lock* lock_;
  uint32_t hardwareConcurrency_;
  uint32_t stopWarningMs_;
  uint32_t notStarted_ = 0;  // threads of the pool's count not started yet
  bool stopping_ = false;    // set by the destructor, under the lock
  TRVLogger* logger_ = nullptr;
};

}  // namespace vorlan::core
