#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "multinode_dispatch.h"
#include "node_process.h"
#include "scenario.h"
#include "scenario_processor.h"
#include "server_process.h"
#include "vorlan/testsupport/http_recorder.h"

namespace vorlan::test {
namespace {

// A workflow server as the node sees it: access answers, contract ids drawn
// from 100 on, every contract done at the first poll.
class FakeWorkflowServer {
 public:
  explicit FakeWorkflowServer(bool access)
      : recorder_([this, access](const RecordedRequest& r) {
          RecordedReply reply;
          if (r.target.rfind("/have_access", 0) == 0)
            reply.body = access ? "{\"fileFound\": true}" : "{\"fileFound\": false}";
          else if (r.target == "/add_contract" && r.body.find("\"tmpScan\"") == std::string::npos &&
                   refuseFileContract_.exchange(false))
            reply = {500, "Internal Server Error", "application/json", "{\"message\":\"refused\"}"};
          else if (r.target == "/add_contract")
            reply.body = "{\"status\":\"SUCCESS\",\"data\":{\"contractId\":" + std::to_string(nextId_++) + "}}";
          else if (r.target.rfind("/status/", 0) == 0 && statusAnswer_.load())
            reply = *statusAnswer_.load();
          else if (r.target.rfind("/status/", 0) == 0)
            reply.body = holding_ ? "{\"status\":\"processing\"}" : "{\"status\":\"done\",\"progress\":100}";
          else
            reply.body = "{\"status\":\"SUCCESS\"}";
          return reply;
        }) {}
  std::vector<RecordedRequest> requests(const std::string& path) const {
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& r : recorder_.requests())
      if (r.target.rfind(path, 0) == 0) found.push_back(r);
    return found;
  }
  std::string device(const std::string& name) const {
    return "{\"name\":\"" + name + "\",\"address\":\"127.0.0.1\",\"port\":" + std::to_string(recorder_.port()) + "}";
  }
  // While held, every contract is still processing.
  void holdContracts(bool on) { holding_ = on; }
  // The next file's contract (any but a scan) is answered with 500.
  void refuseNextFileContract() { refuseFileContract_ = true; }
  // Every status poll gets this answer (set before the first poll).
  void answerStatusWith(RecordedReply reply) {
    ownStatusAnswer_ = std::move(reply);
    statusAnswer_ = &ownStatusAnswer_;
  }

 private:
  RecordedReply ownStatusAnswer_;
  std::atomic<const RecordedReply*> statusAnswer_{nullptr};
  std::atomic<int> nextId_{100};
  std::atomic<bool> holding_{false};
  std::atomic<bool> refuseFileContract_{false};
  HttpRecorder recorder_;
};

template <class Pred>
bool waitUntil(Pred pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::vector<RecordedRequest> posts(const HttpRecorder& recorder, const std::string& path) {
  std::vector<RecordedRequest> found;
  for (const RecordedRequest& r : recorder.requests())
    if (r.target == path) found.push_back(r);
  return found;
}

struct MultinodeRig {
  MultinodeRig() {
    node.writeConfig("address = \"127.0.0.1\"\nmultinode = true\n");
    node.start();
  }
  std::string jobs =
      "{\"id\": \"1\", \"type\": \"scan\", \"directory\": \"/media in\", \"next\": [2], \"label\": \"L\"},"
      "{\"id\": \"2\", \"type\": \"transcode\", \"password\": \"pw-secret\", \"directory\": \"/out\"}";
  std::string scenario(const std::string& devices) const {
    return "{\"contractId\": 7, \"firstJobId\": 1, \"jobs\": [" + jobs + "],"
           "\"multinodeDevices\": [" + devices + "], \"owner\": {\"ip\": \"127.0.0.1\", \"port\": " +
           std::to_string(owner.port()) + ", \"http\": \"http\", \"UUID\": \"client\"}}";
  }
  // Adds and starts the scenario; the key the scanning server got.
  std::string startOn(const FakeWorkflowServer& scanner, const std::string& devices) {
    EXPECT_EQ(node.request("POST", "/add_contract", scenario(devices)).body, "{\"message\":\"OK\"}\n");
    EXPECT_EQ(node.request("POST", "/start", "{\"contractId\": 7}").status, 200);
    EXPECT_TRUE(waitUntil([&] { return !scanner.requests("/start").empty(); }));
    const auto added = scanner.requests("/add_contract");
    if (added.empty()) return "";
    std::smatch key;
    EXPECT_TRUE(std::regex_search(added[0].body, key, std::regex("\"UUID\":\"([0-9a-f-]{36})\"")));
    return key[1];
  }
  void reportFile(const std::string& key, const std::string& file, const std::string& progress) {
    EXPECT_EQ(node.request("POST", "/processFile",
                           "{\"UUID\":\"" + key + "\",\"filename\":\"" + file + "\",\"progress\":" + progress + "}")
                  .body,
              "OK");
  }
  HttpRecorder owner;
  NodeProcess node;
};

// A server that answers every request with `head` and then one more byte
// of `drip` every 100 ms, for as long as it lives: each wait for data is
// short, the answer never ends.
class TricklingServer {
 public:
  TricklingServer(std::string head, char drip) : head_(std::move(head)), drip_(drip) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("trickling server cannot listen");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard lock(mutex_);
        if (stopping_) {
          ::close(fd);
          return;
        }
        workers_.emplace_back([this, fd] { serve(fd); });
      }
    });
  }
  ~TricklingServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_.notify_all();
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptor_.join();
    for (std::thread& t : workers_) t.join();
    ::close(listenFd_);
  }
  std::string device(const std::string& name) const {
    return "{\"name\":\"" + name + "\",\"address\":\"127.0.0.1\",\"port\":" + std::to_string(port_) + "}";
  }

 private:
  void serve(int fd) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    bool open = ::send(fd, head_.data(), head_.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head_.size());
    std::unique_lock lock(mutex_);
    while (open && !stop_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stopping_; }))
      open = ::send(fd, &drip_, 1, MSG_NOSIGNAL) == 1;
    ::close(fd);
  }

  const std::string head_;
  const char drip_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A listed server that keeps its access answer coming a byte at a time has
