/*
 * Drives a hash_sum worker against a fake vorlan_hash_sum and checks what the tool is given, what
 * the following workers receive and what the owner is told. A test installs a script, builds the
 * worker from JSON, hangs recording workers on its lists and calls run(). The tool's error output
 * becomes the hashSum parameter, and its exit code picks the list that runs. A stop or a tool that
 * cannot start leaves the lists alone.
 */
#include "tool_worker_fixture.h"

namespace vorlan::server::test {
namespace {

class HashSumWorkerTest : public ToolWorkerTest {};

TEST_F(HashSumWorkerTest, HandsTheDigestOn) {
  tools_.install("vorlan_hash_sum", "err 0123456789abcdef0123456789abcdef\nexit 0\n");
  auto hash = worker(R"({"type":"hash_sum","directory":"/in/"})");
  // The doubled slash is deliberate input: the argument, the filename handed on and both owner
  // messages must all show /in/clip.mxf.
  hash->setParam("filename", std::string("/in//clip.mxf"));
  RecordingWorker next;
  hash->addNext(&next);
  hash->run();
  EXPECT_EQ(argsOf("vorlan_hash_sum"), (std::vector<std::vector<std::string>>{{"--source=/in/clip.mxf"}}));
  ASSERT_EQ(next.runs.size(), 1u);
  EXPECT_EQ(param(next.runs[0], "filename"), "/in/clip.mxf");
  EXPECT_EQ(param(next.runs[0], "hashSum"), "0123456789abcdef0123456789abcdef");
  // With no rootDirectory in the job, its directory is handed on as the root.
  EXPECT_EQ(param(next.runs[0], "root"), "/in/");
  EXPECT_EQ(param(next.runs[0], "info"), "\nhash sum calculation");
  EXPECT_EQ(ownerMessages(owner_), (std::vector<std::string>{
                                       "log hash sum calculation for file: <b>/in/clip.mxf</b>",
                                       "log hash sum calculation for file: <b>/in/clip.mxf</b> finished"}));
}

TEST_F(HashSumWorkerTest, AFailureKeepsTheStoredRoot) {
  tools_.install("vorlan_hash_sum", "exit 5\n");
  auto hash = worker(R"({"type":"hash_sum","filename":"/in/a.mov","directory":"/in","rootDirectory":"/base"})");
  RecordingWorker afterFail;
  hash->addNextAfterFail(&afterFail);
  hash->run();
  ASSERT_EQ(afterFail.runs.size(), 1u);
  // The job's rootDirectory wins over its directory "/in", on the failure path as well.
  EXPECT_EQ(param(afterFail.runs[0], "root"), "/base");
  EXPECT_EQ(param(afterFail.runs[0], "hashSum"), "");
  EXPECT_EQ(ownerMessages(owner_).back(),
            "log hash sum calculation failed file: <b>/in/a.mov</b> finished. reason Source do not exists");
}

// A tool that cannot be started fails the job as it fails every other
// worker's: a failure code the contract's status counts, and the owner
// hears what went wrong; nothing is routed.
TEST_F(HashSumWorkerTest, AMissingToolFailsTheJobAndRoutesNothing) {
  auto hash = worker(R"({"type":"hash_sum","filename":"/in/a.mov","directory":"/in"})");
  RecordingWorker next, afterFail;
  hash->addNext(&next);
  hash->addNextAfterFail(&afterFail);
  EXPECT_NO_THROW(hash->run());
  EXPECT_TRUE(log_.contains("hash_sum error "));
  EXPECT_TRUE(next.runs.empty() && afterFail.runs.empty());
  EXPECT_EQ(hash->exitCode(), kExitFailed);
  const auto messages = ownerMessages(owner_);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].rfind("log job failed: ", 0), 0u) << messages[1];
  EXPECT_NE(messages[1].find("vorlan_hash_sum"), std::string::npos) << messages[1];
}

TEST_F(HashSumWorkerTest, AStoppedHashRoutesNothing) {
  tools_.install("vorlan_hash_sum", "sleep 60000\n");
  auto hash = worker(R"({"type":"hash_sum","filename":"/in/a.mov","directory":"/in"})");
  RecordingWorker next;
  hash->addNext(&next);
  std::thread contract([&] { hash->run(); });
  // Stopping before the tool has been called would not test the kill, so the test waits for the
  // call first.
  ASSERT_TRUE(waitForCalls("vorlan_hash_sum", 1));
  hash->stop();
  // run() works on the other thread, so its results may be read only after the join.
  contract.join();
  EXPECT_TRUE(next.runs.empty());
  EXPECT_EQ(hash->exitCode(), kExitStoppedByCancel);
  EXPECT_TRUE(log_.contains("stop hash_sum"));
}

TEST_F(HashSumWorkerTest, ARestartedRunStartsTheToolAgain) {
  tools_.install("vorlan_hash_sum", "err 00ff\nexit 0\n");
  auto hash = worker(R"({"type":"hash_sum","filename":"/in/a.mov","directory":"/in"})");
  hash->setState(kStateEnding);  // the end of an earlier run
  hash->run();
  // In the ending state run() returns without starting the tool; only the processing state set
  // next lets it start again.
  EXPECT_TRUE(argsOf("vorlan_hash_sum").empty());
  hash->setState(kStateProcessing);
  RecordingWorker next;
  hash->addNext(&next);
  hash->run();
  // The calls of both runs are counted together, so one call means that the first run made none.
  EXPECT_EQ(argsOf("vorlan_hash_sum").size(), 1u);
  EXPECT_EQ(next.runs.size(), 1u);
}

}  // namespace
}  // namespace vorlan::server::test
