#include "http_client.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/URI.h>

#include <condition_variable>
#include <istream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "node_log.h"
#include "vorlan/http/http_request.h"

namespace vorlan::node {
namespace {

// The time-out of a request covers the whole exchange. The library's own
// time-outs bound each connect, send and wait for data only, so a peer that
// keeps sending a byte now and then would hold the request for ever. One
// thread for every request of the process shuts a request's socket down
// when its time has passed, which ends whatever waits on it.
class ExchangeDeadlines {
 public:
  using Clock = std::chrono::steady_clock;

  // Never destroyed: requests of detached threads may still run at exit.
  static ExchangeDeadlines& instance() {
    static ExchangeDeadlines* deadlines = new ExchangeDeadlines;
    return *deadlines;
  }

  uint64_t add(Clock::time_point deadline) {
    std::lock_guard lock(mutex_);
    const uint64_t id = nextId_++;
    entries_.emplace(id, Entry{deadline});
    changed_.notify_all();
    return id;
  }
  // The request's socket is open; shut down at once when the time has passed.
  void connected(uint64_t id, const Poco::Net::StreamSocket& socket) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end()) return;
    it->second.socket = socket;
    if (it->second.expired) shutDown(it->second);
  }
  // Once this returns the socket is not touched again. True when the time had passed.
  bool remove(uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    const bool expired = it->second.expired;
    entries_.erase(it);
    return expired;
  }

 private:
  struct Entry {
    Clock::time_point deadline;
    // The session's own socket, which it may close before its bound goes:
    // a closed one is no longer shut down.
    std::optional<Poco::Net::StreamSocket> socket;
    bool expired = false;
  };

  static void shutDown(Entry& entry) {
    entry.expired = true;
    if (!entry.socket) return;
    try {
      entry.socket->shutdown();
    } catch (const Poco::Exception&) {  // closed already, or the peer has gone
    }
  }

  ExchangeDeadlines() { std::thread([this] { watch(); }).detach(); }

  void watch() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const auto now = Clock::now();
      auto next = Clock::time_point::max();
      for (auto& [id, entry] : entries_) {
        if (entry.expired) continue;
        if (entry.deadline <= now) {
          shutDown(entry);
        } else {
          next = std::min(next, entry.deadline);
        }
      }
      if (next == Clock::time_point::max()) changed_.wait(lock);
      else changed_.wait_until(lock, next);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint64_t, Entry> entries_;
  uint64_t nextId_ = 0;
};

// One request's bound, from its making until it is ended or goes.
class ExchangeDeadline {
 public:
  explicit ExchangeDeadline(std::chrono::milliseconds timeout)
      : id_(ExchangeDeadlines::instance().add(ExchangeDeadlines::Clock::now() + timeout)) {}
  ~ExchangeDeadline() { end(); }
  ExchangeDeadline(const ExchangeDeadline&) = delete;
  ExchangeDeadline& operator=(const ExchangeDeadline&) = delete;

  void connected(const Poco::Net::StreamSocket& socket) { ExchangeDeadlines::instance().connected(id_, socket); }
  // True when the time had passed.
  bool end() {
    if (!ended_) {
      ended_ = true;
      expired_ = ExchangeDeadlines::instance().remove(id_);
    }
    return expired_;
  }

 private:
  const uint64_t id_;
  bool ended_ = false;
  bool expired_ = false;
};

// A session whose whole exchange has the time-out. Its bound goes before
// the session closes the socket, so no later socket of the same number is
// ever shut down.
class BoundedSession : public Poco::Net::HTTPClientSession {
 public:
  BoundedSession(const std::string& host, Poco::UInt16 port, std::chrono::milliseconds timeout)
      : HTTPClientSession(host, port), deadline_(timeout) {
    setTimeout(Poco::Timespan(static_cast<long>(timeout.count() / 1000),
                              static_cast<long>(timeout.count() % 1000) * 1000));
  }
  // True when the time had passed; the socket is left alone from here on.
  bool late() { return deadline_.end(); }
  // Whether a connection to the peer was made.
  bool reached() const { return reached_; }

 protected:
  void connect(const Poco::Net::SocketAddress& address) override {
    HTTPClientSession::connect(address);
    reached_ = true;
    deadline_.connected(socket());
  }

 private:
  ExchangeDeadline deadline_;
  bool reached_ = false;
};

}  // namespace

HttpReply httpRequest(const std::string& method, const std::string& url, const std::string& body,
                      std::chrono::milliseconds timeout, const std::string& contentType) {
  try {
    const Poco::URI uri(url);
    if (uri.getScheme() != "http" || uri.getHost().empty()) throw std::runtime_error("unsupported address " + url);
    BoundedSession session(uri.getHost(), uri.getPort(), timeout);
    const std::string late = "no whole answer within " + std::to_string(timeout.count()) + " ms";
    try {
      const std::string pathEtc = uri.getPathEtc();
      const std::string target = pathEtc.empty() ? std::string("/") : pathEtc;
      Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
      if (!contentType.empty()) request.setContentType(contentType);
      if (!body.empty() || method == "POST" || method == "PUT")
        request.setContentLength(static_cast<std::streamsize>(body.size()));
      session.sendRequest(request) << body;
      Poco::Net::HTTPResponse response;
      std::istream& in = session.receiveResponse(response);
      HttpReply reply;
      reply.status = static_cast<int>(response.getStatus());
      try {
        reply.body = http::readWholeAnswer(session, response, in, method == "HEAD", kMaxBodyBytes);
      } catch (const Poco::DataFormatException&) {
        throw std::runtime_error("reply body too large");
      } catch (const Poco::Net::MessageException& e) {
        // A socket shut down in the middle of the body may read as its end.
        if (session.late()) throw std::runtime_error(late);
        throw std::runtime_error("reply cut short: " + e.message());
      }
      if (session.late()) throw std::runtime_error(late);
      return reply;
    } catch (const Poco::Exception& e) {
      if (!session.reached()) throw PeerUnreachable(e.displayText());
      if (session.late()) throw std::runtime_error(late);
      throw;
    }
  } catch (const Poco::Exception& e) {
    throw std::runtime_error(e.displayText());
  }
}

std::string sendPost(const std::string& url, const std::string& body) {
  HttpReply reply;
  try {
    reply = httpRequest("POST", url, body, kPeerTimeout, "application/json");
  } catch (const std::exception& e) {
    NODE_LOG("can not send request", e.what());
    throw;
  }
  if (reply.status != 200) throw std::runtime_error("status is not OK");
  return reply.body;
}

}  // namespace vorlan::node
