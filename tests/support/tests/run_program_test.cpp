#include "vorlan/testsupport/run_program.h"

#include <gtest/gtest.h>

#include <csignal>

#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::test {
namespace {

TEST(RunProgram, SetsHomeAndCapturesBothStreams) {
  TempDir home;
  const RunResult r = runProgram("/bin/sh", {"-c", "echo out:$HOME; echo err >&2; exit 3"}, {.home = home.path()});
  EXPECT_EQ(r.out, "out:" + home.str() + "\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.rawStatus, 3);
  EXPECT_EQ(r.code, 3);
}

TEST(RunProgram, DecodesEncodedResultCodes) {
  const std::pair<int, ToolExitCode> cases[] = {{100, 1000}, {226, 5026}, {0, 0}};
  for (auto [status, code] : cases)
    EXPECT_EQ(runProgram("/bin/sh", {"-c", "exit " + std::to_string(status)}).code, code) << status;
}

TEST(RunProgram, LargeOutputOnBothPipesAndStdinDoNotDeadlock) {
  RunOptions options;
  options.stdinData = std::string(3 << 20, 'x');
  const RunResult r = runProgram(
      "/bin/sh", {"-c", "head -c 2000000 /dev/zero; head -c 2000000 /dev/zero >&2; wc -c"}, options);
  EXPECT_EQ(r.err.size(), 2000000u);
  EXPECT_EQ(r.out.size(), 2000000u + std::to_string(3 << 20).size() + 1);
}

TEST(RunProgram, ReportsSignalsAndTimeouts) {
  const RunResult killed = runProgram("/bin/sh", {"-c", "kill -TERM $$"});
  EXPECT_TRUE(killed.signaled);
  EXPECT_EQ(killed.signal, SIGTERM);
  const RunResult slow = runProgram("/bin/sleep", {"5"}, {.timeout = std::chrono::milliseconds(200)});
  EXPECT_TRUE(slow.timedOut);
  EXPECT_TRUE(slow.signaled);
}

}  // namespace
}  // namespace vorlan::test
