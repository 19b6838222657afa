// Contracts end to end: the real server runs job trees whose tools are fake
// tools, and reports to an HTTP recorder standing in for the owner.
#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <csignal>
#include <regex>
#include <thread>

#include "server_process.h"
#include "vorlan/testsupport/http_recorder.h"

namespace fs = std::filesystem;

namespace vorlan::test {
namespace {

using namespace std::chrono_literals;

// Each test installs scripts for the fake tools, adds a contract over HTTP, starts it, and then
// watches the run from three sides: the state the server reports, the calls the fake tools
// recorded, and the messages the owner received. These advance independently of one another, so
// the helpers poll up to a limit, and the tests wait on each side before counting. The replies to
// start and cancel do not tell whether anything happened, so the proof comes from process ids,
// call counts and messages. A contract has to be added before it is started, and its tools
// installed before that start.
class ContractTest : public ::testing::Test {
 protected:
  void SetUp() override { server.start(); }

  // Two copy jobs: 1 → next 2 (or nextAfterFail 2 with `afterFail`).
  std::string contract(int id, bool afterFail = false) const {
    // The owner's port is put in at run time, because the recorder listens on a port of its own.
    // The ${system.env.HOME} in the name is literal text here, and the report is expected to carry
    // it unchanged.
    return "{\"contractId\":" + std::to_string(id) +
           R"(,"contractName":"Nightly ${system.env.HOME}","firstJobId":"1","logPrefix":"[dev1]",)"
           R"("owner":{"ip":"127.0.0.1","port":)" +
           std::to_string(owner.port()) + R"(,"UUID":"u-1"},"jobs":[)"
           R"({"id":1,"type":"copy","source":"/in/a.mov","directory":"/out1","namePattern":"x",)" +
           (afterFail ? R"("nextAfterFail":[2]},)" : R"("next":[2]},)") +
           R"({"id":2,"type":"copy","source":"/in/b.mov","directory":"/out2","namePattern":"y"}]})";
  }
  // Returns void because a fatal gtest assertion compiles only in such a function. A failure here
  // leaves this helper, not the calling test.
  void add(const std::string& document) {
    ASSERT_EQ(server.request("POST", "/add_contract", document).status, 200);
  }
  // The body reads SUCCESS even when the start is refused, so a caller has to look at the tool
  // calls to learn whether a run began.
  std::string startContract(int id) { return server.request("POST", "/start", contractId(id)).body; }
  // Starts the contract again once its last run has unwound: the state
  // reads done (or canceled) a moment before the run's thread lets go, and a
  // start before that does nothing. True once the move tool ran again.
  bool startAgain(int id) {
    // Calls of earlier runs stay in the list, so a new run shows as growth over this count, not as
    // a list that is no longer empty.
    const size_t before = server.tools().calls("vorlan_move").size();
    for (int i = 0; i < 200; ++i) {
      // Repeating the start does no harm, since a start during a run does nothing. 200 rounds of 5
      // looks, 10 ms apart, give about 10 s plus the time of the requests.
      startContract(id);
      for (int j = 0; j < 5; ++j) {
        if (server.tools().calls("vorlan_move").size() > before) return true;
        std::this_thread::sleep_for(10ms);
      }
    }
    return false;
  }
  std::string cancelContract(int id) { return server.request("POST", "/cancel", contractId(id)).body; }
  static std::string contractId(int id) { return "{\"contractId\":" + std::to_string(id) + "}"; }

