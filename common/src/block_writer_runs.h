#pragma once
// The long runs a block writer copies behind its caller, and the thread
// that copies them.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "vorlan/common/block_writer.h"

namespace vorlan {

// Whole pages of another file, to go at a place of the file written.
// `ownSource` when the descriptor is the run's own, closed once it is done.
struct BlockWriter::Run {
  int source = -1;
  bool ownSource = false;
  uint64_t offset = 0;
  uint64_t length = 0;
  uint64_t at = 0;
};

// Copies one writer's runs in order. A failed run marks the writer failed;
// the runs after it are dropped.
class BlockWriter::RunSender {
 public:
  explicit RunSender(BlockWriter& writer);
  ~RunSender();
  RunSender(const RunSender&) = delete;
  RunSender& operator=(const RunSender&) = delete;

  // Queues a run, waiting while the queue is full.
  void add(const Run& run);
  // Waits until every run queued has been copied.
  void drain();

 private:
  // Runs waiting at most: each holds a descriptor.
  static constexpr size_t kQueued = 8;
  void loop();

  BlockWriter& writer_;
  std::mutex mutex_;
  std::condition_variable work_;  // for the thread: a run queued, or the end
  std::condition_variable done_;  // for the caller: a run copied
  std::deque<Run> queue_;
  bool copying_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vorlan
