/*
 * Copies a byte range between two descriptors, in the kernel as far as that goes and through
 * memory for the rest, and returns how many bytes arrived.
 */
#include "vorlan/common/file_copy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace vorlan {

uint64_t copyFileRange(int from, int64_t fromOffset, int to, int64_t toOffset, uint64_t length) {
  if (from < 0 || to < 0 || fromOffset < 0 || toOffset < 0) return 0;
  // The kernel advances these two offsets itself, so the fallback goes on exactly where it
  // stopped. The descriptors' own positions are neither used nor moved.
  off_t in = static_cast<off_t>(fromOffset), out = static_cast<off_t>(toOffset);
  uint64_t left = length;
  while (left > 0) {
    const ssize_t n = ::copy_file_range(from, &in, to, &out, left, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left -= static_cast<uint64_t>(n);
  }
  // File systems (or kernels) that cannot copy between these files: the
  // bytes go through memory, a buffer at a time.
  if (left > 0) {
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(left, 1u << 20)));
    while (left > 0) {
      const ssize_t n = ::pread(from, buffer.data(), static_cast<size_t>(std::min<uint64_t>(left, buffer.size())), in);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      ssize_t written = 0;
      while (written < n) {
        const ssize_t w = ::pwrite(to, buffer.data() + written, static_cast<size_t>(n - written), out);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        written += w;
        out += w;
      }
      in += written;
      // Only bytes written are taken off, so after a failed write the result still counts just
      // what reached the target.
      left -= static_cast<uint64_t>(written);
      if (written < n) break;
    }
  }
  return length - left;
}

}  // namespace vorlan
