#include "vorlan/common/block_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "block_writer_runs.h"

namespace vorlan {

namespace {

// Bytes of the writer's own that go into a block's pipe at once rather than
// waiting for the next run.
constexpr size_t kOwnPieceInPipe = 4096;

}  // namespace

BlockWriter::BlockWriter(int descriptor, uint64_t position, bool positioned, Runs runs)
    : descriptor_(descriptor),
      positioned_(positioned),
      start_(position),
      // A file opened for appending puts every write at its end: its bytes
      // must go in order, by the caller.
      behind_(positioned && runs == Runs::Behind && (::fcntl(descriptor, F_GETFL) & O_APPEND) == 0),
      // Room for what a pipe holds past its block, should it come back.
      block_(new uint8_t[2 * kBlockSize]) {}

BlockWriter::~BlockWriter() {
  sender_.reset();
  for (int end : pipe_)
    if (end >= 0) ::close(end);
}

bool BlockWriter::put(const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = positioned_ ? ::pwrite(descriptor_, data, size, static_cast<off_t>(start_))
                                  : ::write(descriptor_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    start_ += static_cast<uint64_t>(n);
  }
  return true;
}

bool BlockWriter::flushHeld() {
  if (inPipe_) return flushPipe();
  const size_t held = held_;
  held_ = 0;
  if (held == 0) return !failed_.load(std::memory_order_relaxed);
  const uint64_t end = start_ + held;
  const bool ok = put(block_.get(), held);
  start_ = end;
  return ok && !failed_.load(std::memory_order_relaxed);
}

bool BlockWriter::flush() {
  const bool ok = flushHeld();
  settle();
  return ok && !failed_.load(std::memory_order_relaxed);
}

size_t BlockWriter::capacity() const {
  return positioned_ ? kBlockSize - static_cast<size_t>(start_ % kBlockSize) : kBlockSize;
}

bool BlockWriter::write(const void* data, size_t size) {
  if (failed_.load(std::memory_order_relaxed)) return false;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const size_t room = capacity();
    if (inPipe_) {
      // Small pieces of its own wait in the block behind the pipe's and go
      // into the pipe together, before the next run or when the block goes
      // out; a piece of a page or more goes in at once, after them.
      const size_t take = std::min(size, room - held_);
      if (take >= kOwnPieceInPipe && stageIntoPipe()) {
        const ssize_t n = ::write(pipe_[1], bytes, take);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
          held_ += static_cast<size_t>(n);
          bytes += n;
          size -= static_cast<size_t>(n);
          if (held_ == room && !flushHeld()) return false;
          continue;
        }
        // A full pipe: the piece waits with the others.
      }
      std::memcpy(block_.get() + staged_, bytes, take);
      staged_ += take;
      held_ += take;
      bytes += take;
      size -= take;
      if (held_ == room && !flushHeld()) return false;
      continue;
    }
    if (held_ == 0 && size >= room) {
      // Whole blocks go out from where they are.
      const size_t whole = room + (size - room) / kBlockSize * kBlockSize;
      const uint64_t end = start_ + whole;
      const bool ok = put(bytes, whole);
      start_ = end;
      if (!ok) return false;
      bytes += whole;
      size -= whole;
      continue;
    }
    const size_t take = std::min(size, room - held_);
    std::memcpy(block_.get() + held_, bytes, take);
    held_ += take;
    bytes += take;
    size -= take;
    if (held_ == room && !flushHeld()) return false;
  }
  return true;
}

namespace {

// A run at least this long that starts on a page of the file is copied in
// the kernel.
constexpr uint64_t kPage = 4096;
constexpr uint64_t kKernelRun = 64 << 10;
// The pipe a block is gathered in holds four blocks of pages, room for the
// pieces a block of many small runs takes.
constexpr int kPipeBytes = 1 << 20;

}  // namespace

// The pipe holds references to the run's pages, read only when the block
// goes out: a run of the file being written could change under them, so it
// goes through the block as a copy.
bool BlockWriter::sameFile(int descriptor, const FileIdentity* source) {
  if (target_.st_ino == 0 && ::fstat(descriptor_, &target_) != 0) return true;
  if (source != nullptr && source->known())
    return source->device == uint64_t(target_.st_dev) && source->inode == uint64_t(target_.st_ino);
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return true;
  return status.st_dev == target_.st_dev && status.st_ino == target_.st_ino;
}

bool BlockWriter::startPipe() {
  if (pipe_[0] < 0) {
    if (::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0 || ::fcntl(pipe_[1], F_SETPIPE_SZ, kPipeBytes) < kPipeBytes) {
      splice_ = false;
      return false;
    }
  }
  // The bytes held so far go first: they wait in the block as bytes of its
  // own do.
  staged_ = held_;
  inPipe_ = true;
  return true;
}

bool BlockWriter::stageIntoPipe() {
  size_t moved = 0;
  while (moved < staged_) {
    const ssize_t n = ::write(pipe_[1], block_.get() + moved, staged_ - moved);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    moved += static_cast<size_t>(n);
  }
  std::memmove(block_.get(), block_.get() + moved, staged_ - moved);
  staged_ -= moved;
  return staged_ == 0;
}