  // Reads the state afresh on each call. A reply that is not JSON or has no status throws, which
  // gtest reports as a failure of the test.
  std::string state(int id) {
    Poco::JSON::Parser parser;
    const std::string body = server.request("GET", "/status/" + std::to_string(id)).body;
    return parser.parse(body).extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("status");
  }
  // 500 polls 20 ms apart make a limit of about 10 s. A state that comes and goes between two
  // polls is missed, so wait for states that last.
  bool waitState(int id, const std::string& wanted) {
    for (int i = 0; i < 500; ++i) {
      if (state(id) == wanted) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The calls of the fake move tool, once there are `count` of them.
  std::vector<FakeCall> waitCalls(size_t count) {
    for (int i = 0; i < 500; ++i) {
      const auto calls = server.tools().calls("vorlan_move");
      if (calls.size() >= count) return calls;
      std::this_thread::sleep_for(20ms);
    }
    // After the limit the shorter list is returned as it is, so the caller's size check fails and
    // shows the real count. Check the size before indexing.
    return server.tools().calls("vorlan_move");
  }
  // The owner messages other than "log" and "progress", in arrival order.
  std::vector<RecordedRequest> endMessages() const {
    std::vector<RecordedRequest> out;
    // Picking the two targets by name keeps the checks independent of how many log and progress
    // messages a run sends.
    for (const RecordedRequest& r : owner.requests())
      if (r.target == "/finished" || r.target == "/report") out.push_back(r);
    return out;
  }
  // Returns at the limit with whatever has arrived, and can also return more than `count`, so
  // callers compare the size exactly.
  std::vector<RecordedRequest> endMessages(size_t count) const {
    for (int i = 0; i < 500 && endMessages().size() < count; ++i) std::this_thread::sleep_for(20ms);
    return endMessages();
  }

  // Declared before the server, so it is destroyed after it: the owner still listens while the
  // server goes down and may be sending its last messages.
  HttpRecorder owner;
  ServerProcess server;
};

TEST_F(ContractTest, RunsToDoneAndReportsToTheOwner) {
  server.tools().install("vorlan_move", "err /out/produced.mov\nexit 0\n");
  add(contract(31));
  // Adding a contract does not run it.
  EXPECT_EQ(state(31), "idle");
  EXPECT_EQ(startContract(31), R"({"status":"SUCCESS"})");
  ASSERT_TRUE(waitState(31, "done"));
  EXPECT_EQ(waitCalls(2).size(), 2u);

  // The state can read done before the owner has both messages, so they get a wait of their own. A
  // run that ends well sends /finished first and /report second.
  const auto messages = endMessages(2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].target, "/finished");
  // The result is a string made of the log prefix, " > " and a JSON text, which is why the inner
  // quotes arrive escaped.
  EXPECT_EQ(messages[0].body, R"({"UUID":"u-1","contractId":31,"result":"[dev1] > {\"message\": \"DONE\"}"})");
  EXPECT_EQ(messages[1].target, "/report");

  // Each copy job adds its own line, while the closing line names just b, from the source
  // /in/b.mov of the last job.
  const std::string expected =
      "Contract: Nightly ${system.env.HOME}\n"
      "copied 1 files to /out1 directory \n\n"
      "copied 1 files to /out2 directory \n\n"
      "Success file processed 1 files b, \n";
  std::vector<fs::path> reports;
  for (const auto& e : fs::directory_iterator(server.productFolder() / "reports")) reports.push_back(e.path());
  ASSERT_EQ(reports.size(), 1u);
  // regex_match has to cover the whole name, so a prefix or a second extension would fail too.
  EXPECT_TRUE(std::regex_match(reports[0].filename().string(),
                               std::regex(R"(result\d\d-\d\d-\d{4}-\d\d-\d\d-\d\d\.txt)")));
  EXPECT_EQ(readFile(reports[0]), expected);

  Poco::JSON::Parser parser;
  Poco::JSON::Object::Ptr body = parser.parse(messages[1].body).extract<Poco::JSON::Object::Ptr>();
  std::string result = body->getValue<std::string>("result");
  ASSERT_EQ(result.rfind("[dev1] > ", 0), 0u) << result;
  // "[dev1]" has 6 characters and " > " has 3, so the JSON text starts at offset 9. It is a
  // document inside a string, hence the second parse.
  Poco::JSON::Object::Ptr report = parser.parse(result.substr(9)).extract<Poco::JSON::Object::Ptr>();
  EXPECT_EQ(report->getValue<int>("contractId"), 31);
  EXPECT_EQ(report->getValue<std::string>("message"), "\nREPORT: \n" + expected);
}

TEST_F(ContractTest, ADoneContractStartedAgainRunsItsToolsAgain) {
  server.tools().install("vorlan_move", "err /out/produced.mov\nexit 0\n");
  add(contract(32));
  EXPECT_EQ(startContract(32), R"({"status":"SUCCESS"})");
  ASSERT_TRUE(waitState(32, "done"));
  // The first run's calls and messages must all be in before the restart. Calls and messages add
  // up over both runs, so the totals below are 2 + 2 = 4.
  ASSERT_EQ(waitCalls(2).size(), 2u);
  ASSERT_EQ(endMessages(2).size(), 2u);
  EXPECT_TRUE(startAgain(32));
  EXPECT_EQ(waitCalls(4).size(), 4u);
  EXPECT_EQ(endMessages(4).size(), 4u);
  EXPECT_TRUE(waitState(32, "done"));
}

// The second run reads its own jobs only: job 2, which failed in the first
// run, has not run yet, so the status is no error and the progress holds the
// start's share alone while job 1 runs; cancelled, the run reads canceled.
TEST_F(ContractTest, ASecondRunReadsNoResultOfTheFirst) {
  server.tools().install("vorlan_move", "err /out/produced.mov\nexit 0\n");
  server.tools().install("vorlan_hash_sum", "exit 4\n");
  add(R"({"contractId":40,"firstJobId":1,"jobs":[)"
      R"({"id":1,"type":"copy","source":"/in/a.mov","directory":"/out1","namePattern":"x","next":[2]},)"
      R"({"id":2,"type":"hash_sum","filename":"/in/a.mov","directory":"/in"}]})");
  startContract(40);
  ASSERT_EQ(waitCalls(1).size(), 1u);
  for (int i = 0; i < 500 && server.tools().calls("vorlan_hash_sum").empty(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(server.tools().calls("vorlan_hash_sum").size(), 1u);
  EXPECT_TRUE(waitState(40, "error"));

  server.tools().install("vorlan_move", "sleep 20000\nexit 0\n");
  ASSERT_TRUE(startAgain(40));
  const auto calls = waitCalls(2);
  ASSERT_EQ(calls.size(), 2u);
  Poco::JSON::Parser parser;
  Poco::JSON::Object::Ptr reply =
      parser.parse(server.request("GET", "/status/40").body).extract<Poco::JSON::Object::Ptr>();
  EXPECT_EQ(reply->getValue<std::string>("status"), "processing");
  EXPECT_NEAR(reply->getValue<double>("progress"), 100.0 / 3, 1e-9);

  EXPECT_EQ(cancelContract(40), R"({"status":"SUCCESS"})");
  for (int i = 0; i < 250 && processAlive(calls[1].pid); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(processAlive(calls[1].pid));
  EXPECT_TRUE(waitState(40, "canceled"));
  EXPECT_EQ(server.tools().calls("vorlan_hash_sum").size(), 1u);
}

// A run's report lists the files of that run alone: the second run of a
// done contract reports its own copies, not the first run's with them.
TEST_F(ContractTest, ASecondRunReportsItsOwnFilesOnly) {
  const std::string head = "Contract: Nightly ${system.env.HOME}\n";
  const std::string bothCopied = head +
                                 "copied 1 files to /out1 directory \n\ncopied 1 files to /out2 directory \n\n"
                                 "Success file processed 1 files b, \n";
  const struct {
    const char* name;
    const char* secondMove;  // the move tool of the second run
    std::string secondReport;
  } cases[] = {
      {"done again", "err /out/produced.mov\nexit 0\n", bothCopied},
      {"first job fails", "exit 4\n",
       head + "copied 0 files to /out1 directory \n\ncopied 0 files to /out2 directory \n\n"},
  };
  // The report text that one "report" message carries.
  auto reportOf = [](const RecordedRequest& message) {
    Poco::JSON::Parser parser;
    const std::string result =
        parser.parse(message.body).extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("result");
    if (result.rfind("[dev1] > ", 0) != 0) return "no prefix: " + result;
    return parser.parse(result.substr(9)).extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("message");
  };
  int id = 50;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = endMessages().size();
    server.tools().install("vorlan_move", "err /out/produced.mov\nexit 0\n");
    add(contract(++id));
    startContract(id);
    ASSERT_EQ(endMessages(before + 2).size(), before + 2);
    server.tools().install("vorlan_move", c.secondMove);
    ASSERT_TRUE(startAgain(id));
    const auto messages = endMessages(before + 4);
    ASSERT_EQ(messages.size(), before + 4);
    ASSERT_EQ(messages[before + 1].target, "/report");
    ASSERT_EQ(messages[before + 3].target, "/report");
    EXPECT_EQ(reportOf(messages[before + 1]), "\nREPORT: \n" + bothCopied);
    EXPECT_EQ(reportOf(messages[before + 3]), "\nREPORT: \n" + c.secondReport);
  }
}

TEST_F(ContractTest, CancelDuringARunningToolKillsItAndEndsCanceled) {
  server.tools().install("vorlan_move", "sleep 20000\nexit 0\n");
  add(contract(32));
  startContract(32);
  // The process id is needed for the checks below, so the cancel is sent only once the tool is
  // known to have started.
  const auto calls = waitCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(processAlive(calls[0].pid));
  EXPECT_EQ(startContract(32), R"({"status":"SUCCESS"})");  // a second start is refused
  EXPECT_EQ(cancelContract(32), R"({"status":"SUCCESS"})");
  // Waits at most 250 × 20 ms = 5 s, much less than the tool would sleep, so a tool found dead
  // here was killed and did not simply finish.
  for (int i = 0; i < 250 && processAlive(calls[0].pid); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(processAlive(calls[0].pid));
  EXPECT_TRUE(waitState(32, "canceled"));

  // A canceled run reports in the opposite order to one that is done: /report comes first and
  // /finished last.
  const auto messages = endMessages(2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].target, "/report");
  EXPECT_EQ(messages[1].target, "/finished");
  EXPECT_EQ(messages[1].body, R"({"UUID":"u-1","contractId":32,"result":"[dev1] > {\"message\": \"CANCELED\"}"})");
  // That nothing more arrives cannot be polled for, so a fixed pause gives a late message time to
  // show up.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(endMessages().size(), 2u);  // no DONE follows
  EXPECT_EQ(state(32), "canceled");
  EXPECT_EQ(server.tools().calls("vorlan_move").size(), 1u);  // job 2 never ran
}

// A helper that the tool started and that keeps the tool's pipes open ends
// with the cancel too; the contract can run again.
TEST_F(ContractTest, CancelEndsEverythingTheToolStarted) {
  server.tools().install("vorlan_move", "helper 60000\nexit 0\n");
  add(contract(39));
  startContract(39);
  FakeCall call;
  // The call may be listed before its helper's process id is known, so the first call is read
  // again until the id is no longer 0.
  for (int i = 0; i < 500 && call.helperPid == 0; ++i) {
    const auto calls = server.tools().calls("vorlan_move");
    if (!calls.empty()) call = calls[0];
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(call.helperPid, 0);
  EXPECT_EQ(cancelContract(39), R"({"status":"SUCCESS"})");
  for (int i = 0; i < 250 && (processAlive(call.pid) || processAlive(call.helperPid)); ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(processAlive(call.pid));
  EXPECT_FALSE(processAlive(call.helperPid));
  EXPECT_TRUE(waitState(39, "canceled"));
  // Without a new script the second run would start the long-lived helper again and not reach done
  // in time.
  server.tools().setScript("vorlan_move", "exit 0\n");
  // The canceled run made 1 call and the new one makes 2, hence the 3 calls below.
  EXPECT_TRUE(startAgain(39));
  EXPECT_EQ(waitCalls(3).size(), 3u);  // both jobs ran again
  EXPECT_TRUE(waitState(39, "done"));
}

// The cancel may come before or after the first tool starts, so the test does not fix the number
// of calls. It asks that whatever did start is dead and that the state stays canceled.
TEST_F(ContractTest, CancelRightAfterTheStartReplyStopsTheRun) {
  server.tools().install("vorlan_move", "sleep 20000\nexit 0\n");
  add(contract(38));
  EXPECT_EQ(startContract(38), R"({"status":"SUCCESS"})");
  EXPECT_EQ(cancelContract(38), R"({"status":"SUCCESS"})");
  EXPECT_TRUE(waitState(38, "canceled"));
  // Gives a tool that was just being started time to appear in the list, which may also be empty.
  std::this_thread::sleep_for(200ms);
  for (const FakeCall& call : server.tools().calls("vorlan_move")) {
    for (int i = 0; i < 250 && processAlive(call.pid); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(processAlive(call.pid));
  }
  EXPECT_EQ(state(38), "canceled");
}

TEST_F(ContractTest, ARunWhoseJobFailedIsStillRunningForCancelAndStart) {
  // Job 1 fails, so the status reads error while job 2 (after the failure) still runs.
  server.tools().install("vorlan_hash_sum", "exit 4\n");
  server.tools().install("vorlan_move", "sleep 20000\nexit 0\n");
  add(R"({"contractId":33,"firstJobId":1,"jobs":[)"
      R"({"id":1,"type":"hash_sum","filename":"/in/a.mov","directory":"/in","nextAfterFail":[2]},)"
      R"({"id":2,"type":"copy","source":"/in/b.mov","directory":"/out2","namePattern":"y"}]})");
  startContract(33);
  // Job 2 is reached only through nextAfterFail, so its call proves that job 1 has already failed.
  const auto calls = waitCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(state(33), "error");
  EXPECT_EQ(startContract(33), R"({"status":"SUCCESS"})");
  EXPECT_EQ(cancelContract(33), R"({"status":"SUCCESS"})");
  for (int i = 0; i < 250 && processAlive(calls[0].pid); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(processAlive(calls[0].pid));
  // The cancel does not hide the failure of job 1.
  EXPECT_EQ(state(33), "error");
  // One call of each tool shows that the start sent during the run was refused in spite of its
  // SUCCESS reply.
  EXPECT_EQ(server.tools().calls("vorlan_hash_sum").size(), 1u);
  EXPECT_EQ(server.tools().calls("vorlan_move").size(), 1u);
}

TEST_F(ContractTest, ReplacingARunningContractKeepsItsRunAlive) {
  // The sleep is long enough to register the contract again in the middle of the run, and short
  // enough for the run to end within the waits.
  server.tools().install("vorlan_move", "sleep 700\nexit 0\n");
  add(contract(34));
  startContract(34);
  ASSERT_EQ(waitCalls(1).size(), 1u);
  add(contract(34));  // the same id again while the first one runs
  // The id now stands for the new contract, which has not been started, although the old run goes
  // on.
  EXPECT_EQ(state(34), "idle");
  const auto messages = endMessages(2);  // the replaced contract finishes its run
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].target, "/finished");
  EXPECT_NE(messages[0].body.find("DONE"), std::string::npos);
  EXPECT_EQ(server.request("GET", "/ping").status, 200);
}

// A run whose contract a later registration under the same id has replaced
// is still stopped, by a cancel of that id and by the shut-down.
class ReplacedContractTest : public ContractTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReplacedContractTest, TheRunOfAReplacedContractCanStillBeStopped) {
  const bool byShutDown = GetParam();
  server.tools().install("vorlan_move", "sleep 20000\nexit 0\n");
  add(contract(39));
  startContract(39);
  const auto calls = waitCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  add(contract(39));
  // After the shut-down the server answers no requests, so the checks that follow use just the
  // process table, the recorder and the recorded tool calls.
  if (byShutDown) {
    EXPECT_EQ(server.stop(SIGTERM), 0);
  } else {
    EXPECT_EQ(cancelContract(39), R"({"status":"SUCCESS"})");
  }
  for (int i = 0; i < 250 && processAlive(calls[0].pid); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(processAlive(calls[0].pid));
  const auto messages = endMessages(2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].target, "/finished");
  EXPECT_NE(messages[1].body.find("CANCELED"), std::string::npos);
  // A single call means that neither job 2 of the stopped run nor a job of the new contract was
  // started.
  EXPECT_EQ(server.tools().calls("vorlan_move").size(), 1u);
}

// Bool() yields false and then true: first the stop by a cancel, then the one by the shut-down.
INSTANTIATE_TEST_SUITE_P(ByCancelAndByShutDown, ReplacedContractTest, ::testing::Bool());

TEST_F(ContractTest, ShutDownCancelsRunningContracts) {
  server.tools().install("vorlan_move", "sleep 20000\nexit 0\n");
  add(contract(35));
  startContract(35);
  const auto calls = waitCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(server.stop(SIGTERM), 0);
  // There is no polling here: the tool has to be gone by the time the server has exited.
  EXPECT_FALSE(processAlive(calls[0].pid));
  const auto messages = endMessages(2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[1].body.find("CANCELED"), std::string::npos);
}

TEST_F(ContractTest, RunFailuresEndInErrorWithoutOwnerMessages) {
  server.tools().install("vorlan_move", "exit 0\n");
  // This contract names no first job, and the next one has an owner without an ip. Both are
  // accepted when added and fail only when started.
  const std::string noFirst = R"({"contractId":36,"owner":{"ip":"127.0.0.1","port":)" + std::to_string(owner.port()) +
                              R"(},"jobs":[{"id":1,"type":"copy","source":"/a","directory":"/o","namePattern":"x"}]})";
  const std::string noIp = R"({"contractId":37,"firstJobId":1,"owner":{"port":1},"jobs":[)"
                           R"({"id":1,"type":"copy","source":"/a","directory":"/o","namePattern":"x"}]})";
  add(noFirst);
  add(noIp);
  startContract(36);
  startContract(37);
  EXPECT_TRUE(waitState(36, "error"));
  EXPECT_TRUE(waitState(37, "error"));
  EXPECT_TRUE(server.waitLog("something was wrong "));
  // Both runs have ended by now, so the empty list is final. The owner check below covers every
  // message, log and progress included.
  EXPECT_TRUE(server.tools().calls("vorlan_move").empty());
  EXPECT_TRUE(owner.requests().empty());
}

// A rewrap without its target folder or bit rate runs no tool: the job has
// failed, so the run ends and the contract reads error, and the owner heard
// why. Its next job does not run.
TEST_F(ContractTest, ARewrapWithoutItsSettingsFailsTheContract) {
  server.tools().install("vorlan_move", "exit 0\n");
  server.tools().install("vorlan_rewrap", "exit 0\n");
  add(R"({"contractId":38,"firstJobId":1,"owner":{"ip":"127.0.0.1","port":)" + std::to_string(owner.port()) +
      R"(},"jobs":[{"id":1,"type":"rewrap","targetDirectory":"/out","wrapper":"mxf","filename":"/in/a.mov",)"
      R"("next":[2]},)"
      R"({"id":2,"type":"copy","source":"/a","directory":"/o","namePattern":"x"}]})");
  startContract(38);
  const auto messages = endMessages(2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].target, "/finished");
  EXPECT_EQ(state(38), "error");
  EXPECT_TRUE(server.tools().calls("vorlan_rewrap").empty());
  EXPECT_TRUE(server.tools().calls("vorlan_move").empty());
  bool heard = false;
  for (const RecordedRequest& r : owner.requests())
    heard = heard || (r.target == "/log" && r.body.find("job failed: rewrap has no cbr setting") != std::string::npos);
  EXPECT_TRUE(heard);
}

// A rewrap without its container behind a copy: the rewrap has failed and
// runs no tool, and the contract's report (the copy's and the rewrap's
// entries) is still written and reaches the owner.
TEST_F(ContractTest, ARewrapWithoutItsContainerKeepsTheReport) {
  server.tools().install("vorlan_move", "err /out/produced.mov\nexit 0\n");
  server.tools().install("vorlan_rewrap", "exit 0\n");
  add(R"({"contractId":39,"contractName":"r","firstJobId":1,"owner":{"ip":"127.0.0.1","port":)" +
      std::to_string(owner.port()) +
      R"(},"jobs":[{"id":1,"type":"copy","source":"/in/a.mov","directory":"/out1","namePattern":"x","next":[2]},)"
      R"({"id":2,"type":"rewrap","targetDirectory":"/out","cbr":1,"filenamePattern":"x","filename":"/in/a.mov"}]})");
  startContract(39);
  const auto messages = endMessages(2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].target, "/finished");
  EXPECT_EQ(messages[1].target, "/report");
  EXPECT_EQ(state(39), "error");
  EXPECT_TRUE(server.tools().calls("vorlan_rewrap").empty());
  const std::string expected = "Contract: r\ncopied 1 files to /out1 directory \n\nrewrap to :\n\n";
  std::vector<fs::path> reports;
  for (const auto& e : fs::directory_iterator(server.productFolder() / "reports")) reports.push_back(e.path());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(readFile(reports[0]), expected);
  EXPECT_FALSE(server.waitLog("something was wrong with report", 0ms));
}

// Ids are numbers however they are written: jobs whose ids carry leading
// zeros or a sign run as any others, and their report reaches the owner.
TEST_F(ContractTest, IdsWrittenWithLeadingZerosOrASignKeepTheReport) {
  server.tools().install("vorlan_move", "err /out/produced.mov\nexit 0\n");
  // firstJobId 1 has to find the job written "01", and next 2 the job written "+2".
  add(R"({"contractId":40,"firstJobId":1,"owner":{"ip":"127.0.0.1","port":)" + std::to_string(owner.port()) +
      R"(},"jobs":[{"id":"01","type":"copy","source":"/in/a.mov","directory":"/out1","namePattern":"x","next":[2]},)"
      R"({"id":"+2","type":"copy","source":"/in/b.mov","directory":"/out2","namePattern":"y"}]})");
  startContract(40);
  EXPECT_EQ(server.waitContractEnd(40), "done");
  const auto messages = endMessages(2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].target, "/report");
  // The body is JSON, in which line breaks are escaped, so the pieces searched for stop short of
  // the line ends.
  for (const char* line : {"copied 1 files to /out1 directory", "copied 1 files to /out2 directory",
                           "Success file processed 1 files b"})
    EXPECT_NE(messages[1].body.find(line), std::string::npos) << messages[1].body;
}

// A first job that files no report entry (a hash sum), or whose entry
// carries its text as "message" and no label (a watch), does not cost the
// contract its report: it is written with the other jobs' lines, and the
// owner gets it.
TEST_F(ContractTest, AReportIsWrittenWhateverEntryTheFirstJobFiles) {
  server.tools().install("vorlan_watch_folder",
                         "err " + scriptText(R"({"filename":"/in/a.mov","root":"/in"})" "\n") + "\nexit 0\n");
  server.tools().install("vorlan_hash_sum", "err 0123abcd\nexit 0\n");
  server.tools().install("vorlan_move", "err /out/produced.mov\nexit 0\n");
  const struct {
    const char* firstJob;
    const char* firstLine;
  } cases[] = {
      {R"({"id":1,"type":"watch","directory":"/in","next":[2]})", "1 file processed with watch folder\n\n"},
      {R"({"id":1,"type":"hash_sum","filename":"/in/a.mov","directory":"/in","next":[2]})", ""},
  };
  // The texts of the reports written so far.
  auto reportTexts = [this] {
    std::vector<std::string> texts;
    const fs::path folder = server.productFolder() / "reports";
    if (fs::exists(folder))
      for (const auto& e : fs::directory_iterator(folder)) texts.push_back(readFile(e.path()));
    return texts;
  };
  int id = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firstJob);
    const size_t before = endMessages().size();
    const size_t reportsBefore = reportTexts().size();
    add(R"({"contractId":)" + std::to_string(++id) + R"(,"contractName":"w","firstJobId":1,)" +
        R"("owner":{"ip":"127.0.0.1","port":)" + std::to_string(owner.port()) + R"(},"jobs":[)" + c.firstJob +
        R"(,{"id":2,"type":"copy","directory":"/out","namePattern":"x"}]})");
    startContract(id);
    EXPECT_EQ(server.waitContractEnd(id), "done");
    const auto messages = endMessages(before + 2);
    ASSERT_EQ(messages.size(), before + 2);
    EXPECT_EQ(messages[before + 1].target, "/report");
    const std::string expected = std::string("Contract: w\n") + c.firstLine +
                                 "copied 1 files to /out directory \n\nSuccess file processed 1 files a, \n";
    EXPECT_NE(messages[before + 1].body.find("copied 1 files to /out directory"), std::string::npos)
        << messages[before + 1].body;
    const std::vector<std::string> texts = reportTexts();
    ASSERT_EQ(texts.size(), reportsBefore + 1);
    EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end());
  }
  EXPECT_FALSE(server.waitLog("something was wrong with report", 0ms));
}

}  // namespace
}  // namespace vorlan::test
