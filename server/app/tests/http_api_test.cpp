// The HTTP API of the real server, byte for byte over raw sockets.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "server_process.h"
#include "vorlan/testsupport/half_sent_requests.h"

namespace vorlan::test {
namespace {

// Sends requests to a separately running server process and compares the status line, headers and
// body of each reply with literal text. Log text, standard error and the recorded calls of fake
// tools serve as further evidence. The fixture starts a fresh server for every test, so contracts
// and jobs of one test are unknown to the next; the slow-client test manages its own server
// because its configuration must be written before the start. Much of the code is tables of cases
// run in a loop, with a trace naming the row that failed. Effects that may come after the reply
// are polled with a time limit.
class HttpApiTest : public ::testing::Test {
 protected:
  // With its default arguments start() returns once the port answers, so the tests send their
  // first request without retrying.
  void SetUp() override { server.start(); }
  ServerProcess server;
};

// Every reply: standard reason phrase, no length, the connection closes.
void expectFraming(const RawReply& reply) {
  // The map is also the list of statuses the tests accept: a reply with another status fails here
  // until its reason phrase is added.
  static const std::map<int, std::string> kReasons = {
      {200, "OK"}, {400, "Bad Request"}, {404, "Not Found"}, {413, "Request Entity Too Large"},
      {500, "Internal Server Error"}};
  // This must stop the helper, since at() below would throw for an unknown status. ASSERT leaves
  // only this function; the calling test goes on.
  ASSERT_TRUE(kReasons.count(reply.status)) << reply.raw;
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 " + std::to_string(reply.status) + " " + kReasons.at(reply.status));
  // With neither a length nor chunks, the end of the connection is what marks the end of the body.
  EXPECT_FALSE(reply.hasHeader("Content-Length")) << reply.raw;
  EXPECT_FALSE(reply.hasHeader("Transfer-Encoding")) << reply.raw;
  // The lookup of the name ignores case, but the value is compared exactly, capital C included.
  EXPECT_EQ(reply.header("Connection"), "Close");
}

// The table pins down where matching is strict and where it is not. A query or a trailing slash
// turns /ping or /whereami into a 404, and so does a lower-case method. /have_accessX, by
// contrast, still reaches the /have_access handler and gets its 400.
TEST_F(HttpApiTest, RoutesByExactMethodAndUri) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;  // nullptr: not compared
  };
  const Case cases[] = {
      {"GET", "/ping", 200, nullptr},
      {"GET", "/ping?x=1", 404, ""},
      {"POST", "/ping", 404, ""},
      {"HEAD", "/ping", 404, ""},
      {"get", "/ping", 404, ""},
      {"GET", "/start", 404, ""},
      {"PUT", "/add_contract", 404, ""},
      {"DELETE", "/status/1", 404, ""},
      {"GET", "/whereami/", 404, ""},
      {"GET", "/file_info?filename=a", 404, ""},
      {"GET", "/nothing", 404, ""},
      {"GET", "/have_access", 400, R"({"message":"Missing path parameter","status":"ERROR"})"},
      {"GET", "/have_accessX", 400, R"({"message":"Missing path parameter","status":"ERROR"})"},
      {"POST", "/cancel/", 400, R"({"message":"Invalid request","status":"error"})"},
      {"POST", "/cancel/a/b", 400, R"({"message":"Invalid request","status":"error"})"},
      {"GET", "/status/", 400, R"({"message":"Invalid request","status":"error"})"},
      {"GET", "/status/1/2", 400, R"({"message":"Invalid request","status":"error"})"},
      {"GET", "/status/abc", 200, R"({"progress":"0","status":"not found"})"},
      {"GET", "/status/6ba7b810-9dad-11d1-80b4-00c04fd430c8", 200, R"({"status":"error"})"},
      {"POST", "/cancel/6ba7b810-9dad-11d1-80b4-00c04fd430c8", 404, R"({"message":"Job not found","status":"error"})"},
      {"POST", "/cancel", 200, R"({"status":"SUCCESS"})"},
      {"POST", "/add_contract", 400, R"({"message":"Invalid contract","status":"ERROR"})"},
      {"POST", "/start", 500, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const RawReply reply = server.request(c.method, c.target);
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    expectFraming(reply);
    // nullptr and "" mean different things: nullptr skips the comparison, while "" demands an
    // empty body.
    if (c.body) {
      EXPECT_EQ(reply.body, c.body);
    }
    // Picks the rows where no route matched. The 404 for cancelling an unknown job has a JSON
    // body, so its first character is not the terminator and the row is left out.
    if (c.status == 404 && c.body && !*c.body) {
      EXPECT_EQ(reply.header("Content-Type"), "text/html");
      EXPECT_FALSE(reply.hasHeader("Access-Control-Allow-Origin"));
    }
  }
  // The log is waited for, not read at once, because a line may be written after the reply has
  // gone out.
  EXPECT_TRUE(server.waitLog("URI>\tGET /ping?x=1\n"));
  EXPECT_TRUE(server.waitLog("URI>\tGET /nothing\n"));
  // The pattern names no method, so it covers the POST, HEAD and "get" rows too, while "/ping?x=1"
  // does not match it. The wait for /nothing comes first because that request was sent after all
  // the /ping ones.
  EXPECT_EQ(server.log().find(" /ping\n"), std::string::npos);  // "/ping" itself is never logged
}

TEST_F(HttpApiTest, EachConnectionCarriesOneRequest) {
  const std::string ping = "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n";
  // Both requests go out in one piece, so the second is already on its way when the first is
  // answered.
  const RawReply reply = server.send(ping + ping);
  EXPECT_EQ(reply.status, 200);
  size_t count = 0;
  // Counts status lines in the raw bytes, because a second reply would otherwise be hidden in the
  // body of the first. The ++pos steps past the match just found; without it find would return the
  // same place for ever.
  for (size_t pos = 0; (pos = reply.raw.find("HTTP/1.1 ", pos)) != std::string::npos; ++pos) ++count;
  EXPECT_EQ(count, 1u) << reply.raw;
}

TEST_F(HttpApiTest, CorsHeadersAndPreflight) {
  // The requested header list has an empty item on purpose: "content-type,,X-Token" must come back
  // as "content-type, X-Token", with the gap dropped and a space after the comma.
  const RawReply preflight =
      server.request("OPTIONS", "/anything", "",
                     {"Origin: http://example.test", "Access-Control-Request-Method: POST",
                      "Access-Control-Request-Headers: content-type,,X-Token"});
  EXPECT_EQ(preflight.status, 200);
  expectFraming(preflight);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS, HEAD");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"), "content-type, X-Token");
  EXPECT_EQ(preflight.header("Content-Type"), "application/json");
  EXPECT_EQ(preflight.body, "");

  // Without the Origin and Access-Control-Request fields, OPTIONS is still answered with 200 for
  // any path tried here, but carries no CORS headers.
  const RawReply bare = server.request("OPTIONS", "/anything");
  EXPECT_EQ(bare.status, 200);
  EXPECT_FALSE(bare.hasHeader("Access-Control-Allow-Origin"));
  EXPECT_FALSE(bare.hasHeader("Content-Type"));

  // An ordinary reply lists the same methods as the preflight in another order, and a fixed set of
  // headers instead of the requested ones. The strings are compared whole, so the order counts.
  const RawReply ping = server.request("GET", "/ping", "", {"Origin: http://example.test"});
  EXPECT_EQ(ping.header("Access-Control-Allow-Methods"), "GET, PUT, POST, DELETE, HEAD, OPTIONS");
  EXPECT_EQ(ping.header("Access-Control-Allow-Headers"), "X-Requested-With, origin, content-type, accept");

  const RawReply cancel = server.request("POST", "/cancel", "{}", {"Origin: http://example.test"});
  EXPECT_EQ(cancel.body, R"({"status":"SUCCESS"})");
  EXPECT_FALSE(cancel.hasHeader("Access-Control-Allow-Origin"));
}

