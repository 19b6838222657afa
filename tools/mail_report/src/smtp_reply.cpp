#include "smtp_reply.h"

namespace vorlan::mail {

void SmtpReplyReader::feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (c == '\n') {
      if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
      // A line whose fourth character is not a hyphen is a reply's last;
      // the lines before it say nothing the dialogue needs.
      if (pending_.size() < 4 || pending_[3] != '-') codes_.push_back(pending_.substr(0, 3));
      pending_.clear();
      cutting_ = false;
    } else if (!cutting_) {
      pending_ += c;
      if (pending_.size() > kLineLimit) cutting_ = true;
    }
  }
}

std::optional<std::string> SmtpReplyReader::nextReply() {
  if (codes_.empty()) return std::nullopt;
  std::string code = std::move(codes_.front());
  codes_.pop_front();
  return code;
}

}  // namespace vorlan::mail
