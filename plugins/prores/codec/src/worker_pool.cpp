/*
 * Runs batches of indexed jobs on a fixed set of threads plus the calling thread. The mutex guards
 * the job counter, the idle count and the generation number, and is released only while a job runs
 * or a thread waits. Batches must not overlap, since each one overwrites the shared job pointer
 * and range.
 */
#include "worker_pool.h"

#include <new>
#include <utility>

namespace prores {

PrWorkerPool::PrWorkerPool(int workers, StartFunction onStart) : onStart_(std::move(onStart)) {
  if (workers < 0) workers = 0;
  if (workers > 64) workers = 64;
  // Held while threads are created, so no worker reads threads_ before it is complete; start
  // callbacks then run one at a time under it.
  std::unique_lock lock(mutex_);
  try {
    threads_.reserve(size_t(workers));
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this, i] { workerMain(i); });
  } catch (...) {
    shutdown_ = true;
    lock.unlock();
    workAvailable_.notify_all();
    for (auto& t : threads_) t.join();
    throw std::bad_alloc();
  }
  waiting_ = true;
  allIdle_.wait(lock, [this] { return !waiting_ || idle_ == int(threads_.size()); });
  waiting_ = false;
  if (startFailed_) {
    shutdown_ = true;
    lock.unlock();
    workAvailable_.notify_all();
    for (auto& t : threads_) t.join();
    throw std::bad_alloc();
  }
}

PrWorkerPool::~PrWorkerPool() {
  {
    std::lock_guard lock(mutex_);
    shutdown_ = true;
  }
  workAvailable_.notify_all();
  for (auto& t : threads_) t.join();
}

void PrWorkerPool::run(size_t count, const JobFunction& job) {
  std::unique_lock lock(mutex_);
  job_ = &job;
  nextJob_ = 0;
  jobEnd_ = count;
  waiting_ = true;
  // Tells sleeping workers of a new batch; one that wakes late finds nextJob_ equal to jobEnd_ and
  // goes idle again.
  ++generation_;
  workAvailable_.notify_all();
  // The caller, which would only wait, takes jobs too (as worker number
  // workerCount()), then waits until no worker is inside a job: a worker
  // that has not woken yet holds no job and still counts as idle.
  while (nextJob_ < jobEnd_) runJob(lock, job, int(threads_.size()), nextJob_++);
  allIdle_.wait(lock, [this] { return !waiting_ || idle_ == int(threads_.size()); });
  waiting_ = false;
  job_ = nullptr;
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void PrWorkerPool::runJob(std::unique_lock<std::mutex>& lock, const JobFunction& job, int worker, size_t index) {
  lock.unlock();
  std::exception_ptr thrown;
  try {
    job(worker, index);
  } catch (...) {
    thrown = std::current_exception();
  }
  lock.lock();
  if (thrown) {
    if (!failure_) failure_ = thrown;
    // Drops the jobs not yet handed out; those already running finish, and run() rethrows the
    // first exception kept.
    nextJob_ = jobEnd_;
  }
}

void PrWorkerPool::workerMain(int index) {
  std::unique_lock lock(mutex_);
  try {
    if (onStart_) onStart_(index);
  } catch (...) {
    // The worker still goes on to count itself idle, or the constructor would wait forever.
    startFailed_ = true;
  }
  unsigned seen = generation_;
  while (!shutdown_) {
    while (nextJob_ < jobEnd_) runJob(lock, *job_, index, nextJob_++);
    if (++idle_ == int(threads_.size()) && waiting_) {
      waiting_ = false;
      allIdle_.notify_all();
    }
    workAvailable_.wait(lock, [&] { return shutdown_ || generation_ != seen; });
    seen = generation_;
    --idle_;
  }
}

}  // namespace prores
