#pragma once
// A fixed set of worker threads that run one frame's jobs and wake the
// poster when the last job is done.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace prores {

class PrWorkerPool {
 public:
  // job(worker, index) runs on the worker threads and on the thread that
  // calls run(), which counts as worker number workerCount(); onStart(worker)
  // runs once on each worker thread before its first job, one at a time.
  using JobFunction = std::function<void(int worker, size_t job)>;
  using StartFunction = std::function<void(int worker)>;

  // 0 to 64 worker threads. Throws std::bad_alloc when a thread cannot be
  // started.
  PrWorkerPool(int workers, StartFunction onStart);
  ~PrWorkerPool();
  PrWorkerPool(const PrWorkerPool&) = delete;
  PrWorkerPool& operator=(const PrWorkerPool&) = delete;

  int workerCount() const { return int(threads_.size()); }
  // Runs jobs [0, count) and returns when all have finished. A job that
  // throws ends the run: the jobs not yet taken are dropped and, once no
  // worker is inside a job, the first exception is thrown here.
  void run(size_t count, const JobFunction& job);

 private:
  void workerMain(int index);
  // Runs one job with the mutex released; an exception is kept and stops
  // the run. Called and returns with the mutex held.
  void runJob(std::unique_lock<std::mutex>& lock, const JobFunction& job, int worker, size_t index);

  std::mutex mutex_;
  std::condition_variable workAvailable_;
  std::condition_variable allIdle_;
  std::vector<std::thread> threads_;
  StartFunction onStart_;
  const JobFunction* job_ = nullptr;
  std::exception_ptr failure_;  // the first exception of a job of this run
  size_t nextJob_ = 0;
  size_t jobEnd_ = 0;
  int idle_ = 0;
  unsigned generation_ = 0;
  bool waiting_ = false;
  bool shutdown_ = false;
  bool startFailed_ = false;
};

}  // namespace prores
