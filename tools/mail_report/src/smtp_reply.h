#pragma once
// Reads SMTP replies from the bytes a server sends, in whatever pieces they
// arrive. A reply is one or more lines; every line but the last carries a
// hyphen after its three-digit code, the last a blank (or nothing). A line
// ends at LF (a CR before it is dropped). Lines longer than the limit are
// cut there, and only the codes of replies' last lines are kept, so a server
// cannot make the reader grow without bound, however many lines it sends.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace vorlan::mail {

class SmtpReplyReader {
 public:
  static constexpr size_t kLineLimit = 4096;

  // Adds received bytes.
  void feed(std::string_view bytes);

  // The code of the next complete reply (its last line's first three
  // characters; fewer when the line is shorter), or nothing while no reply
  // is complete.
  std::optional<std::string> nextReply();

 private:
  std::string pending_;           // bytes of the line being received
  std::deque<std::string> codes_; // codes of complete replies not yet taken
  bool cutting_ = false;          // the current line passed the limit
};

}  // namespace vorlan::mail
