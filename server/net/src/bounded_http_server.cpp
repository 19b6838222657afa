#include "vorlan/server/net/bounded_http_server.h"

#include <Poco/Ascii.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/HTTPServerConnection.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/String.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace vorlan::server {

// One watcher thread for every connection of a server. A connection's time
// starts when it is accepted. When it passes:
// - a connection that a handler thread serves is shut down, which ends every
//   read on it;
// - a connection still waiting in the queue is shut down when its request
//   head has not arrived whole (a stalled client must not take a thread
//   later); one whose head is there waits on; one the server dropped from
//   its queue is let go.
// A connection that a thread takes with its head there gets a new bound.
class RequestDeadlines {
 public:
  using Key = const Poco::Net::SocketImpl*;

  explicit RequestDeadlines(std::chrono::milliseconds limit) : limit_(limit), thread_([this] { watch(); }) {}
  ~RequestDeadlines() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // On the acceptor thread, before the connection is queued. False when
  // `maxQueued` connections wait for a thread already: the server would drop
  // this one from its full queue, and the watch, holding it, would keep it
  // open (a descriptor each) until its time ran out. It is closed at once.
  bool accepted(const Poco::Net::StreamSocket& socket, int maxQueued) {
    std::lock_guard lock(mutex_);
    const auto waiting = std::count_if(entries_.begin(), entries_.end(),
                                       [](const auto& entry) { return !entry.second.claimed; });
    if (waiting >= maxQueued) return false;
    entries_.insert_or_assign(socket.impl(), Entry{socket, Clock::now() + limit_});
    changed_.notify_all();
    return true;
  }
  // A handler thread takes the connection. When its request head is there
  // already, the bound starts again: the time it waited in the queue was the
  // server's, not the client's. A stalled client keeps its first bound.
  Key claim(const Poco::Net::StreamSocket& socket) {
    std::lock_guard lock(mutex_);
    auto [it, added] = entries_.try_emplace(socket.impl(), Entry{socket, Clock::now() + limit_});
    Entry& entry = it->second;
    if (!entry.expired && headArrived(socket)) {
      entry.deadline = Clock::now() + limit_;
      entry.armed = true;
    }
    entry.claimed = true;
    changed_.notify_all();
    return socket.impl();
  }
  std::chrono::milliseconds limit() const { return limit_; }
  void release(Key key) {
    std::lock_guard lock(mutex_);
    entries_.erase(key);
  }
  void arm(Key key) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end() || it->second.expired) return;
    it->second.deadline = Clock::now() + limit_;
    it->second.armed = true;
    changed_.notify_all();
  }
  // False when the time had run out already.
  bool disarm(Key key) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end()) return true;
    it->second.armed = false;
    return !it->second.expired;
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    Poco::Net::StreamSocket socket;
    Clock::time_point deadline;
    bool armed = true;
    bool claimed = false;
    bool expired = false;
  };

  static void shutDown(Entry& entry) {
    entry.expired = true;
    entry.armed = false;
    try {
      entry.socket.shutdown();
    } catch (...) {  // the peer has gone already
    }
  }

  // Whether the bytes that wait on the socket hold a whole request head: a
  // line's end and then an empty line, with CRLF or with the bare LF that
  // the library reads as well.
  static bool headArrived(const Poco::Net::StreamSocket& socket) {
    static thread_local char buffer[65536];
    const ssize_t n = ::recv(socket.impl()->sockfd(), buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0) return false;
    const std::string_view bytes(buffer, static_cast<size_t>(n));
    return bytes.find("\n\r\n") != std::string_view::npos || bytes.find("\n\n") != std::string_view::npos;
  }

  // Returns true when the entry is to be dropped.
  bool expire(Entry& entry, Clock::time_point now) {
    if (entry.claimed) {
      shutDown(entry);
      return false;
    }
    // Only this entry still holds the socket: the server dropped it.
    if (entry.socket.impl()->referenceCount() <= 1) return true;
    if (!headArrived(entry.socket)) {
      shutDown(entry);
      return true;
    }
    entry.deadline = now + limit_;  // looked at again later, until a thread takes it
    return false;
  }

  void watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      const auto now = Clock::now();
      auto next = Clock::time_point::max();
      for (auto it = entries_.begin(); it != entries_.end();) {
        Entry& entry = it->second;
        if (entry.armed && entry.deadline <= now && expire(entry, now)) {
          it = entries_.erase(it);
          continue;
        }
        if (entry.armed) next = std::min(next, entry.deadline);
        ++it;
      }
      if (next == Clock::time_point::max()) changed_.wait(lock);
      else changed_.wait_until(lock, next);
    }
  }

  const std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<Key, Entry> entries_;
  bool stopping_ = false;
  std::thread thread_;
};

