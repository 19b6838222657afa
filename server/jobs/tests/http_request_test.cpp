/*
 * Sends requests through the plain and the TLS request functions to peers on the local machine and
 * checks both what arrives and how failures are reported. HttpRecorder serves the tests that need
 * well-formed answers, while RawAnswerPeer sends exact bytes for answers that are cut short or
 * badly framed. The two functions differ in their failure contract: sendHttpRequest turns a
 * failure into status 500 with a reason and an empty body, whereas sendHttpsRequest throws a Poco
 * exception. An error status that the peer itself sent, such as 404, is passed through unchanged.
 */
#include "vorlan/server/jobs/http_request.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <thread>

#include <Poco/Exception.h>

#include "vorlan/testsupport/http_recorder.h"

namespace vorlan::server::test {
namespace {

// Gives the tests a valid POST that they then spoil in one respect. The body is 7 bytes long,
// which the Content-Length check below relies on.
HttpRequestData requestTo(const vorlan::test::HttpRecorder& peer, const std::string& path = "/files?x=1") {
  HttpRequestData request;
  request.host = peer.host();
  request.port = peer.port();
  request.path = path;
  request.method = "POST";
  request.body = R"({"a":1})";
  return request;
}

TEST(HttpRequest, PlainRequestCarriesTheBodyAndTheDefaultHeaders) {
  vorlan::test::HttpRecorder peer([](const vorlan::test::RecordedRequest&) {
    return vorlan::test::RecordedReply{404, "Nope", "application/json", "{\"b\":2}"};
  });
  HttpRequestData request = requestTo(peer);
  request.credentials = "dTpw";
  // The caller's content-type, though written in lower case, has to win over the application/json
  // that is sent when no such header is given.
  request.headers = {{"X-Extra", "1"}, {"content-type", "text/plain"}};
  const HttpResponseData response = sendHttpRequest(request);
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.reason, "Nope");
  EXPECT_EQ(response.body, "{\"b\":2}");
  ASSERT_EQ(peer.requests().size(), 1u);
  const auto got = peer.requests()[0];
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/files?x=1");
  EXPECT_EQ(got.version, "HTTP/1.1");
  EXPECT_EQ(got.body, R"({"a":1})");
  // The credentials arrive already encoded; the request function only puts the word Basic in front
  // of them.
  EXPECT_EQ(got.header("Authorization"), "Basic dTpw");
  EXPECT_EQ(got.header("Content-Type"), "text/plain");
  EXPECT_EQ(got.header("Content-Length"), "7");
  EXPECT_EQ(got.header("Connection"), "Keep-Alive");
  EXPECT_EQ(got.header("X-Extra"), "1");
}

TEST(HttpRequest, EmptyCredentialsSendNoAuthorization) {
  vorlan::test::HttpRecorder peer;
  EXPECT_EQ(sendHttpRequest(requestTo(peer)).status, 200);
  EXPECT_EQ(peer.requests().at(0).header("Authorization"), "");
  EXPECT_EQ(peer.requests().at(0).header("Content-Type"), "application/json");
}

TEST(HttpRequest, PlainFailuresBecomeStatus500) {
  vorlan::test::HttpRecorder peer;
  HttpRequestData refused = requestTo(peer);
  refused.port = 1;  // nothing listens there
  // A path without a leading slash is refused as well, and it is reported in the same way as a
  // failed connection.
  HttpRequestData badPath = requestTo(peer, "files");
  for (const HttpRequestData& request : {refused, badPath}) {
    const HttpResponseData response = sendHttpRequest(request);
    EXPECT_EQ(response.status, 500);
    EXPECT_FALSE(response.reason.empty());
    EXPECT_TRUE(response.body.empty());
  }
  EXPECT_NE(sendHttpRequest(refused).reason.find("refused"), std::string::npos);
}

// Header fields come from outside text (ids from the command line, tokens
// a service handed back): one that could end its line and add a field of
// its own refuses the request, which then sends nothing.
TEST(HttpRequest, HeaderFieldsThatCouldAddLinesAreRefused) {
  const struct {
    const char* what;
    // The NUL case passes the length 3 explicitly, because a std::string made from the bare
    // literal would end at the NUL and hold only "a".
    std::map<std::string, std::string> headers;
    std::string credentials;
  } cases[] = {
      {"CR LF in a value", {{"Auth-Token", "t\r\nX-Injected: yes"}}, ""},
      {"a lone LF in a value", {{"App-ID", "a\nX-Injected: yes"}}, ""},
      {"NUL in a value", {{"App-ID", std::string("a\0b", 3)}}, ""},
      {"CR LF in a name", {{"X-A\r\nX-Injected", "yes"}}, ""},
      {"a blank in a name", {{"X A", "1"}}, ""},
      {"a colon in a name", {{"X-Injected: yes\r\nX-A", "1"}}, ""},
      {"an empty name", {{"", "1"}}, ""},
      {"CR LF in the credentials", {}, "dTpw\r\nX-Injected: yes"},
  };
  // One recorder serves all the cases, so a request that slipped out in an earlier case would
  // still show up in the later checks for an empty list.
  vorlan::test::HttpRecorder peer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpRequestData request = requestTo(peer);
    request.headers = c.headers;
    request.credentials = c.credentials;
    const HttpResponseData response = sendHttpRequest(request);
    EXPECT_EQ(response.status, 500);
    EXPECT_NE(response.reason.find("Invalid argument"), std::string::npos) << response.reason;
    EXPECT_TRUE(peer.requests().empty());
    // The TLS function is tried only with the header cases, since it does not send the
    // credentials. It throws the exception whose text, "Invalid argument", the plain function puts
    // into the reason.
    if (c.credentials.empty()) {
      EXPECT_THROW(sendHttpsRequest(request), Poco::InvalidArgumentException);
    }
  }
  // Tabs and blanks belong in a value.
  HttpRequestData fine = requestTo(peer);
  fine.headers = {{"X-Extra", "a\tb c"}};
  EXPECT_EQ(sendHttpRequest(fine).status, 200);
  // Index 0 is this request, because the refused ones before it never reached the recorder.
  EXPECT_EQ(peer.requests().at(0).header("X-Extra"), "a\tb c");
}