TEST_F(HttpApiTest, ContractRouteReplies) {
  struct Case {
    const char* target;
    const char* body;
    int status;
    const char* reply;
  };
  // The id may be a number or a numeric string, but must fit a signed 32-bit integer: 3000000000
  // is above 2147483647 and is refused. The reply prints it unsigned, so -5 comes back as
  // 4294967296 - 5 = 4294967291.
  const Case cases[] = {
      {"/add_contract", R"({"contractId":"42","jobs":[]})", 200, R"({"data":{"contractId":42},"status":"SUCCESS"})"},
      {"/add_contract", R"({"contractId":-5,"jobs":[]})", 200,
       R"({"data":{"contractId":4294967291},"status":"SUCCESS"})"},
      {"/add_contract", R"({"contractId":"abc","jobs":[]})", 400, R"({"message":"Invalid contract","status":"ERROR"})"},
      {"/add_contract", R"({"contractId":null,"jobs":[]})", 400, R"({"message":"Invalid contract","status":"ERROR"})"},
      {"/add_contract", R"({"contractId":3000000000,"jobs":[]})", 400,
       R"({"message":"Invalid contract","status":"ERROR"})"},
      {"/add_contract", R"([])", 400, R"({"message":"Invalid contract","status":"ERROR"})"},
      {"/add_contract", R"({"contractId":8})", 400, R"({"message":"Invalid contract","status":"ERROR"})"},
      {"/add_contract", R"({"contractId":9,"jobs":[{"id":1,"type":"no_such_type"}]})", 400,
       R"({"message":"Invalid contract","status":"ERROR"})"},
      {"/share_contract", "not json", 200, R"({"status":"SUCCESS"})"},
      {"/start", R"({"contractId":999})", 200, R"({"status":"SUCCESS"})"},
      {"/cancel", "not json", 200, R"({"status":"SUCCESS"})"},
  };
  // The rows share one server, and the status checks after the loop rely on contracts 42 and -5
  // having been added here.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.body);
    const RawReply reply = server.request("POST", c.target, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
    expectFraming(reply);
  }
  // A known contract reports progress as the number 0; the "not found" reply has the string "0".
  // The difference is part of the expected bytes.
  EXPECT_EQ(server.request("GET", "/status/42").body, R"({"progress":0,"status":"idle"})");
  // Here a query is ignored, unlike on /ping, where it makes the route unknown.
  EXPECT_EQ(server.request("GET", "/status/42?verbose=1").body, R"({"progress":0,"status":"idle"})");
  // Only a whole number names a contract: the rest is a job's UUID, or none.
  EXPECT_EQ(server.request("GET", "/status/42abc").body, R"({"progress":"0","status":"not found"})");
  // The contract is looked up by its signed id, although the reply to /add_contract showed it as
  // 4294967291.
  EXPECT_EQ(server.request("GET", "/status/-5").body, R"({"progress":0,"status":"idle"})");

  // /start needs a body that parses, whereas /share_contract and /cancel answered SUCCESS to the
  // same text. Only the shape of the message is checked, not its wording.
  const RawReply notJson = server.request("POST", "/start", "not json");
  EXPECT_EQ(notJson.status, 500);
  EXPECT_TRUE(std::regex_match(notJson.body, std::regex(R"(\{"message":".+","status":"ERROR"\})"))) << notJson.body;

  // The chunk framing is complete (5 bytes, then the last chunk), but the JSON inside stops after
  // the colon. That gives the 400 of an invalid contract, not the 500 of a body cut short.
  const RawReply chunked = server.send(
      "POST /add_contract HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"a\":\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.status, 400);
  EXPECT_EQ(chunked.body, R"({"message":"Invalid contract","status":"ERROR"})");
  // The console lines go out on a thread of their own: the line may follow the reply.
  for (int i = 0; i < 500 && server.stderrText().find("empty contract") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The loop above gives up after 500 rounds of 20 ms, about ten seconds, and ends alike on
  // success and on timeout, so the text has to be searched for once more.
  EXPECT_NE(server.stderrText().find("empty contract"), std::string::npos);
  // The reply names no reason; the log does.
  EXPECT_EQ(server.request("POST", "/add_contract", R"({"firstJobId":1,"jobs":[{"id":1,"next":[1]}]})").status, 400);
  EXPECT_TRUE(server.waitLog("contract refused: the jobs form a cycle: job 1 is reached again from job 1")) << server.log();
}

TEST_F(HttpApiTest, DrawsAnIdAndMasksCredentialsInTheLog) {
  const RawReply reply =
      server.request("POST", "/add_contract", R"({"jobs":[],"owner":{"ip":"127.0.0.1","apiToken":"t0k3n"},"password":"hunter2"})");
  std::smatch m;
  // The match results point into reply.body, so the reply must stay alive and unchanged as long as
  // m is used. ASSERT is needed because m[1] is read below.
  ASSERT_TRUE(std::regex_match(reply.body, m, std::regex(R"re(\{"data":\{"contractId":(\d+)\},"status":"SUCCESS"\})re")))
      << reply.body;
  // Read as a 64-bit number so that an id above the limit fails the next check instead of throwing
  // when it exceeds 32 bits.
  const long long id = std::stoll(m[1]);
  EXPECT_LE(id, 2147483646);
  EXPECT_TRUE(server.waitLog("generate id" + m[1].str() + "\n"));
  EXPECT_TRUE(server.waitLog("contract added " + m[1].str() + "\n"));
  // The log is copied only after both lines about this contract have appeared; searching an empty
  // log for the secrets would prove nothing.
  const std::string log = server.log();
  EXPECT_EQ(log.find("hunter2"), std::string::npos);
  EXPECT_EQ(log.find("t0k3n"), std::string::npos);
  // Shows that the body was in fact logged, with the value replaced: eight asterisks stand for a
  // password of seven characters.
  EXPECT_NE(log.find(R"("password":"********")"), std::string::npos);
  EXPECT_EQ(server.request("GET", "/status/" + m[1].str()).body, R"({"progress":0,"status":"idle"})");
}

TEST_F(HttpApiTest, RequestBodiesAreBounded) {
  // Each entry holds the method and the path, since the request line is put together by hand
  // below.
  for (const char* target : {"POST /add_contract", "POST /trim", "GET /file_info"}) {
    SCOPED_TRACE(target);
    // Only the header is sent, announcing 100000000000 bytes that never follow. The refusal
    // therefore has to come from the announced length, before any body is read.
    const RawReply reply =
        server.send(std::string(target) + " HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000000\r\n\r\n");
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.body, R"({"message":"Request body too large","status":"ERROR"})");
  }
  EXPECT_EQ(server.request("GET", "/ping").status, 200);  // still serving
}

// Parsed, every object or array of a body takes close to a kilobyte (16 MiB
// of "{}," took 4.8 GB and 20 s): a body holds at most 100000 of them.
TEST_F(HttpApiTest, RequestBodiesOfTooManyObjectsAndArraysAreRefused) {
  constexpr size_t kMaxRequestContainers = 100000;
  // The frame itself counts as three containers: the outer object, "jobs" and "x". So max - 2
  // lists make 100001 and are refused, while max - 3 make exactly 100000 and are accepted.
  const auto body = [](size_t lists, const char* list) {
    std::string text = R"({"jobs":[],"x":[)";
    for (size_t i = 0; i < lists; ++i) text += (i ? "," : "") + std::string(list);
    return text + "]}";
  };
  for (const char* target : {"/add_contract", "/trim"}) {
    SCOPED_TRACE(target);
    const RawReply reply = server.request("POST", target, body(kMaxRequestContainers - 2, "{}"));
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.body, R"({"message":"Request body too large","status":"ERROR"})");
  }
  EXPECT_EQ(server.request("GET", "/file_info", body(kMaxRequestContainers, "[]")).status, 413);
  // At the bound, and with brackets inside text, the contract is taken.
  EXPECT_EQ(server.request("POST", "/add_contract", body(kMaxRequestContainers - 3, "[]")).status, 200);
  // The text holds 100000 opening brackets but is a single string value, so the body still counts
  // as three containers.
  const std::string brackets = "\"" + std::string(kMaxRequestContainers, '[') + "\"";
  EXPECT_EQ(server.request("POST", "/add_contract", body(1, brackets.c_str())).status, 200);
}