// not answered within the access query's second: it is left out, and the
// servers after it still make the pool.
TEST(MultinodeDispatch, AServerThatTricklesItsAccessAnswerIsLeftOut) {
  const struct {
    const char* what;
    std::string head;
    char drip;
  } cases[] = {
      {"head", "HTTP/1.1 200 OK\r\nX-Slow: ", 'a'},
      {"body", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n", ' '},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MultinodeRig rig;
    TricklingServer slow(c.head, c.drip);
    FakeWorkflowServer server(true);
    const std::string key = rig.startOn(server, slow.device("slow") + "," + server.device("a"));
    EXPECT_FALSE(key.empty()) << rig.node.log();
  }
}

TEST(MultinodeDispatch, FilesRunOnTheServerThatReachesTheFolders) {
  MultinodeRig rig;
  FakeWorkflowServer withAccess(true), without(false);
  const std::string silent = "{\"name\":\"c\",\"address\":\"127.0.0.1\",\"port\":" + std::to_string(freePort()) + "}";
  const std::string key = rig.startOn(withAccess, withAccess.device("a") + "," + without.device("b") + "," + silent);
  ASSERT_FALSE(key.empty());

  const std::string scan = withAccess.requests("/add_contract")[0].body;
  EXPECT_NE(scan.find("{\"contractName\":\"tmpScan\",\"firstJobId\":1,\"jobs\":[{\"filename\":\"\""), std::string::npos);
  EXPECT_NE(scan.find("\"ip\":\"127.0.0.1\""), std::string::npos);
  EXPECT_NE(scan.find("\"port\":\"" + std::to_string(rig.node.port()) + "\""), std::string::npos);
  EXPECT_NE(scan.find("\"path\":\"/processFile\",\"port\":\"" + std::to_string(rig.node.port()) +
                      "\",\"method\":\"POST\",\"protocol\":\"http\",\"UUID\":\"" + key + "\"}],\"ip\":\"\",\"port\":0,"
                      "\"contractId\":7}"),
            std::string::npos)
      << scan;
  EXPECT_EQ(without.requests("/have_access")[0].target, "/have_access?path=%2Fmedia+in&path=%2Fmedia+in&path=%2Fout");
  EXPECT_TRUE(without.requests("/add_contract").empty());

  EXPECT_EQ(rig.node.request("POST", "/file_count",
                             "{\"contractId\":7,\"result\":\"{\\\"fileCount\\\":2}\",\"UUID\":\"" + key + "\"}").status,
            200);
  rig.reportFile(key, "/media in/a.mov", "10.7");
  rig.reportFile(key, "/media in/b.mov", "1e300");  // past the 64-bit range
  ASSERT_TRUE(waitUntil([&] { return !posts(rig.owner, "/finished").empty(); }));

  const auto progress = posts(rig.owner, "/progress");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].body, "{\"contractId\": 7, \"result\": 10}");
  EXPECT_EQ(progress[1].body, "{\"contractId\": 7, \"result\": 9223372036854775807}");
  EXPECT_EQ(posts(rig.owner, "/finished")[0].body, "{\"contractId\": 7, \"result\": \"{\\\"message\\\":\\\"DONE\\\"}\"}");
  const auto logs = posts(rig.owner, "/log");
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].body, "{\"contractId\":7,\"result\":\"file scanned /media in/a.mov\"}");

  const auto contracts = withAccess.requests("/add_contract");
  ASSERT_EQ(contracts.size(), 3u);
  const std::string& file = contracts[1].body;
  EXPECT_EQ(file.rfind("{\"contractId\":0,\"contractName\":\"\",\"logPrefix\":\"[a]\",\"firstJobId\":2,", 0), 0u) << file;
  EXPECT_NE(file.find("{\"filename\":\"/media in/a.mov\",\"source\":\"\",\"type\":\"transcode\""), std::string::npos);
  EXPECT_NE(file.find("\"rootDirectory\":\"/media in\""), std::string::npos);
  EXPECT_NE(file.find("\"owner\":{\"ip\":\"127.0.0.1\",\"port\":" + std::to_string(rig.node.port()) +
                      ",\"http\":\"http\",\"UUID\":\"" + key + "\"}"),
            std::string::npos);
  EXPECT_EQ(file.find("label"), std::string::npos);
  EXPECT_EQ(withAccess.requests("/status/")[0].target, "/status/101");
  EXPECT_EQ(rig.node.log().find("pw-secret"), std::string::npos);

  // The scenario has ended: later reports are dropped.
  rig.reportFile(key, "/media in/c.mov", "1");
  EXPECT_TRUE(rig.node.waitLog("can not find scenario"));
}

