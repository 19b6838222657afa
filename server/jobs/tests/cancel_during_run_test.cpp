// A contract cancelled while a tool below a scan runs: the cancel arrives on
// another thread (stop, then state 1 down the tree, then the report and the
// owner's "finished", as the contract runner does) while the contract's
// thread is blocked on the tool. Also built with ThreadSanitizer.
#include "tool_worker_fixture.h"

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

}  // namespace
}  // namespace vorlan::server::test
