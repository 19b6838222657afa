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

bool BlockWriter::write(const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    if (held_ == 0 && size >= kBlockSize) {
      // Whole blocks go out from where they are.
      const size_t whole = size - size % kBlockSize;
      const uint64_t end = start_ + whole;
      const bool ok = put(bytes, whole);
      start_ = end;
      if (!ok) return false;
      bytes += whole;
      size -= whole;
      continue;
    }
    const size_t take = std::min(size, kBlockSize - held_);
    std::memcpy(block_.get() + held_, bytes, take);
    held_ += take;
    bytes += take;
    size -= take;
    if (held_ == kBlockSize && !flush()) return false;
  }
  return true;
}

bool BlockWriter::copyFrom(int descriptor, uint64_t offset, uint64_t length) {
  if (descriptor < 0) return length == 0;
  while (length > 0) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(length, kBlockSize - held_));
    const ssize_t n = ::pread(descriptor, block_.get() + held_, take, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    held_ += static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
    if (held_ == kBlockSize && !flush()) return false;
  }
  return true;
}

bool BlockWriter::moveTo(uint64_t position) {
  const bool ok = flush();
  if (positioned_) start_ = position;
  return ok && (positioned_ || position == start_);
}

}  // namespace vorlan