TEST(MultinodeDispatch, CancelStopsTheScanAndTellsTheOwner) {
  MultinodeRig rig;
  FakeWorkflowServer server(true);
  // Cancel of a scenario that was only added sends nothing.
  EXPECT_EQ(rig.node.request("POST", "/add_contract", rig.scenario(server.device("a"))).status, 200);
  EXPECT_EQ(rig.node.request("POST", "/cancel", "{\"contractId\": 7}").body, "{\"message\":\"OK\"}\n");
  EXPECT_TRUE(server.requests("/cancel").empty());

  const std::string key = rig.startOn(server, server.device("a"));
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(rig.node.request("POST", "/cancel", "{\"contractId\": 7}").status, 200);
  ASSERT_TRUE(waitUntil([&] { return !posts(rig.owner, "/finished").empty(); }));
  EXPECT_EQ(posts(rig.owner, "/finished")[0].body,
            "{\"contractId\": 7, \"result\": \"{\\\"message\\\":\\\"CANCELED\\\"}\"}");
  ASSERT_EQ(server.requests("/cancel").size(), 1u);
  EXPECT_EQ(server.requests("/cancel")[0].body, "{\"contractId\": 7}");
  EXPECT_TRUE(rig.node.waitLog("exit called"));
}

// A poll answered with no state of a contract (an error page without one,
// a word no server state has) is a failed poll: after a few in a row the
// file counts as ended instead of being polled for ever.
TEST(MultinodeDispatch, AStatusAnswerWithoutAStateEndsTheFile) {
  const RecordedReply answers[] = {
      {500, "Internal Server Error", "application/json", "{\"message\":\"boom\"}"},
      {200, "OK", "application/json", "{\"status\":\"Bad Gateway\"}"},
  };
  for (const RecordedReply& answer : answers) {
    SCOPED_TRACE(answer.body);
    MultinodeRig rig;
    FakeWorkflowServer server(true);
    server.answerStatusWith(answer);
    const std::string key = rig.startOn(server, server.device("a"));
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(rig.node.request("POST", "/file_count", "{\"contractId\":7,\"result\":\"{\\\"fileCount\\\":1}\"}").status,
              200);
    rig.reportFile(key, "/media in/a.mov", "1");
    ASSERT_TRUE(waitUntil([&] { return !posts(rig.owner, "/finished").empty(); })) << rig.node.log();
    EXPECT_EQ(posts(rig.owner, "/finished")[0].body,
              "{\"contractId\": 7, \"result\": \"{\\\"message\\\":\\\"DONE\\\"}\"}");
    EXPECT_EQ(posts(rig.owner, "/progress").size(), 1u);
  }
}

