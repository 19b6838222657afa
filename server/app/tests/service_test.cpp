// Start-up, configuration, log and shut-down of the real server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <csignal>
#include <future>
#include <regex>
#include <thread>

#include "server_process.h"

namespace fs = std::filesystem;

namespace vorlan::test {
namespace {

// Holds a listening socket on 127.0.0.1 and a port for the test's life.
class PortHolder {
 public:
  explicit PortHolder(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 1) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

TEST(ServiceTest, WritesTheDefaultConfigurationWhenMissing) {
  // The default port stays taken (by this test, or by whoever has it), so
  // the server writes its defaults, fails to listen and ends with 0.
  PortHolder holder(9231);
  ServerProcess server;
  server.start(false, false);
  EXPECT_EQ(server.waitExit(std::chrono::seconds(10)), 0);
  const std::string text = readFile(server.configPath());
  Poco::JSON::Parser parser;
  Poco::JSON::Object::Ptr conf = parser.parse(text).extract<Poco::JSON::Object::Ptr>();
  const std::map<std::string, std::string> want = {
      {"port", "9231"},          {"maxQueued", "100"},        {"maxThreads", "16"},
      {"keepAliveTimeout", "10000"}, {"threadIdleTime", "10000"}, {"softwareVersion", "Orn Service 0.0.1"},
      {"serverName", "Orn Service"}, {"loggerType", "File"}};
  EXPECT_EQ(conf->size(), want.size());
  for (const auto& [key, value] : want) EXPECT_EQ(conf->get(key).convert<std::string>(), value) << key;
  EXPECT_TRUE(conf->get("port").isInteger());
  EXPECT_TRUE(conf->get("loggerType").isString());
  EXPECT_NE(text.find("\n  \"port\""), std::string::npos) << text;  // indented by 2
  const std::string log = server.log();
  EXPECT_NE(log.find("[Error]: "), std::string::npos) << log;
  EXPECT_EQ(log.find("Service started on port"), std::string::npos) << log;
}

// (A port past 16 bits ends the start: BadConfigurationsEndTheStart.)
TEST(ServiceTest, PortAndLogLinesFollowThePattern) {
  ServerProcess server;
  const std::string conf = "{\"port\": " + std::to_string(server.port()) + ", \"bindAddress\": \"127.0.0.1\"}";
  server.writeConfig(conf);
  server.start();
  EXPECT_EQ(server.request("GET", "/ping").status, 200);
  EXPECT_EQ(readFile(server.configPath()), conf);
  EXPECT_EQ(server.stop(SIGINT), 0);

  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(server.productFolder() / "logs/service")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                               std::regex(R"(service-\d\d-\d\d-\d{4}-\d\d-\d\d-\d\d\.log)")));
  const std::string log = server.log();
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [^\s\[]+\[\d+\]:\[(Information|Error)\]: .*)");
  std::istringstream lines(log);
  int count = 0;
  for (std::string l; std::getline(lines, l); ++count) EXPECT_TRUE(std::regex_match(l, line)) << l;
  EXPECT_GT(count, 10);
  for (const std::string& wanted :
       {"Service started on port " + std::to_string(server.port()), std::string("Keep alive timeout: 10000"),
        std::string("CoreLoaderWorker::run"), std::string("waitForTerminationRequest")})
    EXPECT_NE(log.find(wanted), std::string::npos) << wanted;
  EXPECT_LT(log.find("Ctrl+C received"), log.find("Service stopped."));
}

TEST(ServiceTest, TerminationSignalsStopCleanly) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    ServerProcess server;
    server.start();
    ASSERT_TRUE(server.waitLog("waitForTerminationRequest"));
    EXPECT_EQ(server.stop(sig), 0);
    const std::string log = server.log();
    ASSERT_NE(log.find("Ctrl+C received"), std::string::npos);
    EXPECT_LT(log.find("Ctrl+C received"), log.find("Service stopped."));
  }
}

