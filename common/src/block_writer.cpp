#include "vorlan/common/block_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vorlan {

BlockWriter::BlockWriter(int descriptor, uint64_t position, bool positioned)
    : descriptor_(descriptor), positioned_(positioned), start_(position), block_(new uint8_t[kBlockSize]) {}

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

bool BlockWriter::flush() {
  const size_t held = held_;
  held_ = 0;
  if (held == 0) return true;
  const uint64_t end = start_ + held;
  const bool ok = put(block_.get(), held);
  start_ = end;
  return ok;
}

size_t BlockWriter::capacity() const {
  return positioned_ ? kBlockSize - static_cast<size_t>(start_ % kBlockSize) : kBlockSize;
}

bool BlockWriter::write(const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const size_t room = capacity();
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
    if (held_ == room && !flush()) return false;
  }
  return true;
}

namespace {

// A run at least this long that starts on a page of the file is copied in
// the kernel.
constexpr uint64_t kPage = 4096;
constexpr uint64_t kKernelRun = 64 << 10;

}  // namespace

uint64_t BlockWriter::copyInKernel(int descriptor, uint64_t offset, uint64_t length) {
  off_t in = static_cast<off_t>(offset), out = static_cast<off_t>(start_);
  uint64_t left = length;
  while (left > 0) {
    const ssize_t n = ::copy_file_range(descriptor, &in, descriptor_, &out, left, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // File systems that cannot copy between these files: through the
      // block from now on.
      kernelCopy_ = false;
      break;
    }
    left -= static_cast<uint64_t>(n);
  }
  start_ += length - left;
  return length - left;
}

bool BlockWriter::copyFrom(int descriptor, uint64_t offset, uint64_t length) {
  if (descriptor < 0) return length == 0;
  // A long run that starts on a page (frames laid end to end, as in a
  // clip-wrapped file) lines up with the file's pages: the kernel copies
  // its whole pages, without the trip through the block. A run that starts
  // elsewhere goes through the block all the way, so that the blocks after
  // it stay on their grid.
  if (kernelCopy_ && positioned_ && position() % kPage == 0 && length >= kKernelRun) {
    if (!flush()) return false;
    const uint64_t copied = copyInKernel(descriptor, offset, length - length % kPage);
    offset += copied;
    length -= copied;
  }
  while (length > 0) {
    const size_t room = capacity();
    const size_t take = static_cast<size_t>(std::min<uint64_t>(length, room - held_));
    const ssize_t n = ::pread(descriptor, block_.get() + held_, take, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    held_ += static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
    if (held_ == room && !flush()) return false;
  }
  return true;
}

bool BlockWriter::moveTo(uint64_t position) {
  const bool ok = flush();
  if (positioned_) start_ = position;
  return ok && (positioned_ || position == start_);
}

}  // namespace vorlan