// A file whose contract the server refuses has ended, as one whose contract
// failed: the scenario still comes to its end, and the next file reports its
// own progress, not the refused one's.
TEST(MultinodeDispatch, AFileWhoseContractIsRefusedEndsAllTheSame) {
  MultinodeRig rig;
  FakeWorkflowServer server(true);
  const std::string key = rig.startOn(server, server.device("a"));
  ASSERT_FALSE(key.empty());
  server.refuseNextFileContract();
  EXPECT_EQ(rig.node.request("POST", "/file_count", "{\"contractId\":7,\"result\":\"{\\\"fileCount\\\":2}\"}").status,
            200);
  rig.reportFile(key, "/media in/a.mov", "10");
  rig.reportFile(key, "/media in/b.mov", "20");
  ASSERT_TRUE(waitUntil([&] { return !posts(rig.owner, "/finished").empty(); })) << rig.node.log();
  EXPECT_EQ(posts(rig.owner, "/finished")[0].body,
            "{\"contractId\": 7, \"result\": \"{\\\"message\\\":\\\"DONE\\\"}\"}");
  EXPECT_TRUE(rig.node.waitLog("can not call /media in/a.mov"));
  const auto progress = posts(rig.owner, "/progress");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].body, "{\"contractId\": 7, \"result\": 10}");
  EXPECT_EQ(progress[1].body, "{\"contractId\": 7, \"result\": 20}");
  EXPECT_EQ(server.requests("/add_contract").size(), 3u);
}

TEST(MultinodeDispatch, TwoServersRunFilesSideBySide) {
  MultinodeRig rig;
  FakeWorkflowServer first(true), second(true);
  const std::string key = rig.startOn(first, first.device("a") + "," + second.device("b"));
  ASSERT_FALSE(key.empty());
  rig.reportFile(key, "/media in/a.mov", "1");
  rig.reportFile(key, "/media in/b.mov", "2");
  EXPECT_EQ(rig.node.request("POST", "/file_count", "{\"contractId\":7,\"result\":\"{\\\"fileCount\\\":2}\"}").status,
            200);
  ASSERT_TRUE(waitUntil([&] { return !posts(rig.owner, "/finished").empty(); }));
  // The scanning contract, then one file on each server.
  EXPECT_EQ(first.requests("/add_contract").size(), 2u);
  EXPECT_EQ(second.requests("/add_contract").size(), 1u);
  EXPECT_FALSE(first.requests("/status/").empty());
  EXPECT_FALSE(second.requests("/status/").empty());
  EXPECT_EQ(posts(rig.owner, "/progress").size(), 2u);
}

// A pooled server that has gone (stopped after the scan) takes no files: a
// file that could not reach it runs on the server that is still there, and
// no file is lost to it.
TEST(MultinodeDispatch, AServerThatHasGoneTakesNoFiles) {
  MultinodeRig rig;
  auto gone = std::make_unique<FakeWorkflowServer>(true);
  FakeWorkflowServer staying(true);
  const std::string key = rig.startOn(*gone, gone->device("gone") + "," + staying.device("staying"));
  ASSERT_FALSE(key.empty());
  gone.reset();
  EXPECT_EQ(rig.node.request("POST", "/file_count", "{\"contractId\":7,\"result\":\"{\\\"fileCount\\\":3}\"}").status,
            200);
  for (const char* file : {"a", "b", "c"}) rig.reportFile(key, std::string("/media in/") + file + ".mov", "1");
  ASSERT_TRUE(waitUntil([&] { return !posts(rig.owner, "/finished").empty(); }, std::chrono::seconds(30)))
      << rig.node.log();
  EXPECT_EQ(posts(rig.owner, "/finished")[0].body, "{\"contractId\": 7, \"result\": \"{\\\"message\\\":\\\"DONE\\\"}\"}");
  const auto contracts = staying.requests("/add_contract");
  ASSERT_EQ(contracts.size(), 3u) << rig.node.log();
  for (const char* file : {"a", "b", "c"}) {
    const std::string name = std::string("\"filename\":\"/media in/") + file + ".mov\"";
    EXPECT_EQ(std::count_if(contracts.begin(), contracts.end(),
                            [&](const RecordedRequest& r) { return r.body.find(name) != std::string::npos; }),
              1)
        << file;
  }
  EXPECT_EQ(posts(rig.owner, "/progress").size(), 3u);
}

// A file for which no server of the pool can be reached in all its tries
// (every server gone for good) ends as a failed file: the scenario ends,
// rather than trying for ever.
TEST(MultinodeDispatch, AFileNoServerCanBeReachedForEndsAsFailed) {
  MultinodeRig rig;
  auto gone = std::make_unique<FakeWorkflowServer>(true);
  const std::string key = rig.startOn(*gone, gone->device("gone"));
  ASSERT_FALSE(key.empty());
  gone.reset();
  EXPECT_EQ(rig.node.request("POST", "/file_count", "{\"contractId\":7,\"result\":\"{\\\"fileCount\\\":1}\"}").status,
            200);
  rig.reportFile(key, "/media in/a.mov", "1");
  ASSERT_TRUE(waitUntil([&] { return !posts(rig.owner, "/finished").empty(); }, std::chrono::seconds(90)))
      << rig.node.log();
  EXPECT_EQ(posts(rig.owner, "/finished")[0].body, "{\"contractId\": 7, \"result\": \"{\\\"message\\\":\\\"DONE\\\"}\"}");
  EXPECT_EQ(posts(rig.owner, "/progress").size(), 1u);
  EXPECT_TRUE(rig.node.waitLog("can not reach a server for the file, it has failed"));
}

