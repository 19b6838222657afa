#pragma once
// The request channel between a client and a loop on a pool thread: a FIFO
// of commands and the loop's state, both under one lock. The loop waits for
// a command instead of polling, so an idle loop wakes a few times a second
// yet takes a command at once; callers wait for the state the same way.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <atomic>
#include <mutex>
#include <thread>

#include "trv/threads.h"
#include "vorlan/player/audio_output.h"

namespace vorlan::player {

class CommandLoop {
 public:
  static constexpr int32_t kIdleWaitMs = 100;
  static constexpr int32_t kAnswerWaitMs = 50;

  explicit CommandLoop(int32_t state) : state_(state) {}

  // Queues a command; its number for awaitTaken.
  uint64_t push(int32_t command) {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(command);
    changed_.notify_all();
    return ++pushed_;
  }
  // The oldest command, if any.
  bool take(int32_t* command) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (commands_.empty()) return false;
    *command = commands_.front();
    commands_.pop_front();
    return true;
  }
  // The loop has acted on the command it took last (its state is set).
  void settled() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++taken_;
    changed_.notify_all();
  }
  // A caller's wait for the loop to take its command: at most
  // kAnswerWaitMs, true when it was taken. Unlike a wait for the state it
  // asked for, it cannot miss a state the loop passes through at once.
  bool awaitTaken(uint64_t command) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kAnswerWaitMs), [&] { return taken_ >= command; });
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
  // Release's wait for the end of the loop.
  void awaitStateForever(int32_t state) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return state_ == state; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<int32_t> commands_;
  uint64_t pushed_ = 0;
  uint64_t taken_ = 0;
  int32_t state_;
};

// The life of an object whose loop runs on a pool thread and takes its
// requests as commands (the insert player, the streamer): counted
// references, the start on the pool, and a release that ends the loop and
// waits for it, or, from the loop's own thread or the audio thread (a sink
// releasing it), lets the loop end and free the object by itself.
template <typename Interface>
class PooledLoop : public Interface {
 public:
  void addRef() override { refCount_.fetch_add(1, std::memory_order_relaxed); }
  int32_t release() override {
    const int32_t left = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left != 0) return left;
    if (started_) {
      if (loopThread_.load() == std::this_thread::get_id() || insideAudioRender()) {
        deleteOnExit_.store(true);
        commands_.push(quitCommand_);
        return 0;
      }
      beforeQuit();
      const int32_t state = commands_.state();
      if (state != quitCommand_ && state != endedState_) commands_.push(quitCommand_);
      commands_.awaitStateForever(endedState_);
    }
    delete this;
    return 0;
  }

  // False when the pool gives no thread.
  bool startOn(TRVThreadPool* pool) {
    TRVThread* thread = pool->acquire();
    if (!thread) return false;
    started_ = true;
    thread->run(this, [](void* self) { static_cast<PooledLoop*>(self)->run(); });
    return true;
  }

 protected:
  PooledLoop(int32_t quitCommand, int32_t endedState) : quitCommand_(quitCommand), endedState_(endedState) {}
  virtual ~PooledLoop() = default;

  // On a release from outside, before the loop is asked to quit.
  virtual void beforeQuit() {}
  // A command taken by the loop; by default it becomes the state.
  virtual void take(int32_t command) { commands_.setState(command); }
  // One pass of the loop in a state other than quit (it waits when idle).
  virtual void pass(int32_t state) = 0;

  CommandLoop commands_{0};

 private:
  void run() {
    loopThread_.store(std::this_thread::get_id());
    for (;;) {
      int32_t command;
      if (commands_.take(&command)) {
        take(command);
        commands_.settled();
      }
      const int32_t state = commands_.state();
      if (state == quitCommand_) break;
      pass(state);
    }
    // Read before the last write: a waiting release frees the object as
    // soon as it sees the end.
    const bool freesItself = deleteOnExit_.load();
    commands_.setState(endedState_);
    if (freesItself) delete this;
  }

  std::atomic<int32_t> refCount_{1};
  bool started_ = false;
  std::atomic<bool> deleteOnExit_{false};
  std::atomic<std::thread::id> loopThread_{};
  const int32_t quitCommand_;
  const int32_t endedState_;
};

}  // namespace vorlan::player
