#include "smtp_reply.h"

namespace vorlan::mail {

void SmtpReplyReader::feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (c == '\n') {
      if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
      lines_ += pending_;
      lines_ += '\n';
      pending_.clear();
      cutting_ = false;
    } else if (!cutting_) {
      pending_ += c;
      if (pending_.size() > kLineLimit) cutting_ = true;
    }
  }
}

std::optional<std::string> SmtpReplyReader::nextReply() {
  size_t start = 0;
  while (start < lines_.size()) {
    const size_t end = lines_.find('\n', start);
    const std::string_view line(lines_.data() + start, end - start);
    // A line whose fourth character is not a hyphen is a reply's last.
    if (line.size() < 4 || line[3] != '-') {
      std::string code(line.substr(0, 3));
      lines_.erase(0, end + 1);
      return code;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace vorlan::mail
