// vorlan_tamrel beside the engine stand-in and a QC test server on
// 127.0.0.1: the requests it sends (read back by Python's json and base64),
// the time-code texts, the polls and the exit codes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../rewrap/tests/fake_engine_run.h"
#include "vorlan/testsupport/http_recorder.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;
using fx::RecordedReply;
using fx::RecordedRequest;

const std::string k25p =
    "getTimecode=900000 getTimebase=25 getDuration=250 getRateNumerator=25000 getRateDenominator=1000";
const std::string kDropFrame =
    "getTimecode=107892 getDropFlag=1 getTimebase=30 getDuration=1800 getRateNumerator=30000 getRateDenominator=1001";

std::string totals(int logging, int warning, int critical, const std::string& state = "analyzed") {
  return R"([{"status": {"progress": 100, "logging_total": )" + std::to_string(logging) +
         R"(, "warning_total": )" + std::to_string(warning) + R"(, "critical_total": )" + std::to_string(critical) +
         R"(, "status": ")" + state + R"("}}])";
}

// The QC server as the client reads it: a creation answer, a resume answer
// and one status answer per poll (the last one repeated).
struct QcScript {
  RecordedReply created{200, "OK", "application/json", R"({"id": 42})"};
  RecordedReply resumed{200, "OK", "application/json", R"({"resumed": true})"};
  std::vector<RecordedReply> polls{{200, "OK", "application/json", totals(0, 0, 0)}};
  std::chrono::milliseconds createDelay{0};
};

class QcTestServer {
 public:
  explicit QcTestServer(QcScript script)
      : script_(std::move(script)), recorder_([this](const RecordedRequest& r) { return answer(r); }) {}
  uint16_t port() const { return recorder_.port(); }
  std::vector<RecordedRequest> requests() const { return recorder_.requests(); }

 private:
  RecordedReply answer(const RecordedRequest& request) {
    if (request.method == "POST") {
      std::this_thread::sleep_for(script_.createDelay);
      return script_.created;
    }
    if (request.method == "PUT") return script_.resumed;
    std::lock_guard lock(mutex_);
    const RecordedReply reply = script_.polls[std::min(polls_, script_.polls.size() - 1)];
    ++polls_;
    return reply;
  }

  QcScript script_;
  std::mutex mutex_;
  size_t polls_ = 0;
  fx::HttpRecorder recorder_;
};

std::string python(const std::vector<std::string>& args) {
  const fx::RunResult r = fx::runProgram("/usr/bin/python3", args);
  EXPECT_EQ(r.code, 0) << r.err;
  return r.out;
}

class Tamrel : public ::testing::Test {
 protected:
  std::vector<std::string> args(uint16_t port, std::vector<std::string> extra = {}) const {
    std::vector<std::string> all = {"--source=" + source_.string(), "--username=qc-user", "--password=pass word",
                                    "--host=127.0.0.1",           "--port=" + std::to_string(port), "--template=12"};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }

  fx::FakeEngineTool tool_{"vorlan_tamrel"};
  fx::TempDir in_;
  fs::path source_ = in_ / "clip.final.mxf";
};

TEST_F(Tamrel, CreatesResumesAndPollsTheJob) {
  QcTestServer server({});
  const fx::FakeEngineRun r = tool_.run(args(server.port()), k25p);
  EXPECT_EQ(r.result.code, 0) << r.result.err << r.result.out;
  EXPECT_EQ(r.result.err, source_.string());
  EXPECT_EQ(r.calls, (std::vector<std::string>{"createFileInfo " + source_.string()}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string basic =
      python({"-c", "import base64; print(base64.b64encode(b'qc-user:pass word').decode(), end='')"});
  for (const RecordedRequest& q : requests) {
    EXPECT_EQ(q.version, "HTTP/1.1");
    EXPECT_EQ(q.header("Authorization"), "Basic " + basic);
    EXPECT_EQ(q.header("Content-Type"), "application/json");
    EXPECT_EQ(q.header("Content-Length"), std::to_string(q.body.size()));
  }
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api-1/qc/jobs");
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].target, "/api-1/qc/jobs/42/resume");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].target, "/api-1/qc/jobs/42/files?include_status=true");

  const fs::path body = in_ / "body.json";
  fx::writeFile(body, requests[0].body);
  EXPECT_EQ(python({JOB_BODY_CHECK, body.string(),
                    source_.string(), "12", "10:00:00:00:25/1", "10:00:10:00:25/1"}),
            "");
}

