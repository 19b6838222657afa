// A contract cancelled while a tool below a scan runs: the cancel arrives on
// another thread (stop, then state 1 down the tree, then the report and the
// owner's "finished", as the contract runner does) while the contract's
// thread is blocked on the tool. Also built with ThreadSanitizer.
#include "tool_worker_fixture.h"
#include "vorlan/server/jobs/tool_worker.h"

namespace vorlan::server::test {
namespace {

class CancelDuringRun : public ToolWorkerTest {};

TEST_F(CancelDuringRun, StopsTheToolAndRoutesNothingFurther) {
  tools_.install("vorlan_file_scanner", scanLines({"/in/a.mov", "/in/b.mov"}));
  tools_.install("vorlan_move", "sleep 60000\nerr /out/a.mov\n");
  auto scan = worker(R"({"type":"scan","id":1,"processFile":"false","directory":"/in"})");
  auto copy = worker(R"({"type":"copy","id":2,"directory":"/out","namePattern":"n"})");
  auto hash = worker(R"({"type":"hash_sum","id":3,"directory":"/out"})");
  scan->addNext(copy.get());
  copy->addNext(hash.get());
  copy->addNextAfterFail(hash.get());

  std::thread contract([&] { scan->run(); });
  ASSERT_TRUE(waitForCalls("vorlan_move", 1));
  const int pid = tools_.calls("vorlan_move")[0].pid;

  // Status queries meanwhile, as HTTP handler threads make them.
  std::atomic<bool> done{false};
  std::thread status([&] {
    while (!done.load()) {
      (void)copy->statusLine();
      (void)copy->exitCode();
      (void)scan->result();
    }
  });

  scan->stop();
  scan->setState(kStateEnding);
  Poco::JSON::Object report;
  scan->collectReport(report);
  scan->notifyOwner("finished", R"({"message": "CANCELED"})");
  contract.join();
  done.store(true);
  status.join();

  EXPECT_EQ(tools_.calls("vorlan_move").size(), 1u);  // the second file is never handed on
  EXPECT_TRUE(tools_.calls("vorlan_hash_sum").empty());
  EXPECT_EQ(copy->exitCode(), kExitStoppedByCancel);
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
  EXPECT_TRUE(report.has("1") && report.has("2"));
}

// A tool worker whose run the test takes one step at a time: the tool is
// started and read to its end, and the test may stop the worker before the
// run records how the tool ended.
class SteppedToolWorker final : public ToolWorker {
 public:
  SteppedToolWorker() : ToolWorker(json(R"({"type":"stepped","id":1})"), "") {}
  void run() override {}
  using ToolWorker::startTool;
  std::shared_ptr<ChildProcess> startAndRead(const std::string& tool) {
    std::shared_ptr<ChildProcess> child = startTool(tool, {}, {});
    if (child) child->communicate("", nullptr, nullptr);
    return child;
  }
  ToolRun finish(const std::shared_ptr<ChildProcess>& child) { return finishTool(child, ToolRun{}); }
};

// The end is waited for, under a deadline long enough for a loaded machine.
bool waitUntilEnded(const ChildProcess& child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (child.running()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct StopRaceCase {
  const char* name;
  const char* script;
  bool stopWhileRunning;  // else the stop comes after the tool has exited
  bool stopped;
  int32_t code;
};

class StopRacingTheToolsExit : public ToolWorkerTest, public ::testing::WithParamInterface<StopRaceCase> {};

TEST_P(StopRacingTheToolsExit, AToolThatFinishedKeepsItsResult) {
  const StopRaceCase& c = GetParam();
  tools_.install("vorlan_stepped", c.script);
  SteppedToolWorker worker;
  std::shared_ptr<ChildProcess> child;
  if (c.stopWhileRunning) {
    // The tool sleeps with its pipes open: the stop ends it while it runs.
    child = worker.startTool("vorlan_stepped", {}, {});
    ASSERT_TRUE(child);
    ASSERT_TRUE(waitForCalls("vorlan_stepped", 1));
    worker.stop();
  } else {
    child = worker.startAndRead("vorlan_stepped");
    ASSERT_TRUE(child);
    ASSERT_TRUE(waitUntilEnded(*child));  // exited, not yet waited for
    worker.stop();
  }
  const ToolRun run = worker.finish(child);
  EXPECT_EQ(run.stopped, c.stopped);
  EXPECT_EQ(run.code, c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopRacingTheToolsExit,
    ::testing::Values(StopRaceCase{"ExitedWithZero", "exit 0\n", false, false, 0},
                      StopRaceCase{"ExitedWithACode", "exit 3\n", false, false, 3},
                      StopRaceCase{"StillRunning", "sleep 60000\nexit 0\n", true, true, kExitStoppedByCancel}),
    [](const ::testing::TestParamInfo<StopRaceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorlan::server::test
