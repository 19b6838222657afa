#pragma once
// A small HTTP server on 127.0.0.1 with an ephemeral port that records every
// request it receives and answers each with a fixed reply. Stands in for
// owners of contracts and for outside services in tests.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorlan::test {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;

  // First header with this name (case-insensitive), or "".
  std::string header(const std::string& name) const;
};

struct RecordedReply {
  int status = 200;
  std::string reason = "OK";
  std::string contentType = "application/json";
  std::string body = "{}";
};

class HttpRecorder {
 public:
  using Responder = std::function<RecordedReply(const RecordedRequest&)>;

  HttpRecorder();
  explicit HttpRecorder(Responder responder);
  ~HttpRecorder();
  HttpRecorder(const HttpRecorder&) = delete;
  HttpRecorder& operator=(const HttpRecorder&) = delete;

  uint16_t port() const { return port_; }
  std::string host() const { return "127.0.0.1"; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<RecordedRequest> requests() const;
  // Waits until at least `count` requests arrived; returns false on time-out.
  bool waitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clear();

 private:
  void serve();
  void handle(int fd);

  Responder responder_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> workers_;  // one per connection, joined at the end
  std::thread thread_;
};

// What a JSON reader we did not write (Python's, strict UTF-8) says of every
// body the recorder received, one a line: "" when it read them all, else
// its complaint (a body holding a line feed of its own is one too).
std::string strictJsonComplaint(const HttpRecorder& recorder);

}  // namespace vorlan::test
