#include <sys/stat.h>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "node_process.h"
#include "server_process.h"
#include "vorlan/testsupport/half_sent_requests.h"
#include "vorlan/testsupport/http_recorder.h"

namespace vorlan::test {
namespace {

// A node whose local workflow server is a recorder.
struct NodeBeforeRecorder {
  // The recorder is declared before the node, so its port can go into the configuration, and it is
  // destroyed after the node.
  explicit NodeBeforeRecorder(bool multinode = false, bool httpLogger = false)
      : server([](const RecordedRequest& r) {
          // Targets under /status/ get 404 and others 201, and the body repeats method and target.
          // A forwarded answer can thus be told from one the node made itself, such as its own
          // 200.
          return RecordedReply{r.target.rfind("/status/", 0) == 0 ? 404 : 201, "X", "text/plain",
                               "answer to " + r.method + " " + r.target};
        }) {
    node.writeConfig("address = \"127.0.0.1\"\nvnodeAddress = \"127.0.0.1\"\nvnodePort = " +
                     std::to_string(server.port()) + "\nhttpLogger = " + (httpLogger ? "true" : "false") +
                     "\nmultinode = " + (multinode ? "true" : "false") + "\n");
    node.start();
  }
  HttpRecorder server;
  NodeProcess node;
};

// Sends the request, closes the sending side and returns everything the node
// answered.
std::string sendThenClose(uint16_t port, const std::string& raw) {
  Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", port));
  socket.setReceiveTimeout(Poco::Timespan(30, 0));
  socket.sendBytes(raw.data(), static_cast<int>(raw.size()));
  // Closes only the sending half: the node sees the end of the input while the reply can still be
  // read. The loop then runs until the node closes; 30 seconds of silence throws instead of
  // hanging the test.
  socket.shutdownSend();
  std::string reply;
  char buffer[4096];
  for (int n; (n = socket.receiveBytes(buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  return reply;
}

// A client that closes its side before the body it announced (by its
// length, or chunks without the last one) has sent only part of a request:
// the node neither forwards it nor adds it as a contract.
TEST(NodeFrontEnd, ABodyCutShortIsRefusedNotActedOn) {
  // The contract is 16 bytes long, which is the chunk size 10 in hexadecimal. Two of the cut cases
  // announce more than they send: 100 bytes against 25, and a chunk of 20 hexadecimal, 32 bytes,
  // against 16.
  const std::string contract = "{\"contractId\":5}";
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  const std::string oneChunk = "10\r\n" + contract + "\r\n";
  // Each cut body begins with a complete contract, so a reader that stopped at the first JSON
  // value would accept it; only the framing shows that something is absent.
  const struct {
    const char* what;
    std::string framing;  // the head's framing field
    std::string body;
    int forwarded;  // the status outside multinode mode
    int multinode;
  } cases[] = {
      {"whole", "Content-Length: " + std::to_string(contract.size()) + "\r\n", contract, 201, 200},
      {"cut short", "Content-Length: 100\r\n", contract + "{\"jobs\":[", 400, 400},
      {"whole chunks", chunked, oneChunk + "0\r\n\r\n", 201, 200},
      {"chunks without the last", chunked, oneChunk, 400, 400},
      {"a chunk cut short", chunked, "20\r\n" + contract, 400, 400},
  };
  for (const auto& c : cases) {
    for (const bool multinode : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (multinode ? " multinode" : ""));
      NodeBeforeRecorder n(multinode);
      const std::string reply =
          sendThenClose(n.node.port(), "POST /add_contract HTTP/1.1\r\nHost: x\r\n" + c.framing + "\r\n" + c.body);
      const int status = multinode ? c.multinode : c.forwarded;
      EXPECT_EQ(reply.rfind("HTTP/1.1 " + std::to_string(status) + " ", 0), 0u) << reply;
      const auto seen = n.server.requests();
      // Only a whole body outside multinode mode reaches the server. In multinode mode the node
      // keeps the contract to itself and answers 200.
      EXPECT_EQ(seen.size(), !multinode && status != 400 ? 1u : 0u);
      if (!seen.empty()) {
        EXPECT_EQ(seen[0].body, contract);
      }
    }
  }
}

TEST(NodeFrontEnd, HeartbeatAnswersBeforeTheRoutesAndTheLogger) {
  NodeBeforeRecorder n(false, true);
  for (const char* method : {"GET", "HEAD"}) {
    const NodeReply r = n.node.request(method, method[0] == 'G' ? "/PING" : "/ping");
    EXPECT_EQ(r.status, 200) << method;
    EXPECT_EQ(r.header("Content-Type"), "text/plain");
    EXPECT_EQ(r.body, method[0] == 'G' ? "." : "");
  }
  EXPECT_EQ(n.node.request("POST", "/ping").status, 404);
  EXPECT_EQ(n.node.request("GET", "/nothing").status, 404);
  EXPECT_EQ(n.node.request("GET", "/progress").status, 405);
  EXPECT_TRUE(n.node.waitStdout("GET /progress"));
  EXPECT_EQ(n.node.stdoutText().find("PING"), std::string::npos);
  EXPECT_NE(n.node.stdoutText().find("POST /ping"), std::string::npos);
}

TEST(NodeFrontEnd, ForwardsServerRoutesUnchanged) {
  for (const bool multinode : {false, true}) {
    NodeBeforeRecorder n(multinode);
    const NodeReply r = n.node.request("GET", "/status/17?x=1", "{\"a\":1}", {{"X-Private", "1"}});
    // The 404 and its body are the recorder's, passed back unchanged. Query and body arrive as
    // sent, but the X-Private header is not handed on.
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "answer to GET /status/17?x=1");
    ASSERT_TRUE(n.server.waitFor(1));
    const RecordedRequest seen = n.server.requests()[0];
    EXPECT_EQ(seen.target, "/status/17?x=1");
    EXPECT_EQ(seen.body, "{\"a\":1}");
    EXPECT_EQ(seen.header("X-Private"), "");
    const size_t forwardedBefore = n.server.requests().size();
    const NodeReply added = n.node.request("POST", "/add_contract", "{\"jobs\": [{\"id\": 3}]}");
    // In multinode mode the node handles this route itself and refuses this body, so the
    // recorder's count stays as it was; otherwise the request is forwarded and adds one.
    EXPECT_EQ(added.status, multinode ? 400 : 201);
    EXPECT_EQ(n.server.requests().size(), forwardedBefore + (multinode ? 0 : 1));
  }
}

TEST(NodeFrontEnd, ForwardedRequestsGoToTheLocalServerWhateverTheTargetsForm) {
  // "@127.0.0.2:/status/9" routes as /status/9; put behind the server's
  // address as it came, it named 127.0.0.2 as the host and the server's
  // address as a user name, and the node asked that other host.
  NodeBeforeRecorder n;
  const struct {
    const char* target;
    const char* forwarded;
  } cases[] = {
      {"@127.0.0.2:/status/9", "/status/9"},
      {"http://127.0.0.2/status/8?x=1", "/status/8?x=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    n.server.clear();
    // Sent raw so that the target reaches the node exactly as written. Both forms name another
    // host, and just path and query may be taken from them.
    const std::string reply =
        sendRaw(n.node.port(), std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").raw;
    EXPECT_NE(reply.find(std::string("answer to GET ") + c.forwarded), std::string::npos) << reply;
    ASSERT_EQ(n.server.requests().size(), 1u);
    EXPECT_EQ(n.server.requests()[0].target, c.forwarded);
  }
}

TEST(NodeFrontEnd, ForwardsToTheRealWorkflowServer) {
  ServerProcess server;
  server.start();
  NodeProcess node;
  node.writeConfig("vnodeAddress = \"127.0.0.1\"\nvnodePort = " + std::to_string(server.port()) + "\n");
  node.start();
  const NodeReply where = node.request("GET", "/whereami");
  EXPECT_EQ(where.status, 200);
  EXPECT_NE(where.body.find(server.workDir().filename().string()), std::string::npos) << where.body;
  EXPECT_NE(node.request("GET", "/status/x").body.find("not found"), std::string::npos);
}

TEST(NodeFrontEnd, UnreachableServerAnswers502) {
  NodeProcess node;
  node.writeConfig("vnodeAddress = \"127.0.0.1\"\nvnodePort = " + std::to_string(freePort()) + "\n");
  node.start();
  EXPECT_EQ(node.request("GET", "/whereami").status, 502);
}

// A local server that answers every request with the same bytes and then
// closes the connection.
class RawAnswerServer {
 public:
  // Port 0 lets the system pick a free port, and the socket listens before the thread starts, so a
  // client may connect as soon as the constructor returns. Connections are served one after
  // another on that thread.
  explicit RawAnswerServer(std::string answer) : answer_(std::move(answer)) {
    socket_.bind(Poco::Net::SocketAddress("127.0.0.1", 0), true);
    socket_.listen();
    acceptor_ = std::thread([this] {
      for (;;) {
        Poco::Net::StreamSocket peer;
        try {
          peer = socket_.acceptConnection();
        } catch (const Poco::Exception&) {
          return;  // closed
        }
        if (stopping_) return;
        try {
          std::string head;
          char buffer[4096];
          while (head.find("\r\n\r\n") == std::string::npos) {
            const int n = peer.receiveBytes(buffer, sizeof buffer);
            if (n <= 0) break;
            head.append(buffer, static_cast<size_t>(n));
          }
          peer.sendBytes(answer_.data(), static_cast<int>(answer_.size()));
          // Ends the stream right after the bytes, so a reader sees a cut-off answer as finished
          // input and not as a pause.
          peer.shutdownSend();
        } catch (const Poco::Exception&) {
        }
      }
    });
  }
  ~RawAnswerServer() {
    // The order counts: the flag is set before the connection that wakes the blocked accept, and
    // the thread is joined before the socket it uses is closed.
    stopping_ = true;
    try {
      Poco::Net::StreamSocket(Poco::Net::SocketAddress("127.0.0.1", port())).close();  // wakes the acceptor
    } catch (const Poco::Exception&) {
    }
    acceptor_.join();
    socket_.close();
  }
  uint16_t port() const { return socket_.address().port(); }

 private:
  const std::string answer_;
  Poco::Net::ServerSocket socket_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
};

// A local server's answer that ends before its announced length, or before
// its last chunk, was cut off on the way: the node answers 502 instead of
// handing on the part as the whole answer.
TEST(NodeFrontEnd, AForwardedAnswerCutShortIsNoAnswer) {
  // The JSON text is 7 bytes and arrives complete in all four cases. What differs is the framing:
  // 100 bytes announced, or the closing 0 chunk left out.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
  const struct {
    const char* what;
    std::string answer;
    int status;
  } cases[] = {
      {"whole by length", head + "Content-Length: 7\r\n\r\n{\"a\":1}", 200},
      {"cut by length", head + "Content-Length: 100\r\n\r\n{\"a\":1}", 502},
      {"whole chunked", head + "Transfer-Encoding: chunked\r\n\r\n7\r\n{\"a\":1}\r\n0\r\n\r\n", 200},
      {"chunked cut", head + "Transfer-Encoding: chunked\r\n\r\n7\r\n{\"a\":1}\r\n", 502},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawAnswerServer server(c.answer);
    NodeProcess node;
    node.writeConfig("vnodeAddress = \"127.0.0.1\"\nvnodePort = " + std::to_string(server.port()) + "\n");
    node.start();
    const NodeReply reply = node.request("GET", "/whereami");
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 200) {
      EXPECT_EQ(reply.body, "{\"a\":1}");
    }
  }
}

TEST(NodeFrontEnd, CrossOriginOnlyForWebOrigins) {
  NodeBeforeRecorder n;
  const std::vector<std::pair<std::string, std::string>> https = {{"Origin", "https://ui.example"},
                                                                  {"Access-Control-Request-Method", "POST"}};
  // The origin is echoed instead of a star, because browsers refuse a star together with
  // credentials. The node answers the preflight itself.
  const NodeReply allowed = n.node.request("OPTIONS", "/start", "", https);
  EXPECT_EQ(allowed.header("Access-Control-Allow-Origin"), "https://ui.example");
  EXPECT_EQ(allowed.header("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(allowed.header("Access-Control-Max-Age"), "300");
  const NodeReply file = n.node.request("OPTIONS", "/start", "",
                                        {{"Origin", "file://x"}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_FALSE(file.hasHeader("Access-Control-Allow-Origin"));
  // Has to come before the GET requests, which are forwarded and would fill the recorder.
  EXPECT_TRUE(n.server.requests().empty());
  const NodeReply simple = n.node.request("GET", "/whereami", "", {{"Origin", "http://ui"}});
  EXPECT_FALSE(n.node.request("GET", "/whereami", "", {{"Origin", "null"}}).hasHeader("Access-Control-Allow-Origin"));
  EXPECT_EQ(simple.header("Access-Control-Allow-Origin"), "http://ui");
  EXPECT_EQ(simple.header("Access-Control-Expose-Headers"), "Link");
}

// Runs in multinode mode with no scenario added, so the callbacks name contracts and keys the node
// does not know. Cancel and log still answer 200: cancelling returns quietly for a contract that
// was not started, and a relay with an unknown key does nothing.
TEST(NodeFrontEnd, CallbackBodies) {
  NodeBeforeRecorder n(true);
  const std::string owner = "{\"UUID\":\"u\",\"contractId\":4,\"result\":\"r\"}";
  // How strictly a body is read depends on the route: /log accepts text after the JSON value,
  // /cancel and /finished refuse it. /file_count wants its result as a string that holds JSON, not
  // as an object.
  struct Case {
    const char* path;
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {"/cancel", "{\"contractId\": 5}{\"contractId\": 6}", 400, "{\"message\":\"body must have only simple json value\"}\n"},
      {"/cancel", "{\"contractId\": 5}", 200, "{\"message\":\"OK\"}\n"},
      {"/log", owner + "{\"more\":1}", 200, "OK"},
      {"/progress", "{\"contractId\":\"4\"}", 400, ""},
      {"/processFile", "not json", 200, ""},
      {"/processFile", "{\"UUID\":\"none\",\"filename\":\"/a.mov\",\"progress\":3.5}", 200, "OK"},
      {"/file_count", "{\"contractId\":4,\"result\":{\"fileCount\":12}}", 400, ""},
      {"/file_count", "{\"contractId\":4,\"result\":\"{\\\"fileCount\\\":12}\"}", 200, ""},
      {"/finished", owner, 200, "OK"},
      {"/finished", owner + " x", 400, ""},
      {"/report", "{\"result\":\"the report text\"}", 200, "OK"},
      {"/start", "{\"contractId\": true}", 400, ""},
      {"/finished", "{\"result\":\"" + std::string(1100000, 'a') + "\"}", 400, ""},
  };
  for (const Case& c : cases) {
    const NodeReply r = n.node.request("POST", c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body.substr(0, 60);
    if (!c.reply.empty() || c.status == 200) {
      EXPECT_EQ(r.body, c.reply) << c.path;
    }
  }
  EXPECT_TRUE(n.node.waitLog("the report text"));
  EXPECT_TRUE(n.node.waitLog("can not find scenario to set count"));
  // 17u << 20 is 17 MiB, above the 16 MiB that a later test shows to be accepted.
  EXPECT_EQ(n.node.request("POST", "/log", std::string(17u << 20, ' ')).status, 413);
}

// A name's bytes that are no UTF-8 come as the servers write them (udcXX
// escapes) and are taken as the very bytes; other escapes read as JSON has
// them.
TEST(NodeFrontEnd, ProcessFileTakesTheNamesVeryBytes) {
  NodeBeforeRecorder n(true);
  const NodeReply r = n.node.request(
      "POST", "/processFile",
      R"({"UUID":"k\udce9","filename":"\/m\/lat\udce9\udcff caf\u00e9 \ud83d\ude00 \\udce9.mov","progress":1})");
  EXPECT_EQ(r.body, "OK");
  EXPECT_TRUE(n.node.waitLog("k\xe9 /m/lat\xe9\xff caf\xc3\xa9 \xf0\x9f\x98\x80 \\udce9.mov 1")) << n.node.log();
}

TEST(NodeFrontEnd, AllowedOriginsSettingNarrowsCrossOrigin) {
  NodeProcess node;
  node.writeConfig("allowedOrigins = [\"https://*.studio.example\"]\n");
  node.start();
  const auto ask = [&](const std::string& origin) {
    return node.request("OPTIONS", "/start", "", {{"Origin", origin}, {"Access-Control-Request-Method", "POST"}})
        .header("Access-Control-Allow-Origin");
  };
  EXPECT_EQ(ask("https://ui.studio.example"), "https://ui.studio.example");
  EXPECT_EQ(ask("https://evil.example"), "");
  // The host fits the pattern, but the scheme is part of the match too.
  EXPECT_EQ(ask("http://ui.studio.example"), "");
}

TEST(NodeFrontEnd, ApiDocumentPage) {
  NodeBeforeRecorder n;
  // Written into the working folder after the node has started; the stream is a temporary, so the
  // file is closed before the first request.
  std::ofstream(n.node.workDir() / "doc.json") << "{\"paths\":{}}";
  const NodeReply root = n.node.request("GET", "/docs/");
  EXPECT_EQ(root.status, 301);
  EXPECT_EQ(root.header("Location"), "/docs/index.html");
  EXPECT_NE(n.node.request("GET", "/docs/index.html").body.find("doc.json"), std::string::npos);
  EXPECT_EQ(n.node.request("GET", "/docs/doc.json").body, "{\"paths\":{}}");
}

// A document that is no regular file gives the page an empty document and
// holds no request: a named pipe would wait for a writer, a device has no end.
TEST(NodeFrontEnd, ApiDocumentThatIsNoFileIsEmpty) {
  NodeBeforeRecorder n;
  const std::filesystem::path doc = n.node.workDir() / "doc.json";
  const std::function<void()> makes[] = {
      [&] { ASSERT_EQ(::mkfifo(doc.c_str(), 0600), 0); },
      [&] { std::filesystem::create_symlink("/dev/zero", doc); },
      [&] { std::filesystem::create_directory(doc); },
  };
  for (const auto& make : makes) {
    std::filesystem::remove(doc);
    make();
    const NodeReply reply = n.node.request("GET", "/docs/doc.json");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
  }
  EXPECT_TRUE(n.node.waitLog("can not parse response"));
}

// Outside text cannot forge lines in the node log, nor send terminal
// controls to the console through the request log.
TEST(NodeFrontEnd, LogLinesKeepControlCharactersEscaped) {
  NodeBeforeRecorder n(true, true);
  n.node.request("POST", "/processFile", R"({"UUID":"k","filename":"a.mov\r\nforged: yes","progress":1})");
  n.node.request("POST", "/report", "x\r\nforged: too");
  ASSERT_TRUE(n.node.waitLog("a.mov\\r\\nforged: yes"));
  ASSERT_TRUE(n.node.waitLog("x\\r\\nforged: too"));
  const std::string log = n.node.log();
  EXPECT_EQ(log.find("\nforged"), std::string::npos) << log;
  const std::string controls = "GET /docs/\x1b[2J\b\b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(sendRaw(n.node.port(), controls).status, 404);
  EXPECT_TRUE(n.node.waitStdout("GET /docs/"));
  const std::string lines = n.node.stdoutText();
  EXPECT_NE(lines.find("\"GET /docs/\\x1B[2J\\x08\\x08 HTTP/1.1\" from"), std::string::npos) << lines;
  EXPECT_EQ(lines.find_first_of("\x1b\b"), std::string::npos) << lines;
}

// Clients that never finish their requests are cut off after "requestTimeout".
TEST(NodeFrontEnd, StalledClientsCannotStopTheNode) {
  NodeProcess node;
  node.writeConfig("address = \"127.0.0.1\"\nrequestTimeout = 1000\n");
  node.start();
  HalfSentRequests stalled(node.port(), 100);  // more than the node's handler threads
  ASSERT_EQ(stalled.opened(), 100);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(node.request("GET", "/ping").status, 200);
  // The ping may have to wait until stalled requests time out, so the bound is the 1000 ms timeout
  // plus 2000 ms to spare.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000 + 2000));
  // A body of the largest size allowed still arrives in time over loopback.
  EXPECT_EQ(node.request("GET", "/ping", std::string(16u << 20, ' ')).status, 200);
}

TEST(NodeStartUp, LogsToTheProductFolderAndFailsWithStatusTwo) {
  NodeProcess running;
  running.writeConfig("");
  running.start();
  EXPECT_TRUE(running.waitLog("multinode set to false"));
  EXPECT_TRUE(running.waitLog("service running on port :" + std::to_string(running.port())));
  // 70000 is above 65535, the highest port, and 1 is a number where true or false is wanted. Both
  // errors must name the setting.
  const struct {
    const char* config;  // nullptr: no file
    const char* error;
  } cases[] = {{nullptr, "vnodeConfig.toml"}, {"port = [", ""}, {"port = 70000", "port"}, {"multinode = 1", "multinode"}};
  for (const auto& c : cases) {
    NodeProcess node;
    if (c.config) node.writeRawConfig(c.config);
    node.start(false);
    EXPECT_EQ(node.waitExit(std::chrono::seconds(10)), 2) << (c.config ? c.config : "missing");
    EXPECT_NE(node.stderrText().find(c.error), std::string::npos) << node.stderrText();
    // The "multinode set to" line that the running node logged is absent here, so a refused
    // configuration stops the node before that step.
    EXPECT_EQ(node.log().find("multinode"), std::string::npos);
  }
  // A folder in the configuration's place is no configuration.
  NodeProcess folder;
  std::filesystem::create_directories(folder.workDir() / "config/vnodeConfig.toml");
  folder.start(false);
  EXPECT_EQ(folder.waitExit(std::chrono::seconds(10)), 2);
  EXPECT_NE(folder.stderrText().find("vnodeConfig.toml"), std::string::npos) << folder.stderrText();
  // A port in use: the system's own reason and the port.
  NodeProcess second;
  second.writeRawConfig("port = " + std::to_string(running.port()) + "\n");
  second.start(false);
  EXPECT_EQ(second.waitExit(std::chrono::seconds(10)), 2);
  const std::string port = "(port " + std::to_string(running.port()) + ")";
  EXPECT_NE(second.stderrText().find("Address already in use"), std::string::npos) << second.stderrText();
  EXPECT_NE(second.stderrText().find(port), std::string::npos) << second.stderrText();
  EXPECT_TRUE(second.waitLog("Address already in use"));
}

// The heartbeat answers cross-origin requests too; a target that is no URI
// is a bad request, logged; the request log names the request's protocol.
TEST(NodeFrontEnd, HeartbeatCrossOriginBadTargetsAndTheProtocolLogged) {
  NodeBeforeRecorder n(false, true);
  EXPECT_EQ(n.node.request("GET", "/ping", "", {{"Origin", "http://ui"}}).header("Access-Control-Allow-Origin"),
            "http://ui");
  EXPECT_EQ(n.node.request("GET", "/status/%zz").status, 400);
  EXPECT_TRUE(n.node.waitLog("bad request target /status/%zz"));
  sendRaw(n.node.port(), "GET /whereami HTTP/1.0\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(n.node.waitStdout("\"GET /whereami HTTP/1.0\" from")) << n.node.stdoutText();
}

// The console lines go out without holding the request: with standard
// output (the request log) or standard error (the node log, when its file
// cannot be made) a pipe that nobody reads, every request is still answered
// (lines the console writer has no room for are dropped).
TEST(NodeFrontEnd, AConsoleThatNobodyReadsHoldsNoRequest) {
  const struct {
    const char* what;
    const char* launch;  // before vnode is started through os.execv
    const char* config;
    const char* target;  // each request's line holds the target or body
  } cases[] = {
      {"request log", "os.dup2(w, 1)\n", "httpLogger = true\n", "/status/"},
      {"node log", "os.dup2(w, 2)\nopen(os.environ['HOME'] + '/Documents', 'w').close()\n", "multinode = true\n",
       "/report"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::future<void> requests;  // ends before the node is gone: a request held by the node ends with it
    NodeProcess node;
    node.writeConfig(std::string("address = \"127.0.0.1\"\n") + c.config);
    node.setLauncher({"/usr/bin/python3", "-c",
                      std::string("import os, sys\nr, w = os.pipe()\nos.set_inheritable(r, True)\n") + c.launch +
                          "os.execv(sys.argv[1], sys.argv[1:])"});
    node.start();
    requests = std::async(std::launch::async, [&] {
      // Far more than a pipe's 64 KiB in all.
      const std::string big(15000, 'u');
      for (int i = 0; i < 80; ++i) {
        const bool post = c.target[1] == 'r';
        node.request(post ? "POST" : "GET", post ? c.target : c.target + big, post ? big : "");
      }
      EXPECT_EQ(node.request("GET", "/ping").status, 200);
    });
    ASSERT_EQ(requests.wait_for(std::chrono::seconds(40)), std::future_status::ready);
    requests.get();
  }
}

}  // namespace
}  // namespace vorlan::test
