// A fixed set of threads that take posted jobs in the order they were
// posted, each job on whichever thread is free first.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace trv::codecs {

class WorkerThreads {
 public:
  // Starts count threads (at least one); throws std::system_error when a
  // thread cannot be started, after ending those already started.
  explicit WorkerThreads(int count);
  // Runs every job still waiting, then ends the threads.
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // A job must not throw; it may run before post returns.
  void post(std::function<void()> job);
  // Jobs posted and not yet taken by a thread.
  size_t waiting() const;
  size_t size() const { return threads_.size(); }

 private:
  void work();
  void stop();

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

}  // namespace trv::codecs
