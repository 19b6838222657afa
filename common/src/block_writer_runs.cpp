// Long runs into the file: copied by the block writer's thread behind the
// caller, or by the caller.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "block_writer_runs.h"

namespace vorlan {

namespace {

constexpr uint64_t kPage = 4096;
// The pieces a run is read and written in where the kernel does not copy it.
constexpr size_t kRunPiece = 1 << 20;

}  // namespace

BlockWriter::RunSender::RunSender(BlockWriter& writer) : writer_(writer), thread_([this] { loop(); }) {}

BlockWriter::RunSender::~RunSender() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_one();
  thread_.join();
}

void BlockWriter::RunSender::add(const Run& run) {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return queue_.size() < kQueued; });
  queue_.push_back(run);
  lock.unlock();
  work_.notify_one();
}

void BlockWriter::RunSender::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return queue_.empty() && !copying_; });
}

void BlockWriter::RunSender::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;
    const Run run = queue_.front();
    queue_.pop_front();
    copying_ = true;
    lock.unlock();
    const bool ok = !writer_.failed_.load(std::memory_order_relaxed) && writer_.copyRun(run);
    if (run.ownSource) ::close(run.source);
    lock.lock();
    if (!ok) writer_.failed_.store(true, std::memory_order_relaxed);
    copying_ = false;
    done_.notify_all();
  }
}

bool BlockWriter::sendRun(int descriptor, uint64_t offset, uint64_t length, bool now) {
  Run run{descriptor, false, offset, length, start_};
  start_ += length;
  if (!now && behind_ && !sender_) {
    try {
      sender_ = std::make_unique<RunSender>(*this);
    } catch (const std::system_error&) {
      behind_ = false;  // no thread to be had: the caller copies
    }
  }
  if (now || !behind_) return copyRun(run);
  // Behind the caller the run needs a descriptor of its own: the caller
  // may close its own once the call returns.
  run.source = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (run.source < 0) {
    settle();
    run.source = descriptor;
    return copyRun(run);
  }
  run.ownSource = true;
  sender_->add(run);
  return !failed_.load(std::memory_order_relaxed);
}

void BlockWriter::settle() {
  if (sender_) sender_->drain();
}

bool BlockWriter::copyRun(const Run& run) {
  uint64_t done = 0;
  // Both sides on the page grid: the kernel copies the pages. From off the
  // grid such a copy writes every page of the file in two parts, so the run
  // is read and written in large pieces instead.
  if (run.offset % kPage == 0 && kernelCopy_.load(std::memory_order_relaxed)) {
    off_t in = static_cast<off_t>(run.offset), out = static_cast<off_t>(run.at);
    while (done < run.length) {
      const ssize_t n = ::copy_file_range(run.source, &in, descriptor_, &out, run.length - done, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // File systems that cannot copy between these files: read and
        // written from now on.
        kernelCopy_.store(false, std::memory_order_relaxed);
        break;
      }
      done += static_cast<uint64_t>(n);
    }
  }
  if (done < run.length && !runPiece_) runPiece_.reset(new uint8_t[kRunPiece]);
  while (done < run.length) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(run.length - done, kRunPiece));
    const ssize_t n = ::pread(run.source, runPiece_.get(), want, static_cast<off_t>(run.offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A source that ends before the run does.
    if (n <= 0) return false;
    const uint8_t* piece = runPiece_.get();
    for (ssize_t left = n; left > 0;) {
      const ssize_t w = ::pwrite(descriptor_, piece, static_cast<size_t>(left), static_cast<off_t>(run.at + done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      piece += w;
      left -= w;
      done += static_cast<uint64_t>(w);
    }
  }
  return true;
}

}  // namespace vorlan