TEST(HttpRequest, AnAnswerSlowerThanTheTimeOutFails) {
  vorlan::test::HttpRecorder peer([](const vorlan::test::RecordedRequest&) {
    // The reply comes after 1.5 seconds, so the test passes only while the request's time-out is
    // shorter than that.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return vorlan::test::RecordedReply{};
  });
  EXPECT_EQ(sendHttpRequest(requestTo(peer)).status, 500);
}

TEST(HttpRequest, AnAnswerPastItsBoundFailsRatherThanFillingMemory) {
  const std::string longest(vorlan::http::kMaxAnswerBytes, 'x');
  // Checks both sides of the limit: a body of exactly kMaxAnswerBytes is delivered whole, and one
  // byte more fails with an empty body rather than a truncated one.
  for (const size_t size : {longest.size(), longest.size() + 1}) {
    SCOPED_TRACE(size);
    vorlan::test::HttpRecorder peer([&](const vorlan::test::RecordedRequest&) {
      return vorlan::test::RecordedReply{200, "OK", "application/json", std::string(size, 'x')};
    });
    const HttpResponseData response = sendHttpRequest(requestTo(peer));
    if (size == longest.size()) {
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(response.body.size(), size);
    } else {
      EXPECT_EQ(response.status, 500);
      EXPECT_NE(response.reason.find("longer than"), std::string::npos) << response.reason;
      EXPECT_TRUE(response.body.empty());
    }
  }
}

