#include "codecworkers/worker_threads.h"

#include <algorithm>
#include <utility>

namespace trv::codecs {

WorkerThreads::WorkerThreads(int count) {
  try {
    for (int i = 0; i < std::max(1, count); ++i) threads_.emplace_back([this] { work(); });
  } catch (...) {
    stop();
    throw;
  }
}

WorkerThreads::~WorkerThreads() { stop(); }

void WorkerThreads::stop() {
  {
    std::lock_guard<std::mutex> held(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void WorkerThreads::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> held(lock_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

size_t WorkerThreads::waiting() const {
  std::lock_guard<std::mutex> held(lock_);
  return jobs_.size();
}

void WorkerThreads::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> held(lock_);
      wake_.wait(held, [this] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace trv::codecs
