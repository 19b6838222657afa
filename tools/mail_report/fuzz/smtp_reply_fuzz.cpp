// The SMTP reply reader on arbitrary server bytes, cut into arbitrary
// reads: every reply code has at most three characters, and feeding the
// bytes in one piece gives the same codes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "smtp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = data[0] % 17 + 1;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto codes = [&](size_t piece) {
    vorlan::mail::SmtpReplyReader reader;
    std::vector<std::string> out;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      reader.feed(std::string_view(bytes).substr(at, piece));
      while (auto code = reader.nextReply()) {
        if (code->size() > 3) std::abort();
        out.push_back(*code);
      }
    }
    return out;
  };
  if (codes(step) != codes(bytes.size() + 1)) std::abort();
  return 0;
}