namespace {

// The deadline of the connection that the calling thread serves.
struct CurrentConnection {
  RequestDeadlines* deadlines = nullptr;
  RequestDeadlines::Key key = nullptr;
  bool handling = false;  // a handler has been asked for the current request
};
thread_local CurrentConnection current;

// What the library answers to a request head it cannot read.
constexpr std::string_view kUnreadableHead = "HTTP/1.1 400 Bad Request\r\nConnection: Close\r\n\r\n";

class BoundedConnection : public Poco::Net::TCPServerConnection {
 public:
  BoundedConnection(const Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerParams::Ptr params,
                    Poco::Net::HTTPRequestHandlerFactory::Ptr factory, std::shared_ptr<RequestDeadlines> deadlines)
      : TCPServerConnection(socket), http_(socket, params, factory), deadlines_(std::move(deadlines)) {}

  void run() override {
    const RequestDeadlines::Key key = deadlines_->claim(socket());
    current = {deadlines_.get(), key};
    // The answer is bounded as the request is: a client that takes none of
    // it for that long (its buffers full) ends the connection instead of
    // holding the thread in a write that never returns.
    try {
      socket().setSendTimeout(Poco::Timespan(std::chrono::microseconds(deadlines_->limit()).count()));
    } catch (...) {  // the peer has gone already
    }
    // The library closes the socket as it gives up on a connection; a copy
    // of its descriptor keeps the connection for the answer below.
    const int answer = ::fcntl(socket().impl()->sockfd(), F_DUPFD_CLOEXEC, 0);
    try {
      http_.run();
    } catch (const Poco::SyntaxException&) {
      // The library reads a request's Content-Length as it takes the head,
      // before any handler: one that is no number or does not fit 64 bits
      // ends the connection there, without an answer. Such a request is
      // refused as every other head the library cannot read is. (An error
      // that a handler let through has been answered by the library.)
      if (current.handling) {
        end(key, answer);
        throw;
      }
      if (answer >= 0) {
        (void)!::send(answer, kUnreadableHead.data(), kUnreadableHead.size(), MSG_NOSIGNAL);
        ::shutdown(answer, SHUT_WR);
      }
    } catch (...) {
      end(key, answer);
      throw;
    }
    end(key, answer);
  }

 private:
  void end(RequestDeadlines::Key key, int answer) {
    if (answer >= 0) ::close(answer);
    current = {};
    deadlines_->release(key);
  }

  Poco::Net::HTTPServerConnection http_;
  std::shared_ptr<RequestDeadlines> deadlines_;
};

class BoundedConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
 public:
  BoundedConnectionFactory(Poco::Net::HTTPServerParams::Ptr params, Poco::Net::HTTPRequestHandlerFactory::Ptr factory,
                           std::shared_ptr<RequestDeadlines> deadlines)
      : params_(std::move(params)), factory_(std::move(factory)), deadlines_(std::move(deadlines)) {}
  Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override {
    return new BoundedConnection(socket, params_, factory_, deadlines_);
  }

 private:
  Poco::Net::HTTPServerParams::Ptr params_;
  Poco::Net::HTTPRequestHandlerFactory::Ptr factory_;
  std::shared_ptr<RequestDeadlines> deadlines_;
};

// Starts each connection's time as it is accepted; refuses one the queue
// has no room for.
class AcceptClock : public Poco::Net::TCPServerConnectionFilter {
 public:
  AcceptClock(std::shared_ptr<RequestDeadlines> deadlines, int maxQueued)
      : deadlines_(std::move(deadlines)), maxQueued_(maxQueued) {}
  bool accept(const Poco::Net::StreamSocket& socket) override { return deadlines_->accepted(socket, maxQueued_); }

 private:
  std::shared_ptr<RequestDeadlines> deadlines_;
  const int maxQueued_;
};

// The elements of every field of the name, in order (split at commas as
// the message-header library splits them, blanks trimmed); `present` tells
// whether the request has the field at all.
std::vector<std::string> fieldElements(const Poco::Net::HTTPRequest& request, const std::string& name,
                                       bool& present) {
  std::vector<std::string> elements;
  present = false;
  for (auto it = request.find(name); it != request.end() && Poco::icompare(it->first, name) == 0; ++it) {
    present = true;
    std::vector<std::string> some;
    Poco::Net::MessageHeader::splitElements(it->second, some, true);
    elements.insert(elements.end(), some.begin(), some.end());
  }
  return elements;
}

// "HTTP/1." and one digit: HTTP/1.0, HTTP/1.1 and the later minor versions
// that an HTTP/1.1 server serves as HTTP/1.1.
bool speaksVersion(const std::string& version) {
  return version.size() == 8 && version.starts_with("HTTP/1.") && Poco::Ascii::isDigit(version[7]);
}