// A server listed twice is one server: it runs one file of the scenario at
// a time, not one for each entry.
TEST(MultinodeDispatch, AServerListedTwiceRunsOneFileAtATime) {
  MultinodeRig rig;
  FakeWorkflowServer server(true);
  server.holdContracts(true);
  const std::string key = rig.startOn(server, server.device("a") + "," + server.device("again"));
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(server.requests("/have_access").size(), 1u);
  rig.reportFile(key, "/media in/a.mov", "1");
  rig.reportFile(key, "/media in/b.mov", "2");
  // While the first file's contract is polled, the second waits for the server.
  ASSERT_TRUE(waitUntil([&] { return server.requests("/status/").size() >= 3; }));
  EXPECT_EQ(server.requests("/add_contract").size(), 2u);
  server.holdContracts(false);
  EXPECT_EQ(rig.node.request("POST", "/file_count", "{\"contractId\":7,\"result\":\"{\\\"fileCount\\\":2}\"}").status,
            200);
  ASSERT_TRUE(waitUntil([&] { return !posts(rig.owner, "/finished").empty(); }));
  EXPECT_EQ(server.requests("/add_contract").size(), 3u);
  EXPECT_TRUE(rig.node.waitLog("server listed twice"));
}

TEST(MultinodeDispatch, ScanWithoutFilesEndsDoneAndALaterAddReplacesTheScenario) {
  MultinodeRig rig;
  FakeWorkflowServer server(true);
  const std::string firstKey = rig.startOn(server, server.device("a"));
  ASSERT_FALSE(firstKey.empty());
  // Added again under the same id: callbacks quoting the first key are dropped.
  EXPECT_EQ(rig.node.request("POST", "/add_contract", rig.scenario(server.device("a"))).status, 200);
  rig.reportFile(firstKey, "/media in/a.mov", "5");
  EXPECT_TRUE(rig.node.waitLog("can not find scenario"));
  EXPECT_TRUE(posts(rig.owner, "/log").empty());

  EXPECT_EQ(rig.node.request("POST", "/start", "{\"contractId\": 7}").status, 200);
  ASSERT_TRUE(waitUntil([&] { return server.requests("/start").size() == 2; }));
  EXPECT_EQ(rig.node.request("POST", "/file_count", "{\"contractId\":7,\"result\":\"{\\\"fileCount\\\":0}\"}").status,
            200);
  ASSERT_TRUE(waitUntil([&] { return !posts(rig.owner, "/finished").empty(); }));
  EXPECT_EQ(posts(rig.owner, "/finished")[0].body, "{\"contractId\": 7, \"result\": \"{\\\"message\\\":\\\"DONE\\\"}\"}");
}

// The end of a scenario that a later add replaced while its last file ran
// takes only that scenario: the client's new one under the same id stays and
// starts.
TEST(MultinodeDispatch, AReplacedScenarioThatEndsLeavesItsReplacement) {
  MultinodeRig rig;
  FakeWorkflowServer server(true);
  const std::string key = rig.startOn(server, server.device("a"));
  ASSERT_FALSE(key.empty());
  server.holdContracts(true);
  EXPECT_EQ(rig.node.request("POST", "/file_count", "{\"contractId\":7,\"result\":\"{\\\"fileCount\\\":1}\"}").status,
            200);
  rig.reportFile(key, "/media in/a.mov", "5");
  ASSERT_TRUE(waitUntil([&] { return !server.requests("/status/").empty(); }));
  EXPECT_EQ(rig.node.request("POST", "/add_contract", rig.scenario(server.device("a"))).status, 200);
  server.holdContracts(false);
  ASSERT_TRUE(rig.node.waitLog("callAndWait is done"));  // logged once the first scenario has ended
  EXPECT_EQ(posts(rig.owner, "/finished").size(), 1u);

  EXPECT_EQ(rig.node.request("POST", "/start", "{\"contractId\": 7}").status, 200);
  const auto scans = [&] {
    const auto added = server.requests("/add_contract");
    return std::count_if(added.begin(), added.end(),
                         [](const RecordedRequest& r) { return r.body.find("\"tmpScan\"") != std::string::npos; });
  };
  EXPECT_TRUE(waitUntil([&] { return scans() == 2; })) << rig.node.log();
}

