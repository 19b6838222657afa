#include "vorlan/server/net/bounded_http_server.h"

#include <gtest/gtest.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <istream>
#include <mutex>
#include <string>
#include <thread>

#include "vorlan/testsupport/half_sent_requests.h"

namespace vorlan::server {
namespace {

using namespace std::chrono_literals;

// Requests for "/hold" stay in their handler until the test lets them go.
struct Holds {
  std::mutex mutex;
  std::condition_variable changed;
  int held = 0;
  bool released = false;
  // Until `count` requests are held at once; false when the limit passes first.
  bool waitHeld(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return held >= count; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  void hold() {
    std::unique_lock lock(mutex);
    ++held;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  }
};

// Answers with the number of body bytes it read, or 408 when the body came too late.
class SizeHandler : public Poco::Net::HTTPRequestHandler {
 public:
  SizeHandler(std::atomic<int>& late, Holds& holds) : late_(late), holds_(holds) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
    if (request.getURI() == "/hold") holds_.hold();
    if (request.getURI() == "/big") {  // more than the sockets' buffers hold
      const std::string block(1 << 20, 'x');
      std::ostream& out = response.send();
      for (int i = 0; i < 256 && out; ++i) out << block;
      return;
    }
    std::string body;
    char buffer[65536];
    std::istream& in = request.stream();
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) body.append(buffer, static_cast<size_t>(in.gcount()));
    if (!requestBodyRead()) {
      ++late_;
      return;
    }
    response.setContentLength(static_cast<std::streamsize>(std::to_string(body.size()).size()));
    response.send() << body.size();
  }

 private:
  std::atomic<int>& late_;
  Holds& holds_;
};

class SizeFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  SizeFactory(std::atomic<int>& late, Holds& holds) : late_(late), holds_(holds) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new SizeHandler(late_, holds_);
  }

 private:
  std::atomic<int>& late_;
  Holds& holds_;
};

