#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <functional>

#include "vorlan/common/json_text.h"
#include "vorlan/server/jobs/owner_callbacks.h"
#include "worker_test_support.h"

namespace vorlan::server::test {
namespace {

using vorlan::test::HttpRecorder;

TEST(OwnerCallbacks, BodyIsCompactWithThePrefixInsideResult) {
  HttpRecorder owner;
  RecordingWorker worker;
  seedOwner(worker, owner, "[dev1]");
  worker.notifyOwner("log", "transcoding file: " + htmlBold("a.mov"));
  worker.notifyOwner("finished", R"({"message": "DONE"})");
  ASSERT_TRUE(owner.waitFor(2));
  const auto requests = owner.requests();
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/log");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"UUID":"u","contractId":7,"result":"[dev1] > transcoding file: <b>a.mov</b>"})");
  EXPECT_EQ(requests[1].body, R"({"UUID":"u","contractId":7,"result":"[dev1] > {\"message\": \"DONE\"}"})");
}

// A worker whose run failed before a tool gave a result.
class FailingWorker : public RecordingWorker {
 public:
  void fail(const std::string& text) { recordFailure(text); }
};

// Log messages are HTML: outside text in them (names, error texts, the
// contract's prefix) is escaped where it enters; the other paths carry
// their text as it is.
TEST(OwnerCallbacks, OutsideTextInLogMessagesIsEscaped) {
  HttpRecorder owner;
  FailingWorker worker;
  seedOwner(worker, owner, "<i>'dev'</i>");
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { worker.notifyOwner("log", "file: " + htmlBold("a<b>&\".mov")); },
       "&lt;i&gt;&#39;dev&#39;&lt;/i&gt; > file: <b>a&lt;b&gt;&amp;&quot;.mov</b>"},
      {[&] { worker.notifyOwner("log", htmlColor("<script>", "red")); },
       "&lt;i&gt;&#39;dev&#39;&lt;/i&gt; > <font color=\"red\">&lt;script&gt;</font>"},
      {[&] { worker.fail("cannot open /in/<a href=x>.mov"); },
       "&lt;i&gt;&#39;dev&#39;&lt;/i&gt; > job failed: cannot open /in/&lt;a href=x&gt;.mov"},
      {[&] { worker.notifyOwner("finished", R"({"message": "DONE"})"); },
       "<i>'dev'</i> > {\"message\": \"DONE\"}"},
  };
  for (const auto& [send, result] : cases) {
    owner.clear();
    send();
    ASSERT_TRUE(owner.waitFor(1));
    EXPECT_EQ(json(owner.requests()[0].body).getValue<std::string>("result"), result);
  }
  EXPECT_EQ(htmlEscape("plain /in/a b.mov"), "plain /in/a b.mov");
}

TEST(OwnerCallbacks, WithoutUuidOnlyIdAndResult) {
  EXPECT_EQ(ownerMessageBody(12, "", "x"), R"({"contractId":12,"result":"x"})");
}

// Names as users have them reach the owner in a body every JSON reader
// takes: a byte that is no part of UTF-8 as the Latin-1 character of its
// value, everything else as it was.
TEST(OwnerCallbacks, BodiesAreUtf8WhateverBytesTheNamesHold) {
  const std::pair<std::string, std::string> cases[] = {
      {"/in/lat\xe9.mov", "/in/lat\xc3\xa9.mov"},
      {"/in/caf\xc3\xa9 cafe\xcc\x81.mov", "/in/caf\xc3\xa9 cafe\xcc\x81.mov"},
      {"/in/\xf0\x9f\x98\x80 \"q\" \\ $x `id`;&.mov", "/in/\xf0\x9f\x98\x80 \"q\" \\ $x `id`;&.mov"},
      {"/in/new\nline\ttab\r.mov", "/in/new\nline\ttab\r.mov"},
      {"/in/cut\xc3.mov", "/in/cut\xc3\x83.mov"},
  };
  for (const auto& [name, read] : cases) {
    const std::string body = ownerMessageBody(7, "u", "file: " + name);
    EXPECT_EQ(withUtf8Escapes(body), body) << name;  // nothing in it but UTF-8
    EXPECT_EQ(json(body).getValue<std::string>("result"), "file: " + read) << name;
  }
}

TEST(OwnerCallbacks, NoOwnerNoRequest) {
  HttpRecorder owner;
  RecordingWorker worker;
  worker.setParam("contractId", 7);
  worker.notifyOwner("log", "nobody hears this");
  EXPECT_FALSE(owner.waitFor(1, std::chrono::milliseconds(200)));
}

TEST(OwnerCallbacks, RefusedOwnerIsLoggedAndSwallowed) {
  // A port that was just free: nothing listens there.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t length = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  close(fd);

  LogCapture log;
  RecordingWorker worker;
  worker.setParam("ownerIp", std::string("127.0.0.1"));
  worker.setParam("ownerPort", std::to_string(ntohs(addr.sin_port)));
  EXPECT_NO_THROW(worker.notifyOwner("log", "x"));
  EXPECT_TRUE(log.contains("owner http shot failed 127.0.0.1:"));
}

TEST(OwnerCallbacks, SilentOwnerCostsOnlyTheReceiveTimeout) {
  // Accepts connections (the backlog) but never answers.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  listen(fd, 4);
  socklen_t length = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  const auto start = std::chrono::steady_clock::now();
  OwnerTimeouts timeouts{std::chrono::milliseconds(300), std::chrono::milliseconds(300)};
  postToOwner("127.0.0.1", std::to_string(ntohs(addr.sin_port)), "log", 1, "", "x", timeouts);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  close(fd);
}

}  // namespace
}  // namespace vorlan::server::test