// Once a started scenario has been replaced by a new add, the new one is only
// added: a cancel leaves it alone and tells the owner nothing, and it starts.
TEST(MultinodeDispatch, ACancelOfTheReplacementOfAStartedScenarioLeavesItToStart) {
  MultinodeRig rig;
  FakeWorkflowServer server(true);
  ASSERT_FALSE(rig.startOn(server, server.device("a")).empty());
  EXPECT_EQ(rig.node.request("POST", "/add_contract", rig.scenario(server.device("a"))).status, 200);
  EXPECT_TRUE(rig.node.waitLog("file loop ended"));  // the first scenario's
  EXPECT_EQ(rig.node.request("POST", "/cancel", "{\"contractId\": 7}").body, "{\"message\":\"OK\"}\n");
  EXPECT_TRUE(posts(rig.owner, "/finished").empty());
  EXPECT_EQ(rig.node.request("POST", "/start", "{\"contractId\": 7}").status, 200);
  EXPECT_TRUE(waitUntil([&] { return server.requests("/start").size() == 2; })) << rig.node.log();
}

// A cancel that comes while the file loop holds a file and every server runs
// one still ends the scenario: later reports quoting its key are dropped.
TEST(MultinodeDispatch, ACancelWhileEveryServerIsBusyEndsTheScenario) {
  MultinodeRig rig;
  FakeWorkflowServer server(true);
  const std::string key = rig.startOn(server, server.device("a"));
  ASSERT_FALSE(key.empty());
  server.holdContracts(true);
  rig.reportFile(key, "/media in/a.mov", "1");
  ASSERT_TRUE(waitUntil([&] { return !server.requests("/status/").empty(); }));
  // The loop looks the scenario up for the next file, then waits for the server.
  const auto lookups = [&] {
    const std::string log = rig.node.log(), line = "getProcess is called";
    size_t count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
  };
  const size_t before = lookups();
  rig.reportFile(key, "/media in/b.mov", "2");
  ASSERT_TRUE(waitUntil([&] { return lookups() > before; }));
  EXPECT_EQ(rig.node.request("POST", "/cancel", "{\"contractId\": 7}").status, 200);
  ASSERT_TRUE(waitUntil([&] { return !posts(rig.owner, "/finished").empty(); }));
  EXPECT_TRUE(rig.node.waitLog("file loop ended while waiting for a server"));
  rig.reportFile(key, "/media in/c.mov", "3");
  EXPECT_TRUE(rig.node.waitLog("can not find scenario"));
  for (const RecordedRequest& r : posts(rig.owner, "/log")) EXPECT_EQ(r.body.find("c.mov"), std::string::npos);
}