// A peer on 127.0.0.1 that reads one request and answers it with the bytes
// given, then closes the connection (or, holding it open, goes quiet until
// the client closes it).
class RawAnswerPeer {
 public:
  // Does all the socket setup before it starts the thread, so port() is valid as soon as the
  // constructor returns and serve sees a finished object.
  explicit RawAnswerPeer(std::string answer, bool holdOpen = false)
      : answer_(std::move(answer)), holdOpen_(holdOpen) {
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 from the zero initialization, which lets the system pick a free one;
    // getsockname reads the chosen port back after the bind.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Once the socket listens, the kernel queues a connection, so a client may connect before the
    // thread has reached accept.
    listen(listenFd_, 1);
    socklen_t size = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawAnswerPeer() {
    // The shutdown wakes a thread still waiting in accept when no client ever came, which would
    // otherwise block the join. The descriptor is closed only after the join, so the thread cannot
    // use a number that has been given to another file.
    shutdown(listenFd_, SHUT_RDWR);
    thread_.join();
    close(listenFd_);
  }
  uint16_t port() const { return port_; }

 private:
  void serve() {
    const int fd = accept(listenFd_, nullptr, nullptr);
    if (fd < 0) return;
    // The request's head, then as many body bytes as it announces.
    std::string request;
    char piece[4096];
    size_t headEnd = std::string::npos, wanted = 0;
    // Until the end of the head is found, wanted is meaningless and reading goes on. After that
    // the loop runs until the body is complete too, or until the client closes or fails.
    while (headEnd == std::string::npos || request.size() < wanted) {
      const ssize_t n = recv(fd, piece, sizeof piece, 0);
      if (n <= 0) break;
      request.append(piece, static_cast<size_t>(n));
      if (headEnd != std::string::npos) continue;
      headEnd = request.find("\r\n\r\n");
      if (headEnd == std::string::npos) continue;
      const size_t length = request.find("Content-Length: ");
      // A missing header gives npos, which is not below headEnd, so the body counts as 0 bytes.
      // The 16 is the length of "Content-Length: ". With the head ending at offset 100 and a
      // 7-byte body, wanted is 100 + 4 + 7 = 111.
      wanted = headEnd + 4 + (length < headEnd ? std::stoul(request.substr(length + 16)) : 0);
    }
    // MSG_NOSIGNAL turns a send to a client that has already gone into an error return; without it
    // SIGPIPE could end the whole test program.
    send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    // With holdOpen the connection stays open and silent until the client gives up and closes it,
    // which makes recv return 0.
    while (holdOpen_ && recv(fd, piece, sizeof piece, 0) > 0) {
    }
    close(fd);
  }

  std::string answer_;
  bool holdOpen_ = false;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

TEST(HttpRequest, AnAnswerCutShortOfItsLengthFails) {
  const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The body {"id": 42} is 10 bytes, so a declared length of 11 is one byte short and has to fail,
  // while 10 succeeds. Without a length only the close marks the end, so the same bytes pass when
  // the peer closes and fail when it goes quiet. A chunked answer is whole only after its 0 chunk,
  // and a 204 has no body whatever length it declares.
  const struct {
    const char* what;
    std::string answer;
    int32_t status;
    std::string body;
    bool holdOpen = false;  // the peer goes quiet after the answer instead of closing
  } cases[] = {
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"id\": 42}", 500, ""},
      {"cut in its last byte", "HTTP/1.1 201 Created\r\nContent-Length: 11\r\n\r\n{\"id\": 42}", 500, ""},
      {"whole", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"id\": 42}", 200, "{\"id\": 42}"},
      {"no length, to the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"id\": 42}", 200, "{\"id\": 42}"},
      {"no content with a length", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", 204, ""},
      {"no length, going quiet", "HTTP/1.1 200 OK\r\n\r\n{\"id\": 42}", 500, "", true},
      {"chunks, whole", kChunked + "5\r\n{\"id\"\r\n5\r\n: 42}\r\n0\r\n\r\n", 200, "{\"id\": 42}"},
      {"chunks, cut before the last", kChunked + "5\r\n{\"id\"\r\n5\r\n: 42}\r\n", 500, ""},
      {"chunks, cut inside one", kChunked + "a\r\n{\"id\"", 500, ""},
      {"chunks, a size that is no number", kChunked + "5\r\n{\"id\"\r\nxyz\r\n\r\n", 500, ""},
      {"chunks, going quiet", kChunked + "5\r\n{\"id\"\r\n", 500, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a new peer, since one accepts a single connection and answers once.
    RawAnswerPeer peer(c.answer, c.holdOpen);
    HttpRequestData request;
    request.host = "127.0.0.1";
    request.port = peer.port();
    request.path = "/jobs";
    request.method = "POST";
    request.body = R"({"a":1})";
    const HttpResponseData response = sendHttpRequest(request);
    EXPECT_EQ(response.status, c.status) << response.reason;
    EXPECT_EQ(response.body, c.body);
    // The reason has to say that the answer ended early, also in the cases where the peer stayed
    // connected and went quiet.
    if (c.status == 500) EXPECT_NE(response.reason.find("ended after"), std::string::npos) << response.reason;
  }
}

// A peer that speaks no TLS, a closed port and a malformed path all have to surface as Poco
// exceptions, so callers of the TLS function must catch them instead of testing for status 500.
TEST(HttpRequest, SecureFailuresLeaveAsExceptions) {
  vorlan::test::HttpRecorder peer;  // speaks no TLS
  HttpRequestData plainPeer = requestTo(peer);
  HttpRequestData refused = requestTo(peer);
  refused.port = 1;
  HttpRequestData badPath = requestTo(peer, "files");
  for (const HttpRequestData& request : {plainPeer, refused, badPath})
    EXPECT_THROW(sendHttpsRequest(request), Poco::Exception) << request.port << request.path;
}

}  // namespace
}  // namespace vorlan::server::test