// Parsed, every value of a body takes some 50 bytes (16 MiB of "1," took
// 400 MB on each request thread): a body holds at most 2000000 commas
// outside its strings.
TEST_F(HttpApiTest, RequestBodiesOfTooManyValuesAreRefused) {
  constexpr size_t kMaxRequestValues = 2000000;
  // "jobs" and "x" are parted by one comma, the values of "x" by the others.
  const auto body = [](size_t commas, const char* value) {
    // The loop adds one comma fewer than asked for, because the one before "x" already counts. For
    // example, 3 commas with value "1" give "x":[1,1,1], two commas inside the list and one before
    // it.
    std::string text = R"({"jobs":[],"x":[)";
    // Two bytes per value suit the one-character values; a longer value merely makes the string
    // grow.
    text.reserve(text.size() + commas * 2 + 2);
    for (size_t i = 1; i < commas; ++i) (text += value) += ',';
    return text + value + "]}";
  };
  for (const char* target : {"/add_contract", "/trim"}) {
    SCOPED_TRACE(target);
    // About 4 MB, well below the 16 MiB a body may have, so it is the number of commas that causes
    // the refusal and not the size.
    const RawReply reply = server.request("POST", target, body(kMaxRequestValues + 1, "1"));
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.body, R"({"message":"Request body too large","status":"ERROR"})");
  }
  EXPECT_EQ(server.request("GET", "/file_info", body(kMaxRequestValues + 1, "0")).status, 413);
  // At the bound, and with commas inside text, the contract is taken.
  EXPECT_EQ(server.request("POST", "/add_contract", body(kMaxRequestValues, "1")).status, 200);
  // Twice the bound in commas, all inside one string; the only comma that counts is the one
  // between "jobs" and "x".
  const std::string commas = "\"" + std::string(2 * kMaxRequestValues, ',') + "\"";
  EXPECT_EQ(server.request("POST", "/add_contract", body(1, commas.c_str())).status, 200);
}