// A start belongs to one scenario: a start before the add, or a second
// start of a running scenario, leaves no start behind for the contract id.
// A later scenario of that id that is only added is then not canceled as a
// started one (the owner hearing CANCELED, the scenario never starting).
TEST(MultinodeDispatch, AStartThatStartsNothingLeavesNoStartBehind) {
  const struct {
    const char* what;
    bool startBeforeTheAdd;
    size_t finished;  // the owner's "finished" posts before the later add
  } cases[] = {{"a start before the add", true, 0}, {"a second start", false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MultinodeRig rig;
    FakeWorkflowServer server(true);
    if (c.startBeforeTheAdd) {
      EXPECT_EQ(rig.node.request("POST", "/start", "{\"contractId\": 7}").status, 200);
    } else {
      ASSERT_FALSE(rig.startOn(server, server.device("a")).empty());
      EXPECT_EQ(rig.node.request("POST", "/start", "{\"contractId\": 7}").status, 200);
      // No files: the count ends the scenario before its answer.
      EXPECT_EQ(
          rig.node.request("POST", "/file_count", "{\"contractId\":7,\"result\":\"{\\\"fileCount\\\":0}\"}").status,
          200);
    }
    ASSERT_EQ(posts(rig.owner, "/finished").size(), c.finished);
    EXPECT_EQ(rig.node.request("POST", "/add_contract", rig.scenario(server.device("a"))).status, 200);
    EXPECT_EQ(rig.node.request("POST", "/cancel", "{\"contractId\": 7}").body, "{\"message\":\"OK\"}\n");
    EXPECT_EQ(posts(rig.owner, "/finished").size(), c.finished);
    EXPECT_EQ(rig.node.request("POST", "/start", "{\"contractId\": 7}").status, 200);
    EXPECT_TRUE(waitUntil([&] { return server.requests("/start").size() == c.finished + 1; })) << rig.node.log();
  }
}

// Holds every file of the node's scenarios on its task between taking its
// server and sending, until released (or destroyed).
class HeldFiles {
 public:
  HeldFiles() {
    node::MultinodeDispatch::setHoldBeforeFileSend([this](const std::string&) {
      std::unique_lock lock(mutex_);
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    });
  }
  ~HeldFiles() {
    release();
    node::MultinodeDispatch::setHoldBeforeFileSend(nullptr);
  }
  bool waitHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return held_ > 0; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool released_ = false;
};

// A file that has its server but is not yet sent when its scenario is
// canceled or replaced by a new add goes nowhere: the owner hears nothing
// more of the scenario (after CANCELED), and no server gets a contract for
// the file. The node runs in the test's process to hold the file there.
TEST(MultinodeDispatch, AFileNotYetSentWhenTheScenarioIsCanceledGoesNowhere) {
  enum class Then { Cancel, CancelAndEnd, Replace };
  const struct {
    const char* what;
    Then then;
  } cases[] = {{"canceled, the file goes on at once", Then::Cancel},
               {"canceled, the file goes on once the scenario has left", Then::CancelAndEnd},
               {"replaced by a new add", Then::Replace}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpRecorder owner;
    FakeWorkflowServer server(true);
    node::Config conf;
    conf.address = "127.0.0.1";
    conf.multinode = true;
    node::ScenarioProcessor processor(conf);
    // Every task of the scenario holds it: the processor outlives them all.
    struct Tasks {
      std::weak_ptr<node::ScenarioDescriptor> scenario;
      ~Tasks() { EXPECT_TRUE(waitUntil([&] { return scenario.expired(); })); }
    } tasks;
    HeldFiles held;
    const std::string scenario =
        "{\"contractId\": 7, \"firstJobId\": 1, \"jobs\": [{\"id\": \"1\", \"type\": \"scan\", \"directory\": "
        "\"/media in\", \"next\": [2]}, {\"id\": \"2\", \"type\": \"transcode\"}], \"multinodeDevices\": [" +
        server.device("a") + "], \"owner\": {\"ip\": \"127.0.0.1\", \"port\": " + std::to_string(owner.port()) +
        ", \"http\": \"http\", \"UUID\": \"client\"}}";
    processor.add(node::decodeScenario(scenario));
    tasks.scenario = processor.getProcess(7);
    processor.start(7);
    ASSERT_TRUE(waitUntil([&] { return !server.requests("/start").empty(); }));
    std::smatch key;
    const std::string scan = server.requests("/add_contract").at(0).body;
    ASSERT_TRUE(std::regex_search(scan, key, std::regex("\"UUID\":\"([0-9a-f-]{36})\"")));
    processor.process(key[1], "/media in/a.mov", 1);
    ASSERT_TRUE(held.waitHeld());

    if (c.then == Then::Replace) {
      processor.add(node::decodeScenario(scenario));
    } else {
      processor.cancel(7);
      ASSERT_EQ(posts(owner, "/finished").size(), 1u);
      EXPECT_NE(posts(owner, "/finished")[0].body.find("CANCELED"), std::string::npos);
    }
    if (c.then == Then::CancelAndEnd) {
      ASSERT_TRUE(waitUntil([&] { return !processor.getProcess(7); }));
    }
    const size_t heard = owner.requests().size();
    held.release();
    ASSERT_TRUE(waitUntil([&] { return tasks.scenario.expired(); }));
    EXPECT_EQ(owner.requests().size(), heard);
    EXPECT_EQ(server.requests("/add_contract").size(), 1u);  // the scan alone
  }
}

TEST(MultinodeDispatch, EveryNextJobOfTheScanBecomesAContractOnTheSameServer) {
  MultinodeRig rig;
  rig.jobs =
      "{\"id\": \"1\", \"type\": \"scan\", \"directory\": \"/in\", \"next\": [2, 3]},"
      "{\"id\": \"2\", \"type\": \"copy\", \"directory\": \"/two\"},"
      "{\"id\": \"3\", \"type\": \"copy\"}";
  FakeWorkflowServer server(true);
  const std::string key = rig.startOn(server, server.device("a"));
  ASSERT_FALSE(key.empty());
  rig.reportFile(key, "/in/a.mov", "50");
  EXPECT_EQ(rig.node.request("POST", "/file_count", "{\"contractId\":7,\"result\":\"{\\\"fileCount\\\":1}\"}").status,
            200);
  ASSERT_TRUE(waitUntil([&] { return !posts(rig.owner, "/finished").empty(); }));
  const auto contracts = server.requests("/add_contract");
  ASSERT_EQ(contracts.size(), 3u);
  EXPECT_NE(contracts[1].body.find("\"firstJobId\":2,"), std::string::npos);
  EXPECT_NE(contracts[1].body.find("\"rootDirectory\":\"/in\""), std::string::npos);
  EXPECT_NE(contracts[2].body.find("\"firstJobId\":3,"), std::string::npos);
  EXPECT_NE(contracts[2].body.find("\"rootDirectory\":\"/two\""), std::string::npos);
  ASSERT_FALSE(server.requests("/status/").empty());
  for (const RecordedRequest& poll : server.requests("/status/")) EXPECT_EQ(poll.target, "/status/102");
}

}  // namespace
}  // namespace vorlan::test