bool BlockWriter::flushPipe() {
  // What the pipe cannot take (it is full of small pieces) goes out after it.
  if (staged_ > 0) stageIntoPipe();
  const size_t behind = staged_;
  loff_t at = static_cast<loff_t>(start_);
  size_t left = held_ - behind;
  while (left > 0) {
    const ssize_t n = ::splice(pipe_[0], nullptr, descriptor_, &at, left, SPLICE_F_MOVE);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left -= static_cast<size_t>(n);
  }
  inPipe_ = false;
  staged_ = 0;
  start_ = static_cast<uint64_t>(at);
  held_ = behind;
  if (left == 0) return flushHeld();
  // A file that takes no splice: the rest comes back into the block, in
  // front of the bytes behind it, and goes out from there, as every block
  // after it does.
  splice_ = false;
  std::memmove(block_.get() + left, block_.get(), behind);
  for (size_t back = 0; back < left;) {
    const ssize_t n = ::read(pipe_[0], block_.get() + back, left - back);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      held_ = 0;
      return false;
    }
    back += static_cast<size_t>(n);
  }
  held_ = left + behind;
  return flushHeld();
}

bool BlockWriter::flushPipeBlocks() {
  for (size_t room = capacity(); held_ >= room; room = capacity()) {
    loff_t at = static_cast<loff_t>(start_);
    const ssize_t n = ::splice(pipe_[0], nullptr, descriptor_, &at, room, SPLICE_F_MOVE);
    if (n < 0 && errno == EINTR) continue;
    // A short or refused splice: the whole pipe goes out the long way.
    if (n != static_cast<ssize_t>(room)) {
      if (n > 0) {
        held_ -= static_cast<size_t>(n);
        start_ += static_cast<uint64_t>(n);
      }
      return flushHeld();
    }
    held_ -= room;
    start_ += room;
  }
  if (held_ == 0) inPipe_ = false;
  return !failed_.load(std::memory_order_relaxed);
}

bool BlockWriter::spliceIn(int descriptor, uint64_t& offset, uint64_t& length, size_t room) {
  // The block's own bytes go in before the run; a pipe too full for them
  // goes out first.
  if (staged_ > 0 && !stageIntoPipe()) return flushHeld();
  loff_t from = static_cast<loff_t>(offset);
  // A run may go on past the block into the next one: the pipe then holds
  // it whole and the block goes out up to its end, the rest staying in the
  // pipe as the start of the next (one splice a run, not one a block).
  const size_t take = static_cast<size_t>(std::min<uint64_t>(length, room + kBlockSize - held_));
  const ssize_t n = ::splice(descriptor, &from, pipe_[1], nullptr, take, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  if (n > 0) {
    held_ += static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
    return held_ < room || flushPipeBlocks();
  }
  if (n < 0 && errno == EINTR) return true;
  // A full pipe goes out; a source that cannot be spliced (or one that ends
  // early, which the read then reports) is read through the block.
  if (n < 0 && errno == EAGAIN && held_ > 0) return flushHeld();
  splice_ = false;
  return flushHeld();
}

bool BlockWriter::copyFrom(int descriptor, uint64_t offset, uint64_t length, const FileIdentity* source) {
  if (descriptor < 0) return length == 0;
  if (failed_.load(std::memory_order_relaxed)) return false;
  // A run of the file being written is read from it as it is: the runs on
  // their way go first, and its own is copied by the caller.
  const bool self = positioned_ && sameFile(descriptor, source);
  if (self) settle();
  // A long run that starts on a page (frames laid end to end, as in a
  // clip-wrapped file) lines up with the file's pages: its whole pages are
  // copied without the trip through the block. A run that starts
  // elsewhere goes through the block all the way, so that the blocks after
  // it stay on their grid.
  if (positioned_ && position() % kPage == 0 && length >= kKernelRun && (kernelCopy_ || offset % kPage != 0)) {
    if (!flushHeld()) return false;
    const uint64_t whole = length - length % kPage;
    if (!sendRun(descriptor, offset, whole, self)) return false;
    offset += whole;
    length -= whole;
  }
  // The run's pages go into the pipe the block is gathered in, and from
  // there to the file: one copy, not two through the block.
  const bool spliceable = length > 0 && splice_ && positioned_ && !self;
  while (length > 0) {
    const size_t room = capacity();
    if (spliceable && splice_ && (inPipe_ || startPipe())) {
      if (!spliceIn(descriptor, offset, length, room)) return false;
      continue;
    }
    // A run read into the block follows what the pipe holds out first.
    if (inPipe_ && !flushHeld()) return false;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(length, room - held_));
    const ssize_t n = ::pread(descriptor, block_.get() + held_, take, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    held_ += static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
    if (held_ == room && !flushHeld()) return false;
  }
  return !failed_.load(std::memory_order_relaxed);
}

bool BlockWriter::moveTo(uint64_t position) {
  const bool ok = flush();
  if (positioned_) start_ = position;
  return ok && (positioned_ || position == start_);
}

}  // namespace vorlan