// A client that shuts its side (or goes away) before its body is whole has
// sent no request: nothing is queued, the reply says why.
TEST_F(HttpApiTest, BodiesCutShortAreNotActedOn) {
  // A complete and valid trim request: the last row of the table gets it queued, so the other rows
  // can fail only through their framing.
  const std::string trim = R"({"source":"/s/a.mov","inPoint":1,"outPoint":2,"target":"/t/a.mxf"})";
  // Chunk sizes are written in hexadecimal without a prefix.
  const auto hex = [](size_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%zx", n);
    return std::string(text);
  };
  const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
  const struct {
    const char* what;
    std::string framedBody;  // the framing fields, the empty line and the body
    const char* message;     // the reply's message; nullptr: queued
  } cases[] = {
      {"short of its length", "Content-Length: " + std::to_string(trim.size() + 50) + "\r\n\r\n" + trim,
       "Malformed message: the request body did not arrive whole"},
      {"no last chunk", chunked + hex(trim.size()) + "\r\n" + trim + "\r\n",
       "Malformed message: chunked body: the bytes ended before the last chunk"},
      {"inside a chunk", chunked + hex(trim.size() + 9) + "\r\n" + trim,
       "Malformed message: chunked body: the bytes ended inside a chunk"},
      {"a size that is no number", chunked + hex(trim.size()) + "\r\n" + trim + "\r\nzz\r\n\r\n",
       "Malformed message: chunked body: a chunk size is no hexadecimal number"},
      {"no trailer end", chunked + hex(trim.size()) + "\r\n" + trim + "\r\n0\r\n",
       "Malformed message: chunked body: the bytes ended before the end of the trailer"},
      {"whole, with a trailer", chunked + "5;x=1\r\n" + trim.substr(0, 5) + "\r\n" + hex(trim.size() - 5) + "\r\n" +
                                    trim.substr(5) + "\r\n0\r\nX-Sum: 1\r\n\r\n",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Closing the sending side is what makes these bodies cut short; with the side left open the
    // server could not tell them from a slow client.
    const RawReply reply = server.send("POST /trim HTTP/1.1\r\nHost: x\r\n" + c.framedBody, true);
    if (c.message) {
      EXPECT_EQ(reply.status, 500) << reply.raw;
      EXPECT_EQ(reply.body, std::string(R"({"message":")") + c.message + R"(","status":"ERROR"})");
    } else {
      // The whole body arrives in two chunks, the first with an extension (";x=1"), and ends with
      // a trailer field. None of this may disturb the joined JSON.
      EXPECT_EQ(reply.status, 200) << reply.raw;
      EXPECT_TRUE(std::regex_match(reply.body, std::regex(R"re(\{"jobId":"[0-9a-f-]{36}","message":"OK"\})re")))
          << reply.body;
    }
  }
}

// A request with neither a length nor chunks has no body: it is answered
// at once, with the client's side still open, not after the request's time
// ran out waiting for the client to close.
TEST_F(HttpApiTest, ARequestWithoutABodyIsAnsweredWithoutWaitingForTheClose) {
  const RawReply reply = server.send("POST /trim HTTP/1.1\r\nHost: x\r\n\r\n", false);
  // Status 0 is the default of RawReply and means that no reply was read. Which status comes is
  // left open; the point is that an answer comes without the timeout.
  EXPECT_NE(reply.status, 0) << reply.raw;
  EXPECT_EQ(reply.body.find("did not arrive in time"), std::string::npos) << reply.body;
}

// Text from outside (an id in the URI) that is no UTF-8 keeps the reply JSON.
TEST_F(HttpApiTest, RepliesStayUtf8) {
  // The id decodes to the byte FF, a quote, a newline and the two bytes C3 A9, which are valid
  // UTF-8.
  const RawReply reply = server.request("POST", "/cancel/%FF%22%0A%C3%A9");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "{\"message\":\"Syntax error: \\u00ff\\\"\\n\xC3\xA9\",\"status\":\"ERROR\"}");
}

// Clients that never finish their requests are cut off after "requestTimeout".
TEST(SlowClients, CannotStopTheServer) {
  // The fixture is not used here because it would start the server before the shorter timeout is
  // written.
  ServerProcess server;
  server.writeConfig("{\"port\": " + std::to_string(server.port()) +
                     ", \"bindAddress\": \"127.0.0.1\", \"requestTimeout\": 1000}");
  server.start();
  HalfSentRequests stalled(server.port(), 40);
  // Without all 40 connections open the timing below would say nothing about stalled clients.
  ASSERT_EQ(stalled.opened(), 40);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(server.request("GET", "/ping").status, 200);
  // One timeout of 1000 ms plus two seconds of slack. The ping may have to wait for stalled
  // requests to be cut off, but not for 40 of them one after another.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000 + 2000));
  // A body of the largest size allowed still arrives in time over loopback.
  const RawReply large = server.request("GET", "/ping", std::string(16u << 20, ' '));
  EXPECT_EQ(large.status, 200) << large.raw;
  EXPECT_TRUE(server.waitLog("Request timeout: 1000"));
}

TEST_F(HttpApiTest, SingleJobRequestValidation) {
  struct Case {
    const char* body;
    int status;
    const char* message;  // the reply's "message"; nullptr for a 500
  };
  // A missing field, a null and a value of the wrong type all get the same 400 message. JSON that
  // is not an object gets a 500 instead.
  const Case trims[] = {
      {R"({"inPoint":1,"outPoint":2,"target":"/t/a.mxf"})", 400, "source is required"},
      {R"({"source":null,"inPoint":1,"outPoint":2,"target":"/t/a.mxf"})", 400, "source is required"},
      {R"({"source":5,"inPoint":1,"outPoint":2,"target":"/t/a.mxf"})", 400, "source is required"},
      {R"({"source":"/s/a.mov","inPoint":1,"target":"/t/a.mxf"})", 400,
       "inPoint and outPoint or startTimecode and endTimecode are required"},
      {R"({"source":"/s/a.mov","inPoint":"1","outPoint":2,"target":"/t/a.mxf"})", 400,
       "inPoint and outPoint or startTimecode and endTimecode are required"},
      {R"({"source":"/s/a.mov","inPoint":1,"outPoint":2})", 400, "target is required"},
      {R"({"source":"/s/a.mov","inPoint":true,"outPoint":2,"target":"/t/a.mxf"})", 400,
       "inPoint and outPoint or startTimecode and endTimecode are required"},  // a boolean is no number
      {R"([1,2])", 500, nullptr},
      {R"(null)", 500, nullptr},
  };
  for (const Case& c : trims) {
    SCOPED_TRACE(c.body);
    const RawReply reply = server.request("POST", "/trim", c.body);
    EXPECT_EQ(reply.status, c.status);
    // The two failures differ in shape: a refused job has an empty "jobId" and no "status", while
    // a 500 has "status" and no "jobId".
    if (c.message) EXPECT_EQ(reply.body, std::string(R"({"jobId":"","message":")") + c.message + "\"}");
    else EXPECT_TRUE(std::regex_match(reply.body, std::regex(R"(\{"message":".+","status":"ERROR"\})"))) << reply.body;
  }
  EXPECT_EQ(server.request("GET", "/file_info", "{}").body, R"({"jobId":"","message":"filename is required"})");
  // An empty body is not the same as "{}": the object above is merely short of a filename, whereas
  // here there is no JSON to read.
  EXPECT_EQ(server.request("GET", "/file_info").status, 500);
  const RawReply notUuid = server.request("POST", "/cancel/not-a-uuid");
  // An id that is no UUID ends in a 500, unlike a well-formed but unknown UUID, which gets a 404.
  EXPECT_EQ(notUuid.status, 500);
  EXPECT_EQ(notUuid.body, R"({"message":"Syntax error: not-a-uuid","status":"ERROR"})");
}

TEST_F(HttpApiTest, SingleJobsRunTheirToolsThroughTheQueue) {
  // The server is already running, but no request that needs these scripts has been sent yet.
  server.tools().install("vorlan_trim", "exit 0\n");
  server.tools().install("vorlan_fileinfo", "err {\"duration\":2}\nexit 0\n");
  // The range mixes a frame number with a timecode; each end may be given in either form.
  const RawReply trim = server.request(
      "POST", "/trim", R"({"source":"/s/a.mov","inPoint":1,"endTimecode":"00:00:01:00","target":"/t/a.mxf"})");
  std::smatch m;
  // The third group must begin with 1, the mark of a version 1 UUID. The raw string needs its own
  // delimiter because the pattern contains )" and would otherwise end there.
  ASSERT_TRUE(std::regex_match(trim.body, m,
                               std::regex(R"re(\{"jobId":"([0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12})","message":"OK"\})re")))
      << trim.body;
  const RawReply info = server.request("GET", "/file_info", R"({"filename":"/s/a.mov"})");
  EXPECT_EQ(info.status, 200);
  // Unlike /trim, this route waits for its tool and returns the tool's output in "jobId", as JSON
  // text escaped inside a string.
  EXPECT_EQ(info.body, R"({"jobId":"{\"duration\":2}","message":"OK"})");
  std::string status;
  // /trim answers as soon as the job is queued, so its end is polled: up to 250 rounds with 20 ms
  // between them, at least five seconds before giving up.
  for (int i = 0; i < 250 && status != R"({"status":"done"})"; ++i) {
    status = server.request("GET", "/status/" + m[1].str()).body;
    if (status != R"({"status":"done"})") std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status, R"({"status":"done"})");
  // Exactly one call each: polling the status must not run a tool again.
  ASSERT_EQ(server.tools().calls("vorlan_trim").size(), 1u);
  ASSERT_EQ(server.tools().calls("vorlan_fileinfo").size(), 1u);
}

TEST_F(HttpApiTest, SingleJobsWhoseToolIsMissingEndAsErrors) {
  // Without the tools each job ends as an error, and the file-info request
  // answers instead of waiting for ever.
  const RawReply trim = server.request(
      "POST", "/trim", R"({"source":"/s/a.mov","inPoint":1,"endTimecode":"00:00:01:00","target":"/t/a.mxf"})");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(trim.body, m, std::regex(R"re(\{"jobId":"([0-9a-f-]{36})","message":"OK"\})re")))
      << trim.body;
  const RawReply info = server.request("GET", "/file_info", R"({"filename":"/s/a.mov"})");
  EXPECT_EQ(info.status, 200);
  // Any text is accepted as "jobId", since what matters is that the request returns at all.
  EXPECT_TRUE(std::regex_match(info.body, std::regex(R"(\{"jobId":".*","message":"OK"\})"))) << info.body;
  std::string status;
  for (int i = 0; i < 250 && status != R"({"status":"error"})"; ++i) {
    status = server.request("GET", "/status/" + m[1].str()).body;
    if (status != R"({"status":"error"})") std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status, R"({"status":"error"})");
  // Once a job has ended it can no longer be cancelled, although its status is still reported.
  EXPECT_EQ(server.request("POST", "/cancel/" + m[1].str()).status, 404);
}