namespace vorlan::test {
namespace {

// The whole way on a real server: its scan counts to the node, its own
// endpoint job posts each file to the node's /processFile, and the node runs
// the file there as a contract of its own. Nothing in the test stands in for
// a leg of it.
void runScanOnRealServer(const std::string& scanRoutes) {
  ServerProcess server;
  server.tools().install("vorlan_file_scanner",
                         "err {\"filename\":\"/in/a.mov\",\"progress\":100,\"progressBefore\":0}\\r\\n\n");
  server.start();
  MultinodeRig rig;
  const std::string folder = server.workDir().string();
  rig.jobs = "{\"id\": \"1\", \"type\": \"scan\", \"directory\": \"" + folder + "\", \"next\": [2]" + scanRoutes +
             "}, {\"id\": \"2\", \"type\": \"scan\", \"directory\": \"" + folder + "\"}";
  const std::string device =
      "{\"name\":\"real\",\"address\":\"127.0.0.1\",\"port\":" + std::to_string(server.port()) + "}";
  EXPECT_EQ(rig.node.request("POST", "/add_contract", rig.scenario(device)).status, 200);
  EXPECT_EQ(rig.node.request("POST", "/start", "{\"contractId\": 7}").status, 200);
  ASSERT_TRUE(waitUntil([&] { return !posts(rig.owner, "/finished").empty(); }, std::chrono::seconds(30)))
      << rig.node.log() << server.log();
  EXPECT_NE(posts(rig.owner, "/finished")[0].body.find("DONE"), std::string::npos) << posts(rig.owner, "/finished")[0].body;

  // The server's endpoint job reached the node with the file its scan found.
  // Logs are written and owner posts sent from other threads than the one
  // that posted "finished": each is waited for, never read at once.
  EXPECT_TRUE(waitUntil([&] { return server.log().find("CallEndpointWorker run") != std::string::npos; }));
  EXPECT_TRUE(rig.node.waitLog("ProcessFile is called"));
  EXPECT_TRUE(rig.node.waitLog("file pushed"));
  EXPECT_TRUE(rig.node.waitLog("wait done. status done"));
  EXPECT_EQ(rig.node.log().find("can not find scenario"), std::string::npos);
  const auto scanned = [&] {
    const auto logs = posts(rig.owner, "/log");
    return std::find_if(logs.begin(), logs.end(), [](const RecordedRequest& r) {
             return r.body.find("file scanned /in/a.mov") != std::string::npos;
           }) != logs.end();
  };
  EXPECT_TRUE(waitUntil(scanned));
  // The server's own progress lines are relayed; the node adds the file's value.
  const auto countOf = [&](const auto& match) {
    const auto progress = posts(rig.owner, "/progress");
    return std::count_if(progress.begin(), progress.end(), match);
  };
  const auto serverLine = [](const RecordedRequest& r) { return r.body == "{\"contractId\": 7, \"result\": 100}"; };
  const auto fileLine = [](const RecordedRequest& r) {
    return r.body.find("\"result\":\"[real] > ") != std::string::npos;
  };
  EXPECT_TRUE(waitUntil([&] { return countOf(serverLine) >= 1 && countOf(fileLine) >= 1; }));
  EXPECT_EQ(countOf(serverLine), 1);
  // The scanning contract's scan, then the file's contract, whose first job is the second scan.
  const auto scans = server.tools().calls("vorlan_file_scanner");
  ASSERT_EQ(scans.size(), 2u);
  for (const auto& scan : scans)
    EXPECT_NE(std::find(scan.args.begin(), scan.args.end(), "-d=" + folder), scan.args.end());
}

TEST(MultinodeWithRealServer, ScanCountsOnTheServerAndEachFileRunsThere) { runScanOnRealServer(""); }

// The scanning contract keeps the scan's failure routes, which name jobs that
// only the scenario has: the server takes them as no children.
TEST(MultinodeWithRealServer, AScanWithFailureRoutesRunsToDone) {
  runScanOnRealServer(", \"nextUnsuccess\": [2], \"nextAfterFail\": [9]");
}

}  // namespace
}  // namespace vorlan::test
