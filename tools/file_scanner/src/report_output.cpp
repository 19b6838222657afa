#include "report_output.h"

#include <unistd.h>

#include <cerrno>

namespace vorlan::scanner {

void ReportOutput::line(const std::string& text) {
  if (pending_.empty()) oldest_ = std::chrono::steady_clock::now();
  pending_.append(text).append("\r\n");
  if (pending_.size() >= maxBytes_ || std::chrono::steady_clock::now() - oldest_ >= maxDelay_) flush();
}

void ReportOutput::lines(std::string_view text) {
  if (text.empty()) return;
  if (pending_.empty()) oldest_ = std::chrono::steady_clock::now();
  pending_.append(text);
  if (pending_.size() >= maxBytes_ || std::chrono::steady_clock::now() - oldest_ >= maxDelay_) flush();
}

void ReportOutput::flush() {
  for (size_t done = 0; done < pending_.size();) {
    const ssize_t written = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    done += static_cast<size_t>(written);
  }
  pending_.clear();
}

}  // namespace vorlan::scanner