TEST_F(HttpApiTest, UtilityRoutes) {
  const RawReply ping = server.request("GET", "/ping", "ignored body");
  // The time changes with each run, so only its digits and separators are checked. The body sent
  // along must make no difference.
  EXPECT_TRUE(std::regex_match(ping.body, std::regex(R"(\{"time":"\d\d/\d\d/\d{4} \d\d:\d\d:\d\d"\})"))) << ping.body;
  // The server reports its folder with symbolic links resolved, so the expected path is resolved
  // too; the temporary folder may lie behind a link.
  EXPECT_EQ(server.request("GET", "/whereami").body,
            "{\"working_directory\":\"" + std::filesystem::canonical(server.workDir()).string() + "\"}");
  const std::string here = server.workDir().string();
  struct Case {
    std::string query;
    const char* reply;
  };
  // With several paths the answer is true only if every one is found, as the row with one missing
  // file shows. The parameter name is matched without regard to case, and an empty path counts as
  // not found.
  const Case cases[] = {
      {"?path=" + here + "&path=" + here + "/plugins", R"({"fileFound":true})"},
      {"?PATH=" + here, R"({"fileFound":true})"},
      {"?path=" + here + "&path=" + here + "/no/such/file", R"({"fileFound":false})"},
      {"?path=", R"({"fileFound":false})"},
      {"?path=/usr%00/x", R"({"fileFound":false})"},  // the system would read "/usr"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const RawReply reply = server.request("GET", "/have_access" + c.query);
    // A path that is not found is still a successful query: the answer is in the body, not in the
    // status.
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    EXPECT_EQ(reply.body, c.reply);
  }
}

}  // namespace
}  // namespace vorlan::test