// Shut-down stops a running single job and everything its tool started,
// instead of waiting for the tool to end.
TEST(ServiceTest, ShutDownStopsTheRunningSingleJob) {
  ServerProcess server;
  server.tools().install("vorlan_trim", "helper 60000\nsleep 60000\n");
  server.start();
  ASSERT_EQ(server.request("POST", "/trim", R"({"source":"/s/a.mov","inPoint":1,"outPoint":2,"target":"/t/a.mxf"})")
                .status,
            200);
  FakeCall call;
  for (int i = 0; i < 500 && call.helperPid == 0; ++i) {
    const auto calls = server.tools().calls("vorlan_trim");
    if (!calls.empty()) call = calls[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(call.helperPid, 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(server.stop(SIGINT), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(processAlive(call.pid));
  EXPECT_FALSE(processAlive(call.helperPid));
}

// A configuration that names no port (0, or a number past 16 bits, whose
// low bits would name another), or that is no JSON object, ends the start
// with a log line instead of listening where nobody expects.
TEST(ServiceTest, BadConfigurationsEndTheStart) {
  for (const std::string& conf : {std::string(R"({"port": 0, "bindAddress": "127.0.0.1"})"),
                                  std::string(R"({"port": 65536, "bindAddress": "127.0.0.1"})"),
                                  std::string(R"({"port": 70000, "bindAddress": "127.0.0.1"})"),
                                  std::string(R"({"port": -1, "bindAddress": "127.0.0.1"})"),
                                  std::string(R"({"port": "0x10001", "bindAddress": "127.0.0.1"})"),
                                  std::string(R"([{"port": 9231}])")}) {
    SCOPED_TRACE(conf);
    ServerProcess server;
    server.writeConfig(conf);
    server.start(false);
    EXPECT_EQ(server.waitExit(std::chrono::seconds(20)), 0);
    EXPECT_EQ(server.log().find("Service started"), std::string::npos);
    EXPECT_NE(server.log().find("service.conf"), std::string::npos) << server.log();
  }
}

TEST(ServiceTest, DaemonKeepsTheWorkingFolderForTools) {
  ServerProcess server;
  const fs::path pidFile = server.homeDir() / "server.pid";
  server.setArguments({"--daemon", "--pidfile=" + pidFile.string()});
  server.start(false);
  EXPECT_EQ(server.waitExit(std::chrono::seconds(10)), 0);  // the launching process
  ASSERT_TRUE(server.waitListening());
  ASSERT_TRUE(server.waitLog("waitForTerminationRequest"));
  EXPECT_EQ(server.tools().calls("vorlan_core_loader").size(), 1u);
  EXPECT_EQ(server.request("GET", "/whereami").body,
            "{\"working_directory\":\"" + fs::canonical(server.workDir()).string() + "\"}");
  const int daemon = std::stoi(readFile(pidFile));
  ::kill(daemon, SIGTERM);
  for (int i = 0; i < 500 && processAlive(daemon); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(processAlive(daemon));
  EXPECT_TRUE(server.waitLog("Service stopped."));
}

TEST(ServiceTest, SettingsAreNotExpandedFromTheEnvironment) {
  ServerProcess server;
  server.writeConfig("{\"port\": " + std::to_string(server.port()) +
                     R"(, "bindAddress": "127.0.0.1", "softwareVersion": "v ${system.env.HOME}"})");
  server.start();
  EXPECT_EQ(server.request("GET", "/ping").header("Server"), "v ${system.env.HOME}");
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST(ServiceTest, ServesWhileTheCoreLoaderRunsAndWaitsForIt) {
  ServerProcess server;
  server.tools().install("vorlan_core_loader", "sleep 1500\nexit 0\n");
  server.start();
  EXPECT_EQ(server.request("GET", "/ping").status, 200);
  EXPECT_EQ(server.log().find("waitForTerminationRequest"), std::string::npos);
  EXPECT_TRUE(server.waitLog("waitForTerminationRequest"));
  ASSERT_EQ(server.tools().calls("vorlan_core_loader").size(), 1u);
  EXPECT_TRUE(server.tools().calls("vorlan_core_loader")[0].args.empty());
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST(ServiceTest, MissingCoreLoaderEndsTheServiceWithZero) {
  ServerProcess server;
  fs::remove(server.tools().plugins() / "vorlan_core_loader");
  server.start(false);
  const auto code = server.waitExit(std::chrono::seconds(10));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  const std::string log = server.log();
  EXPECT_NE(log.find("Service started on port"), std::string::npos);
  EXPECT_NE(log.find("[Error]"), std::string::npos) << log;
  EXPECT_EQ(log.find("waitForTerminationRequest"), std::string::npos);
}

TEST(ServiceTest, BusyPortEndsTheServiceWithZero) {
  ServerProcess server;
  PortHolder holder(server.port());
  ASSERT_TRUE(holder.held());
  server.start(false);
  const auto code = server.waitExit(std::chrono::seconds(10));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  const std::string log = server.log();
  EXPECT_NE(log.find("[Error]"), std::string::npos) << log;
  EXPECT_EQ(log.find("Service started on port"), std::string::npos);
  EXPECT_TRUE(server.tools().calls("vorlan_core_loader").empty());
}

// Starts the server with every file it writes held to 60 bytes, as a full
// disk would cut them (SIGXFSZ ignored, so a write past the size fails with
// EFBIG instead of ending the process).
void limitFileSizes(ServerProcess& server) {
  server.setLauncher({"/bin/sh", "-c", "trap '' XFSZ; exec /usr/bin/prlimit --fsize=60 -- \"$@\"", "sh"});
}

std::vector<std::string> fileNames(const fs::path& folder) {
  std::vector<std::string> names;
  if (fs::exists(folder))
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

// A log that cannot be written costs the log lines only: the server serves
// and stops on a termination request.
TEST(ServiceTest, AnUnwritableLogNeitherStopsNorHangsTheServer) {
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
  ServerProcess server;
  server.writeConfig("{\"port\": " + std::to_string(server.port()) + ", \"bindAddress\": \"127.0.0.1\"}");
  limitFileSizes(server);
  server.start();
  EXPECT_EQ(server.request("GET", "/ping").status, 200);
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

// A console that nobody reads (standard error a full pipe) costs its own
// copy of the lines only: the log file goes on and the server stops.
TEST(ServiceTest, AConsoleThatNobodyReadsNeitherStopsTheLogNorTheServer) {
  ServerProcess server;
  server.writeConfig("{\"port\": " + std::to_string(server.port()) + ", \"bindAddress\": \"127.0.0.1\"}");
  // Standard error a pipe whose reading end the server holds and never reads.
  server.setLauncher({"/usr/bin/python3", "-c",
                      "import os, sys\nr, w = os.pipe()\nos.dup2(w, 2)\nos.set_inheritable(r, True)\n"
                      "os.execv(sys.argv[1], sys.argv[1:])"});
  server.start();
  // Request lines that the log takes, more of them than the pipe holds.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(server.request("GET", "/" + std::string(15000, 'u')).status, 404);
  EXPECT_EQ(server.request("GET", "/whereami").status, 200);
  EXPECT_TRUE(server.waitLog("URI>\tGET /whereami"));
  EXPECT_EQ(server.stop(SIGTERM), 0);
  EXPECT_NE(server.log().find("Service stopped."), std::string::npos);
}

// The lines that the registry, the start route and the owner calls write to
// the console themselves go out as the log's copy does: with standard
// output and error a full pipe, a refused contract is still answered, a
// contract whose owner cannot be reached still ends, and the server stops.
TEST(ServiceTest, AConsoleThatNobodyReadsHoldsNoRequestAndNoContract) {
  std::future<void> requests;  // ends before the server is gone: a request held by the server ends with it
  ServerProcess server;
  server.writeConfig("{\"port\": " + std::to_string(server.port()) + ", \"bindAddress\": \"127.0.0.1\"}");
  server.setLauncher({"/usr/bin/python3", "-c",
                      "import os, sys\nr, w = os.pipe()\nos.dup2(w, 1)\nos.dup2(w, 2)\nos.set_inheritable(r, True)\n"
                      "os.execv(sys.argv[1], sys.argv[1:])"});
  server.tools().install("vorlan_move", "err /out/produced.mov\nexit 0\n");
  server.start();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(server.request("GET", "/" + std::string(15000, 'u')).status, 404);
  ASSERT_TRUE(server.waitLog("URI>\tGET /" + std::string(15000, 'u')));
  const uint16_t noOwner = freePort();
  requests = std::async(std::launch::async, [&] {
    // Refused contracts: each writes its reason (with the id it could not
    // read) or "empty contract" on standard error.
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(server.request("POST", "/add_contract", R"({"contractId":")" + std::string(15000, 'c') + R"(","jobs":[]})")
                    .status,
                400);
    EXPECT_EQ(server.request("POST", "/add_contract", "").status, 400);
    // Every owner call fails and writes why on standard error.
    EXPECT_EQ(server.request("POST", "/add_contract",
                             R"({"contractId":41,"firstJobId":1,"owner":{"ip":"127.0.0.1","port":)" +
                                 std::to_string(noOwner) +
                                 R"(},"jobs":[{"id":1,"type":"copy","source":"/in/a.mov","directory":"/out1",)"
                                 R"("namePattern":"x"}]})")
                  .status,
              200);
    EXPECT_EQ(server.request("POST", "/start", R"({"contractId":41})").status, 200);
    EXPECT_EQ(server.waitContractEnd(41, std::chrono::seconds(20)), "done");
    EXPECT_EQ(server.request("GET", "/whereami").status, 200);
  });
  ASSERT_EQ(requests.wait_for(std::chrono::seconds(40)), std::future_status::ready);
  requests.get();
  EXPECT_EQ(server.stop(SIGTERM), 0);
  EXPECT_NE(server.log().find("Service stopped."), std::string::npos);
}

// Files the server writes appear whole or not at all: a write cut short
// leaves no configuration that every later start refuses, and no report
// that looks finished.
TEST(ServiceTest, FilesCutShortByAFullDiskAreNotLeftBehind) {
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
  {
    SCOPED_TRACE("service.conf");
    ServerProcess server;
    limitFileSizes(server);
    server.start(false, false);
    EXPECT_EQ(server.waitExit(std::chrono::seconds(20)), 0);
    EXPECT_EQ(fileNames(server.productFolder()), std::vector<std::string>{"logs"});
  }
  {
    SCOPED_TRACE("report");
    ServerProcess server;
    server.writeConfig("{\"port\": " + std::to_string(server.port()) + ", \"bindAddress\": \"127.0.0.1\"}");
    // A copy tool that writes nothing (the fake tools record their calls in files).
    const fs::path move = server.tools().plugins() / "vorlan_move";
    fs::remove(move);
    writeFile(move, "#!/bin/sh\nexit 0\n");
    fs::permissions(move, fs::perms::owner_all);
    limitFileSizes(server);
    server.start();
    const std::string contract =
        R"({"contractId":7,"contractName":")" + std::string(100, 'n') +
        R"(","firstJobId":1,"jobs":[{"id":1,"type":"copy","source":"/in/a.mov","directory":"/o","namePattern":"x"}]})";
    ASSERT_EQ(server.request("POST", "/add_contract", contract).status, 200);
    ASSERT_EQ(server.request("POST", "/start", R"({"contractId":7})").status, 200);
    EXPECT_EQ(server.waitContractEnd(7), "done");
    EXPECT_EQ(server.stop(SIGTERM), 0);  // the contract's thread, and its report, have ended
    EXPECT_EQ(fileNames(server.productFolder() / "reports"), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vorlan::test
