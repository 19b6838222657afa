#pragma once
// The node's outgoing HTTP: one request with a time-out and a bounded reply.
#include <chrono>
#include <stdexcept>
#include <string>

namespace vorlan::node {

struct HttpReply {
  int status = 0;
  std::string body;
};

// Replies and bodies the node accepts from and sends to its peers.
constexpr size_t kMaxBodyBytes = 16u << 20;

// The peer could not be reached (no connection, no such host): none of the
// request got to it, so it cannot have acted on it.
struct PeerUnreachable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws std::runtime_error with the reason when the URL is bad, the peer
// cannot be reached (PeerUnreachable) or the reply cannot be read. The
// time-out bounds the whole exchange, from connecting to the reply's last
// byte.
HttpReply httpRequest(const std::string& method, const std::string& url, const std::string& body,
                      std::chrono::milliseconds timeout, const std::string& contentType = "");

// POST of a JSON body; the reply's bytes on status 200. Logs and throws
// otherwise ("status is not OK" for another status).
std::string sendPost(const std::string& url, const std::string& body);

// Time-outs of the node's own requests: access queries, and everything else.
constexpr std::chrono::milliseconds kAccessQueryTimeout{1000};
constexpr std::chrono::milliseconds kPeerTimeout{30000};

}  // namespace vorlan::node
