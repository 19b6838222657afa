#pragma once
// Messages to a contract's owner: one HTTP POST per message, body
// {"UUID":…,"contractId":…,"result":"…"} written compactly with its members
// in that order ("UUID" only when not empty; "result" always a JSON string),
// UTF-8 throughout: a byte of the text that is no part of UTF-8 goes as the
// Latin-1 character of its value, as in the server's replies.
// The connection has short time-outs so that an owner that does not answer
// cannot hold a contract for long; a failed post is logged and written to
// standard error, and never fails the caller.
#include <chrono>
#include <cstdint>
#include <string>

namespace vorlan::server {

struct OwnerTimeouts {
  std::chrono::milliseconds connect{2000};
  std::chrono::milliseconds receive{5000};
};

// The body of an owner message.
std::string ownerMessageBody(int32_t contractId, const std::string& uuid, const std::string& message);

// POST http://host:port/path. Writes the answer's status and reason to
// standard output; never throws.
void postToOwner(const std::string& host, const std::string& port, const std::string& path, int32_t contractId,
                 const std::string& uuid, const std::string& message, const OwnerTimeouts& timeouts = {});

}  // namespace vorlan::server