struct Rig {
  explicit Rig(std::chrono::milliseconds bound, int maxThreads = 4, int maxQueued = 64)
      : socket(Poco::Net::SocketAddress("127.0.0.1", 0)) {
    Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
    params->setMaxThreads(maxThreads);
    params->setMaxQueued(maxQueued);
    server = std::make_unique<BoundedHttpServer>(new SizeFactory(late, holds), socket, params, bound);
    server->start();
  }
  ~Rig() {
    holds.release();
    server.reset();
  }
  uint16_t port() const { return socket.address().port(); }
  // Sends the raw request and reads the reply to its end.
  std::string exchange(const std::string& request) const {
    Poco::Net::StreamSocket client(Poco::Net::SocketAddress("127.0.0.1", port()));
    client.setReceiveTimeout(Poco::Timespan(30, 0));
    client.sendBytes(request.data(), static_cast<int>(request.size()));
    client.shutdownSend();
    std::string reply;
    char buffer[4096];
    int n;
    while ((n = client.receiveBytes(buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<size_t>(n));
    return reply;
  }
  // A connection with the whole request sent and nothing more to send.
  // A connection that sends nothing: the server may close it as it takes
  // it, before any byte could be written.
  Poco::Net::StreamSocket connected() const {
    return Poco::Net::StreamSocket(Poco::Net::SocketAddress("127.0.0.1", port()));
  }
  Poco::Net::StreamSocket sent(const std::string& request) const {
    Poco::Net::StreamSocket client(Poco::Net::SocketAddress("127.0.0.1", port()));
    client.sendBytes(request.data(), static_cast<int>(request.size()));
    client.shutdownSend();
    return client;
  }
  std::atomic<int> late{0};
  Holds holds;
  Poco::Net::ServerSocket socket;
  std::unique_ptr<BoundedHttpServer> server;
};

const std::string kPing = "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
const std::string kHold = "GET /hold HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

// Whether the peer closes the connection (after what it sends) within the limit.
bool closedWithin(Poco::Net::StreamSocket& client, std::chrono::seconds limit) {
  client.setReceiveTimeout(Poco::Timespan(static_cast<long>(limit.count()), 0));
  char buffer[4096];
  try {
    while (client.receiveBytes(buffer, sizeof buffer) > 0) {
    }
    return true;
  } catch (const Poco::TimeoutException&) {
    return false;
  } catch (const Poco::Net::NetException&) {  // reset
    return true;
  }
}

TEST(BoundedHttpServer, StalledClientsDoNotHoldEveryThread) {
  Rig rig(500ms);
  test::HalfSentRequests stalled(rig.port(), 40);  // ten times the threads
  ASSERT_EQ(stalled.opened(), 40);
  const auto started = std::chrono::steady_clock::now();
  const std::string reply = rig.exchange(kPing);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms + 2s);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
}

TEST(BoundedHttpServer, ABodyThatStallsIsNotActedOn) {
  Rig rig(300ms);
  Poco::Net::StreamSocket client(Poco::Net::SocketAddress("127.0.0.1", rig.port()));
  const std::string start = "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc";
  client.sendBytes(start.data(), static_cast<int>(start.size()));
  char byte;
  client.setReceiveTimeout(Poco::Timespan(10, 0));
  EXPECT_EQ(client.receiveBytes(&byte, 1), 0);  // the server closed the connection
  // The handler sees its read end short and does not act on the body.
  for (int i = 0; i < 500 && rig.late.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(rig.late.load(), 1);
}

TEST(BoundedHttpServer, ALargeBodyAndAKeptAliveConnectionAreServed) {
  Rig rig(10s);
  const std::string body(16u << 20, 'x');
  const std::string reply =
      rig.exchange("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_NE(reply.find("\r\n\r\n16777216"), std::string::npos) << reply.substr(0, 200);
  const std::string twice = rig.exchange("GET /a HTTP/1.1\r\nHost: x\r\n\r\n" + kPing);
  EXPECT_NE(twice.find("HTTP/1.1 200 OK"), twice.rfind("HTTP/1.1 200 OK")) << twice;
  EXPECT_EQ(rig.late.load(), 0);
}

// Framing that two readers could take two ways is refused before a handler
// reads a byte of the body; framing this server cannot read is not
// implemented. Each is answered and the connection closed.
TEST(BoundedHttpServer, AmbiguousOrUnknownFramingIsRefused) {
  Rig rig(10s);
  const struct {
    const char* fields;
    const char* body;
    const char* status;  // the reply's status line
  } cases[] = {
      {"Content-Length: 3\r\nTransfer-Encoding: chunked", "3\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"Content-Length: 3\r\nContent-Length: 1", "abc", "HTTP/1.1 400 Bad Request"},
      {"Content-Length: -3", "abc", "HTTP/1.1 400 Bad Request"},
      {"Content-Length: +3", "abc", "HTTP/1.1 400 Bad Request"},
      {"Transfer-Encoding: chunked, gzip", "3\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked", "3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"Transfer-Encoding: gzip, chunked", "3\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
      // Lengths that are no number, or no number a reader can hold.
      {"Content-Length: 3x", "abc", "HTTP/1.1 400 Bad Request"},
      {"Content-Length: 9223372036854775808", "abc", "HTTP/1.1 400 Bad Request"},
      {"Content-Length: 99999999999999999999999", "abc", "HTTP/1.1 400 Bad Request"},
      // Well framed: served.
      {"Content-Length: 3\r\nContent-Length: 003", "abc", "HTTP/1.1 200 OK"},
      {"Transfer-Encoding: Chunked", "3\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 200 OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    const std::string reply =
        rig.exchange(std::string("POST /x HTTP/1.1\r\nHost: x\r\n") + c.fields + "\r\n\r\n" + c.body);
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.status) << reply;
    if (reply.rfind("HTTP/1.1 200", 0) == 0) {
      EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "3");
    } else {
      EXPECT_NE(reply.find("Connection: Close\r\n"), std::string::npos) << reply;
    }
  }
  const std::string old = rig.exchange("POST /x HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  EXPECT_EQ(old.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << old;
  // The version is the client's text: one that is no HTTP/1 version is
  // refused, not echoed into the answer's status line.
  const struct {
    const char* line;
    const char* status;
  } versions[] = {
      {"GET /x X", "HTTP/1.1 400 Bad Request"},
      {"GET /x\rX HTTP/1.1", "HTTP/1.1 400 Bad Request"},
      {"GET /x HTTP/2.0", "HTTP/1.1 505 HTTP Version Not Supported"},
      {"GET /x HTTP/1.2", "HTTP/1.1 200 OK"},
  };
  for (const auto& v : versions) {
    SCOPED_TRACE(v.line);
    const std::string reply = rig.exchange(std::string(v.line) + "\r\nHost: x\r\n\r\n");
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), v.status) << reply;
  }
  EXPECT_EQ(rig.late.load(), 0);
}

// The library's chunked stream ends quietly at a chunk size that is no
// number, where the rest of the body still waits: a connection kept alive
// would read that rest as a request of its own. A chunked request ends
// its connection.
TEST(BoundedHttpServer, AChunkedRequestEndsItsConnection) {
  Rig rig(10s);
  const std::string reply = rig.exchange(
      "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"
      "GET /hidden HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(reply.find("HTTP/1.1 "), reply.rfind("HTTP/1.1 ")) << reply;
  EXPECT_NE(reply.find("Connection: Close\r\n"), std::string::npos) << reply;
}

// A connection past the queue's room is closed at once, not held open until
// its request's time runs out: a flood of connections cannot keep one file
// descriptor each for that long.
TEST(BoundedHttpServer, AConnectionPastTheQueueIsClosedAtOnce) {
  Rig rig(60s, 1, 1);
  Poco::Net::StreamSocket holding = rig.sent(kHold);
  ASSERT_TRUE(rig.holds.waitHeld(1, 10s));
  Poco::Net::StreamSocket queued = rig.sent(kPing);
  Poco::Net::StreamSocket refused = rig.connected();
  EXPECT_TRUE(closedWithin(refused, 10s));
  rig.holds.release();
  EXPECT_TRUE(closedWithin(holding, 10s));
  std::string reply(64, '\0');
  queued.setReceiveTimeout(Poco::Timespan(10, 0));
  reply.resize(static_cast<size_t>(queued.receiveBytes(reply.data(), static_cast<int>(reply.size()))));
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
}

// A head whose lines end in a bare LF, which the library reads, has arrived
// as one in CRLF has: waiting in the queue past its time, it is served once
// a thread is free instead of being cut as a stalled client's.
TEST(BoundedHttpServer, AWholeHeadInBareLineFeedsWaitsInTheQueue) {
  Rig rig(300ms, 1);
  Poco::Net::StreamSocket holding = rig.sent(kHold);
  ASSERT_TRUE(rig.holds.waitHeld(1, 10s));
  Poco::Net::StreamSocket queued = rig.sent("GET /ping HTTP/1.1\nHost: x\nConnection: close\n\n");
  // Accepted after it, a stalled head is cut once its time has passed: the
  // queued request's time, which began first, has passed by then too.
  Poco::Net::StreamSocket stalled = rig.connected();
  const std::string start = "GET /x HTTP/1.1\r\nHost";
  stalled.sendBytes(start.data(), static_cast<int>(start.size()));
  ASSERT_TRUE(closedWithin(stalled, 10s));
  rig.holds.release();
  std::string reply(64, '\0');
  queued.setReceiveTimeout(Poco::Timespan(10, 0));
  int n = 0;
  try {
    n = queued.receiveBytes(reply.data(), static_cast<int>(reply.size()));
  } catch (const Poco::Exception&) {  // reset, or nothing in time
  }
  reply.resize(static_cast<size_t>(std::max(n, 0)));
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
}

// A client that asks for a large answer and reads none of it gives the
// thread back once the request's time has passed without a byte taken.
TEST(BoundedHttpServer, AClientThatReadsNothingDoesNotHoldItsThread) {
  Rig rig(300ms, 1);
  Poco::Net::StreamSocket reading = rig.sent("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  reading.setReceiveBufferSize(4096);
  Poco::Net::StreamSocket next = rig.sent(kPing);
  std::string reply(64, '\0');
  next.setReceiveTimeout(Poco::Timespan(10, 0));
  int n = 0;
  try {
    n = next.receiveBytes(reply.data(), static_cast<int>(reply.size()));
  } catch (const Poco::TimeoutException&) {
  }
  reply.resize(static_cast<size_t>(std::max(n, 0)));
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
}

}  // namespace
}  // namespace vorlan::server
