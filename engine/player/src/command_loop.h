#pragma once
// The request channel between a client and a loop on a pool thread: a FIFO
// of commands and the loop's state, both under one lock. The loop waits for
// a command instead of polling, so an idle loop wakes a few times a second
// yet takes a command at once; callers wait for the state the same way.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace vorlan::player {

class CommandLoop {
 public:
  static constexpr int32_t kIdleWaitMs = 100;
  static constexpr int32_t kAnswerWaitMs = 50;

  explicit CommandLoop(int32_t state) : state_(state) {}

  void push(int32_t command) {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(command);
    changed_.notify_all();
  }
  // The oldest command, if any.
  bool take(int32_t* command) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (commands_.empty()) return false;
    *command = commands_.front();
    commands_.pop_front();
    return true;
  }
  // The loop's idle wait: until a command is queued, at most kIdleWaitMs.
  void idle() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(kIdleWaitMs), [this] { return !commands_.empty(); });
  }

  int32_t state() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }
  // Only the loop writes the state. After its last write the loop touches
  // the object no more (the waiter may free it).
  void setState(int32_t state) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
    changed_.notify_all();
  }
  // A caller's wait for the loop to take its request: at most
  // kAnswerWaitMs, true when the state was reached.
  bool awaitState(int32_t state) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kAnswerWaitMs), [&] { return state_ == state; });
  }
  // Release's wait for the end of the loop.
  void awaitStateForever(int32_t state) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return state_ == state; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<int32_t> commands_;
  int32_t state_;
};

}  // namespace vorlan::player