TEST_F(Tamrel, DropFrameTimecodesAndAFreshJobNameEachRun) {
  QcTestServer first({}), second({});
  ASSERT_EQ(tool_.run(args(first.port()), kDropFrame).result.code, 0);
  ASSERT_EQ(tool_.run(args(second.port()), kDropFrame).result.code, 0);
  const fs::path body = in_ / "body.json";
  fx::writeFile(body, first.requests()[0].body);
  EXPECT_EQ(python({JOB_BODY_CHECK, body.string(),
                    source_.string(), "12", "01:00:00;00:30000/1001", "01:01:00;02:30000/1001"}),
            "");
  EXPECT_NE(first.requests()[0].body, second.requests()[0].body);
}

// The password the server passes in the environment counts as the option.
TEST_F(Tamrel, ThePasswordMayComeFromTheEnvironment) {
  QcTestServer server({});
  std::vector<std::string> arguments = args(server.port());
  arguments.erase(arguments.begin() + 2);
  const fx::FakeEngineRun r = tool_.run(arguments, k25p, {{"VORLAN_OPT_PASSWORD", "pass word"}});
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  const std::string basic =
      python({"-c", "import base64; print(base64.b64encode(b'qc-user:pass word').decode(), end='')"});
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Basic " + basic);
}

// A port past 16 bits (or none) is refused: its low bits would reach the
// server listening there.
TEST_F(Tamrel, APortOutsideSixteenBitsIsRefused) {
  QcTestServer server({});
  for (const int64_t port : {int64_t{65536} + server.port(), int64_t{0}, int64_t{-1}}) {
    std::vector<std::string> arguments = args(server.port());
    arguments[4] = "--port=" + std::to_string(port);
    EXPECT_EQ(tool_.run(arguments, k25p).result.code, 70) << port;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Tamrel, NoAuthorizationWithoutAPassword) {
  QcTestServer server({});
  std::vector<std::string> arguments = args(server.port());
  arguments[2] = "--password=";
  ASSERT_EQ(tool_.run(arguments, k25p).result.code, 0);
  for (const RecordedRequest& q : server.requests()) EXPECT_EQ(q.header("Authorization"), "");
}

TEST_F(Tamrel, PollsUntilTheAnalysisIsComplete) {
  QcScript script;
  script.polls = {{200, "OK", "application/json", R"([{"status": {"progress": 50}}])"},
                  {200, "OK", "application/json", totals(0, 0, 0)}};
  QcTestServer server(script);
  const auto started = std::chrono::steady_clock::now();
  const fx::FakeEngineRun r = tool_.run(args(server.port()), k25p);
  EXPECT_EQ(r.result.code, 0) << r.result.err;
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
}

TEST_F(Tamrel, VerdictsAndFailures) {
  const auto reply = [](int status, const std::string& body) { return RecordedReply{status, "X", "application/json", body}; };
  const struct {
    const char* name;
    QcScript script;
    int code;
    bool sourceOnError;
    bool messageOnOutput;
  } cases[] = {
      {"events counted", {.polls = {reply(200, totals(0, 2, 0))}}, 19, true, false},
      {"a critical event", {.polls = {reply(200, totals(0, 0, 1))}}, 19, true, false},
      {"no creation answer", {.created = reply(200, "")}, 17, true, false},
      {"job id 0", {.created = reply(200, R"({"id": 0})")}, 17, true, false},
      {"a creation answer that is no JSON", {.created = reply(200, "<html>")}, 4, false, true},
      {"a creation answer without an id", {.created = reply(201, R"({"error": "x"})")}, 4, false, true},
      {"a creation refused", {.created = reply(401, R"({"error": "x"})")}, 17, true, false},
      {"a creation refused with an id", {.created = reply(500, R"({"id": 42})")}, 17, true, false},
      {"a creation answer with a string id", {.created = reply(201, R"({"id": " 42abc"})")}, 0, true, false},
      {"no resume answer", {.resumed = reply(200, "")}, 18, true, false},
      {"a resume refused", {.resumed = reply(404, R"({"error": "no job"})")}, 18, true, false},
      {"a status refused for good", {.polls = {reply(404, R"({"error": "gone"})")}}, 4, false, true},
      {"a status that is no array", {.polls = {reply(200, "{}")}}, 4, false, true},
      {"totals that cancel each other out", {.polls = {reply(200, totals(-2, 1, 1))}}, 4, false, true},
      {"a creation answer after the 1 s time-out", {.createDelay = std::chrono::milliseconds(1500)}, 17, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QcTestServer server(c.script);
    const fx::FakeEngineRun r = tool_.run(args(server.port()), k25p);
    EXPECT_EQ(r.result.code, c.code) << r.result.err << r.result.out;
    const bool endsWithSource = r.result.err.size() >= source_.string().size() &&
                                r.result.err.compare(r.result.err.size() - source_.string().size(),
                                                     std::string::npos, source_.string()) == 0;
    EXPECT_EQ(endsWithSource, c.sourceOnError) << r.result.err;
    EXPECT_EQ(!r.result.out.empty(), c.messageOnOutput) << r.result.out;
  }
}

TEST_F(Tamrel, ACreationTimeOutLeavesOneLineBeforeTheSource) {
  QcTestServer server({.createDelay = std::chrono::milliseconds(1500)});
  const fx::FakeEngineRun r = tool_.run(args(server.port()), k25p);
  ASSERT_EQ(r.result.code, 17);
  const size_t lineEnd = r.result.err.find('\n');
  ASSERT_NE(lineEnd, std::string::npos) << r.result.err;
  EXPECT_EQ(r.result.err.substr(lineEnd + 1), source_.string());
}

TEST_F(Tamrel, CommandLinesAndTheEngine) {
  QcTestServer server({});
  std::vector<std::string> noTemplate = args(server.port());
  noTemplate.pop_back();
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> env;
    int code;
    std::string err;  // "*": not looked at
  } cases[] = {
      {"help", {"--help"}, {}, 1, ""},
      {"no template", noTemplate, {}, 78, "*"},
      {"no template with help", {"--source=x", "--help"}, {}, 1, ""},
      {"unknown option", args(server.port(), {"--nosuch=1"}), {}, 78, "*"},
      {"a port that is no number", {"--source=" + source_.string(), "--username=u", "--password=p",
                                    "--host=127.0.0.1", "--port=http", "--template=12"},
       {}, 4, ""},
      {"a source the engine cannot describe", {"--source=" + (in_ / "unreadable.mxf").string(), "--username=u",
                                               "--password=p", "--host=127.0.0.1", "--port=1", "--template=1"},
       {}, 5003, (in_ / "unreadable.mxf").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fx::FakeEngineRun r = tool_.run(c.arguments, k25p, c.env);
    EXPECT_EQ(r.result.code, c.code) << r.result.err;
    if (c.err != "*") EXPECT_EQ(r.result.err, c.err);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Tamrel, WithoutAnEngineEndsWith7) {
  fx::TempDir alone, home;
  const fs::path tool = alone / "vorlan_tamrel";
  fs::copy_file(fx::distDir() / "plugins" / "vorlan_tamrel", tool);
  const fx::RunResult r = fx::runProgram(tool, args(1), {.home = home.path()});
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.err, "");
}

}  // namespace
