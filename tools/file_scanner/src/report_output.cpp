#include "report_output.h"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace vorlan::scanner {

void ReportOutput::line(const std::string& text) {
  if (bytes_ == 0) oldest_ = std::chrono::steady_clock::now();
  pending_.append(text).append("\r\n");
  gathered(text.size() + 2);
}

void ReportOutput::lines(std::string&& block) {
  if (block.empty()) return;
  if (bytes_ == 0) oldest_ = std::chrono::steady_clock::now();
  if (!pending_.empty()) blocks_.push_back(std::move(pending_));
  pending_.clear();
  const size_t size = block.size();
  blocks_.push_back(std::move(block));
  gathered(size);
}

void ReportOutput::gathered(size_t bytes) {
  bytes_ += bytes;
  if (bytes_ >= maxBytes_ || std::chrono::steady_clock::now() - oldest_ >= maxDelay_) flush();
}

void ReportOutput::flush() {
  std::vector<iovec> parts;
  parts.reserve(blocks_.size() + 1);
  for (std::string& block : blocks_) parts.push_back({block.data(), block.size()});
  if (!pending_.empty()) parts.push_back({pending_.data(), pending_.size()});
  for (size_t first = 0; first < parts.size();) {
    const int count = static_cast<int>(std::min<size_t>(parts.size() - first, IOV_MAX));
    ssize_t written = ::writev(fd_, parts.data() + first, count);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Standard error handed over without blocking (the reader's pipe
      // full): wait until it takes more rather than lose the lines.
      pollfd writable{fd_, POLLOUT, 0};
      ::poll(&writable, 1, -1);
      continue;
    }
    if (written <= 0) {
      failed_ = true;  // the lines cannot be delivered: the scan has failed
      break;
    }
    // What went out is taken off the front of the parts.
    for (; first < parts.size() && static_cast<size_t>(written) >= parts[first].iov_len; ++first)
      written -= static_cast<ssize_t>(parts[first].iov_len);
    if (first < parts.size()) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + written;
      parts[first].iov_len -= static_cast<size_t>(written);
    }
  }
  discard();
}

void ReportOutput::discard() {
  blocks_.clear();
  pending_.clear();
  bytes_ = 0;
}

}  // namespace vorlan::scanner
