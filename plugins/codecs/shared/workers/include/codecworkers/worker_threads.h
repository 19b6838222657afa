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

// OpenJPEG's own threads for one frame when `frames` frames (this one among
// them) are coded side by side on `workers` workers: each its share of the
// workers, rounded up, so that a few frames at a stream's start, or a
// stream of only a few, keep every core busy; one each once there are as
// many frames as workers. The coded and decoded bytes are the same for any
// number of threads.
inline int threadsPerFrame(size_t workers, size_t frames) {
  if (frames == 0) frames = 1;
  const size_t share = (workers + frames - 1) / frames;
  return share < 1 ? 1 : int(share);
}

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
