/*
 * Runs the fake tool as a real process and checks its streams, its exit status and the call it
 * recorded. A script goes in through FakeTools, runProgram starts the link, and calls() reads the
 * record afterwards. The quotes, spaces and $(x) in the arguments must arrive unchanged.
 */
#include <gtest/gtest.h>

#include "vorlan/faketool/fake_tools.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::test {
namespace {

TEST(FakeTool, PlaysItsScriptAndRecordsTheCall) {
  TempDir dir;
  FakeTools tools(dir.path());
  tools.install("vorlan_move",
                "out-repeat 3 ab\n"
                "err-arg --source=\n"
                "err " + scriptText("\r\nline two\r\n") + "\n"
                "read-stdin\n"
                "exit 1000\n");
  const std::vector<std::string> args = {"--source=/a b/\"q\";$(x)", "-c"};
  RunOptions options;
  options.stdinData = "piped\n";
  RunResult result = runProgram(tools.plugins() / "vorlan_move", args, options);
  EXPECT_EQ(result.out, "ababab");
  EXPECT_EQ(result.err, "/a b/\"q\";$(x)\r\nline two\r\n");
  EXPECT_EQ(result.rawStatus, 100);
  EXPECT_EQ(result.code, 1000);

  auto calls = tools.calls("vorlan_move");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, args);
  EXPECT_EQ(calls[0].stdinData, "piped\n");
}

// An exit status holds 8 bits, so 5003 cannot leave as it is: the process ends with 203, which
// runProgram turns back into 5003.
TEST(FakeTool, EngineCodesLeaveEncoded) {
  TempDir dir;
  FakeTools tools(dir.path());
  tools.install("vorlan_hash_sum", "exit 5003\n");
  RunResult result = runProgram(tools.plugins() / "vorlan_hash_sum", {});
  EXPECT_EQ(result.rawStatus, 203);
  EXPECT_EQ(result.code, 5003);
}

}  // namespace
}  // namespace vorlan::test
