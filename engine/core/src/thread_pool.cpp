#include "vorlan/core/thread_pool.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorlan::core {

// One pool thread. It sleeps until it is given a function or asked to stop;
// a stop request is seen only between two functions, and a function handed
// over before the stop still runs. A thread that was taken from the pool
// but ended by the pool's destruction before it was given its function (a
// job running on another pool thread holds the destruction up meanwhile)
// runs that function on the caller's thread: the caller waits for it, and
// the destruction waits for the caller.
class TRVThreadImpl final : public TRVThread {
 public:
  TRVThreadImpl(TRVThreadPoolImpl* pool, uint64_t id) : pool_(pool), id_(id) {
    thread_ = std::thread([this] { threadMain(); });
  }

  void run(void* context, TRVThreadFunction function) override {
    {
      std::lock_guard guard(mutex_);
      if (!finished_) {
        function_ = function;
        context_ = context;
        runRequested_ = true;
        wake_.notify_one();
        return;
      }
    }
    if (function) function(context);
  }

  uint32_t id() override { return static_cast<uint32_t>(id_); }

  // Asks the thread to end and waits up to timeoutMs for it; true when it
  // ended in time. A false answer leaves the request standing.
  bool stop(uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    stopRequested_ = true;
    wake_.notify_one();
    return ended_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return finished_; });
  }

  void join() { thread_.join(); }

 private:
  void threadMain() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopRequested_ || runRequested_; });
      if (!runRequested_) break;  // stopped with nothing left to run
      runRequested_ = false;
      TRVThreadFunction function = function_;
      void* context = context_;
      lock.unlock();
      if (function) function(context);
      lock.lock();
      function_ = nullptr;
      context_ = nullptr;
      lock.unlock();
      // A run without a function still returns the thread to the pool, so
      // that it is not lost to it.
      pool_->giveBack(this);
      lock.lock();
    }
    function_ = nullptr;
    context_ = nullptr;
    finished_ = true;
    ended_.notify_all();
  }

  TRVThreadPoolImpl* pool_;
  const uint64_t id_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  bool runRequested_ = false;
  bool stopRequested_ = false;
  bool finished_ = false;
  TRVThreadFunction function_ = nullptr;
  void* context_ = nullptr;
  std::thread thread_;
};

TRVThreadPoolImpl::TRVThreadPoolImpl(uint32_t count, uint32_t stopWarningMs, bool startNow)
    : lock_(createLock()), hardwareConcurrency_(std::thread::hardware_concurrency()), stopWarningMs_(stopWarningMs) {
  if (!startNow) {
    notStarted_ = count;
    return;
  }
  // Threads the system does not give leave the pool smaller; acquire() tries again.
  for (uint32_t id = 0; id < count; ++id) {
    auto thread = makeThread(id);
    if (!thread) break;
    free_.push_back(thread.get());
    all_.emplace(id, std::move(thread));
  }
}

TRVThreadPoolImpl::~TRVThreadPoolImpl() {
  // Take the threads out under the lock, then stop them without it: a
  // thread finishing its function meanwhile must be able to give itself back.
  // From here on the pool hands out no thread: an idle one is about to be
  // stopped (a function given to it would never run), and one made now
  // would be missed by the stops below and outlive the pool.
  std::map<uint64_t, std::shared_ptr<TRVThreadImpl>> threads;
  {
    LockScope scope(lock_);
    stopping_ = true;
    threads.swap(all_);
    free_.clear();
  }
  for (auto it = threads.rbegin(); it != threads.rend(); ++it) {
    if (!it->second->stop(stopWarningMs_)) {
      logStopDelay(it->first);
    }
    it->second->join();
  }
  threads.clear();
  free_.clear();
  destroyLock(lock_);
  if (logger_) logger_->release();
}

std::shared_ptr<TRVThreadImpl> TRVThreadPoolImpl::makeThread(uint64_t id) {
  try {
    return std::make_shared<TRVThreadImpl>(this, id);
  } catch (const std::exception& e) {
    // No thread (std::system_error) or no memory for one: null, never an
    // exception across the pool's interface.
    if (logger_) {
      const std::string text = "cannot start pool thread " + std::to_string(id) + ": " + e.what();
      logger_->log(kLogError, text.c_str(), this, "TRVThreadPoolImpl::makeThread", __LINE__);
    }
    return nullptr;
  }
}

TRVThread* TRVThreadPoolImpl::acquire() {
  LockScope scope(lock_);
  if (stopping_) return nullptr;
  if (!free_.empty()) {
    TRVThread* thread = free_.front();
    free_.pop_front();
    return thread;
  }
  // A thread of the pool's count not started yet takes the next id; ids of
  // added threads follow the count of threads made so far, plus one.
  const uint64_t id = notStarted_ > 0 ? all_.size() : all_.size() + 1;
  auto thread = makeThread(id);
  if (!thread) return nullptr;
  if (notStarted_ > 0) --notStarted_;
  TRVThread* taken = thread.get();
  all_.emplace(id, std::move(thread));
  return taken;
}

void TRVThreadPoolImpl::giveBack(TRVThread* thread) {
  if (!thread) return;
  LockScope scope(lock_);
  if (!stopping_) free_.push_back(thread);
}

uint32_t TRVThreadPoolImpl::hardwareConcurrency() { return hardwareConcurrency_; }

void TRVThreadPoolImpl::setLogger(TRVLogger* logger) {
  if (logger) logger->addRef();
  if (logger_) logger_->release();
  logger_ = logger;
}

size_t TRVThreadPoolImpl::threadCount() {
  LockScope scope(lock_);
  return all_.size();
}

size_t TRVThreadPoolImpl::idleCount() {
  LockScope scope(lock_);
  return free_.size();
}

void TRVThreadPoolImpl::logStopDelay(uint64_t id) {
  if (!logger_) return;
  const std::string text = "thread " + std::to_string(id) + " has not ended " + std::to_string(stopWarningMs_) +
                           " ms after its stop request; waiting for its function to return";
  logger_->log(kLogError, text.c_str(), this, "TRVThreadPoolImpl::~TRVThreadPoolImpl", __LINE__);
}

}  // namespace vorlan::core
