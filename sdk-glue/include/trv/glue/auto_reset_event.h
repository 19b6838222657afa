// An auto-reset event for plug-ins that run threads of their own: set wakes
// one waiter (or the next one to wait) and a successful wait clears it.
// Waits are short and callers test their condition again after each one,
// so a missed signal costs at most one time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace trv {

class AutoResetEvent {
 public:
  void set() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      signalled_ = true;
    }
    condition_.notify_one();
  }

  // True when the event was signalled within the time (and is now clear).
  bool wait(uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!condition_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return signalled_; }))
      return false;
    signalled_ = false;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool signalled_ = false;
};

}  // namespace trv
