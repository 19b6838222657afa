#include "vorlan/testsupport/http_recorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "vorlan/testsupport/run_program.h"

namespace vorlan::test {
namespace {

constexpr size_t kMaxRequestBytes = 64 * 1024 * 1024;

bool readMore(int fd, std::string& buf, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  char chunk[16384];
  ssize_t n = recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buf.append(chunk, static_cast<size_t>(n));
  return buf.size() <= kMaxRequestBytes;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

void sendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return {};
}

HttpRecorder::HttpRecorder() : HttpRecorder([](const RecordedRequest&) { return RecordedReply{}; }) {}

HttpRecorder::HttpRecorder(Responder responder) : responder_(std::move(responder)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 64) != 0)
    throw std::runtime_error(std::string("bind/listen failed: ") + std::strerror(errno));
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

HttpRecorder::~HttpRecorder() {
  stopping_ = true;
  thread_.join();
  close(listenFd_);
}

void HttpRecorder::serve() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    workers_.emplace_back([this, fd] {
      handle(fd);
      close(fd);
    });
  }
  for (auto& w : workers_) w.join();
}

void HttpRecorder::handle(int fd) {
  std::string buf;
  size_t headerEnd;
  while ((headerEnd = buf.find("\r\n\r\n")) == std::string::npos)
    if (!readMore(fd, buf, 5000)) return;
  RecordedRequest req;
  std::string head = buf.substr(0, headerEnd);
  size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  {
    size_t a = requestLine.find(' '), b = requestLine.rfind(' ');
    if (a == std::string::npos || b == a) return;
    req.method = requestLine.substr(0, a);
    req.target = requestLine.substr(a + 1, b - a - 1);
    req.version = requestLine.substr(b + 1);
  }
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) req.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    pos = e + 2;
  }
  req.body = buf.substr(headerEnd + 4);
  const std::string lengthText = req.header("Content-Length");
  if (!lengthText.empty()) {
    const size_t length = std::stoull(lengthText);
    if (length > kMaxRequestBytes) return;
    while (req.body.size() < length)
      if (!readMore(fd, req.body, 5000)) break;
    if (req.body.size() > length) req.body.resize(length);
  } else if (strcasecmp(req.header("Transfer-Encoding").c_str(), "chunked") == 0) {
    std::string raw = req.body, decoded;
    size_t at = 0;
    for (;;) {
      size_t e;
      while ((e = raw.find("\r\n", at)) == std::string::npos)
        if (!readMore(fd, raw, 5000)) goto done;
      size_t n = std::stoull(raw.substr(at, e - at), nullptr, 16);
      at = e + 2;
      while (raw.size() < at + n + 2)
        if (!readMore(fd, raw, 5000)) goto done;
      if (n == 0) break;
      decoded += raw.substr(at, n);
      at += n + 2;
    }
  done:
    req.body = decoded;
  }
  const RecordedReply reply = responder_(req);
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(req));
  }
  arrived_.notify_all();
  sendAll(fd, "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\nContent-Type: " +
                  reply.contentType + "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                  "\r\nConnection: close\r\n\r\n" + reply.body);
}

std::vector<RecordedRequest> HttpRecorder::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool HttpRecorder::waitFor(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void HttpRecorder::clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::string strictJsonComplaint(const HttpRecorder& recorder) {
  std::string messages;
  for (const RecordedRequest& r : recorder.requests()) {
    if (r.body.find('\n') != std::string::npos) return "a body holds a line feed: " + r.body;
    messages += r.body + "\n";
  }
  RunOptions options;
  options.stdinData = messages;
  const RunResult read = runProgram("/usr/bin/python3",
                                    {"-c",
                                     "import json, sys\n"
                                     "for line in sys.stdin.buffer:\n"
                                     "    json.loads(line.decode('utf-8'))\n"
                                     "print('read')\n"},
                                    options);
  return read.out == "read\n" ? "" : read.err + read.out;
}

}  // namespace vorlan::test