bool hasBody(const Poco::Net::HTTPServerRequest& request) {
  return request.getChunkedTransferEncoding() || (request.hasContentLength() && request.getContentLength64() > 0);
}

// Around each handler: a request without a body has been delivered with its
// head; after the reply the next request of the connection gets a new bound.
class DeliveryHandler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit DeliveryHandler(Poco::Net::HTTPRequestHandler* inner) : inner_(inner) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
    if (const int status = requestFramingStatus(request)) {
      // A version this server does not speak is not echoed in the answer.
      if (!speaksVersion(request.getVersion())) response.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
      response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
      response.setKeepAlive(false);
      response.send().flush();
      return;
    }
    // The library's chunked stream ends quietly where a chunk size is no
    // number, before the rest of the body: kept alive, the connection would
    // read that rest as a request of its own.
    if (request.getChunkedTransferEncoding()) response.setKeepAlive(false);
    if (!hasBody(request)) (void)requestBodyRead();
    // A later minor version of HTTP/1 is answered in the one this server speaks.
    if (request.getVersion() != Poco::Net::HTTPMessage::HTTP_1_0) response.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
    inner_->handleRequest(request, response);
    if (current.deadlines) current.deadlines->arm(current.key);
    current.handling = false;
  }

 private:
  std::unique_ptr<Poco::Net::HTTPRequestHandler> inner_;
};

class DeliveryHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit DeliveryHandlerFactory(Poco::Net::HTTPRequestHandlerFactory::Ptr inner) : inner_(std::move(inner)) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override {
    current.handling = true;
    Poco::Net::HTTPRequestHandler* handler = inner_->createRequestHandler(request);
    return handler ? new DeliveryHandler(handler) : nullptr;
  }

 private:
  Poco::Net::HTTPRequestHandlerFactory::Ptr inner_;
};

}  // namespace

int requestFramingStatus(const Poco::Net::HTTPRequest& request) {
  const std::string& version = request.getVersion();
  if (!speaksVersion(version)) {
    const bool http = version.size() == 8 && version.starts_with("HTTP/") && Poco::Ascii::isDigit(version[5]) &&
                      version[6] == '.' && Poco::Ascii::isDigit(version[7]);
    return http ? 505 : 400;
  }
  bool coded = false, sized = false;
  const std::vector<std::string> codings = fieldElements(request, Poco::Net::HTTPMessage::TRANSFER_ENCODING, coded);
  const std::vector<std::string> lengths = fieldElements(request, Poco::Net::HTTPMessage::CONTENT_LENGTH, sized);
  if (coded) {
    if (sized || request.getVersion() == Poco::Net::HTTPMessage::HTTP_1_0) return 400;
    const auto isChunked = [](const std::string& coding) { return Poco::icompare(coding, "chunked") == 0; };
    if (codings.empty() || !isChunked(codings.back()) ||
        std::count_if(codings.begin(), codings.end(), isChunked) != 1)
      return 400;
    return codings.size() == 1 ? 0 : 501;
  }
  if (!sized) return 0;
  // Every element one and the same decimal number (leading zeros aside).
  if (lengths.empty()) return 400;
  std::string first;
  for (const std::string& length : lengths) {
    if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos) return 400;
    const std::string digits = length.substr(std::min(length.find_first_not_of('0'), length.size() - 1));
    // Past a signed 64-bit count no reader can take it.
    static constexpr std::string_view kMaxLength = "9223372036854775807";
    if (digits.size() > kMaxLength.size() || (digits.size() == kMaxLength.size() && digits > kMaxLength)) return 400;
    if (first.empty()) first = digits;
    else if (digits != first) return 400;
  }
  return 0;
}

bool requestBodyRead() {
  if (!current.deadlines) return true;
  return current.deadlines->disarm(current.key);
}

BoundedHttpServer::BoundedHttpServer(Poco::Net::HTTPRequestHandlerFactory::Ptr factory,
                                     const Poco::Net::ServerSocket& socket, Poco::Net::HTTPServerParams::Ptr params,
                                     std::chrono::milliseconds requestTimeout)
    : deadlines_(std::make_shared<RequestDeadlines>(requestTimeout)) {
  Poco::Net::HTTPRequestHandlerFactory::Ptr delivery(new DeliveryHandlerFactory(std::move(factory)));
  server_ = std::make_unique<Poco::Net::TCPServer>(new BoundedConnectionFactory(params, delivery, deadlines_), socket,
                                                   params);
  server_->setConnectionFilter(new AcceptClock(deadlines_, server_->params().getMaxQueued()));
}

BoundedHttpServer::~BoundedHttpServer() {
  server_->stop();
  server_.reset();
}

void BoundedHttpServer::start() { server_->start(); }
void BoundedHttpServer::stop() { server_->stop(); }

}  // namespace vorlan::server
