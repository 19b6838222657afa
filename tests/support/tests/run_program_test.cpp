#include "vorlan/testsupport/run_program.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>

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

TEST(StartInOwnGroup, RunsInAGroupOfItsOwnWithExactlyTheEnvironmentGiven) {
  TempDir dir;
  const std::string report = (dir / "report").string();
  // The child writes its group and its environment where it runs.
  const pid_t pid = startInOwnGroup(
      "/bin/sh", {"-c", "{ ps -o pgid= -p $$ | tr -d ' '; env | grep -v '^PWD=' | sort; } > report"},
      {"PATH=/usr/bin:/bin", "ONLY=this"}, dir.path());
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(report);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, std::to_string(pid) + "\nONLY=this\nPATH=/usr/bin:/bin\n");
  EXPECT_NE(::getpgrp(), pid);
}

TEST(StartInOwnGroup, AProgramThatCannotStartGivesNoChild) {
  EXPECT_EQ(startInOwnGroup("/nonexistent/program", {}, {}), -1);
}

TEST(EnvironmentWith, AddsAndReplacesVariables) {
  const std::vector<std::string> env = environmentWith({{"HOME", "/elsewhere"}, {"VORLAN_ADDED", "1"}});
  EXPECT_EQ(std::count(env.begin(), env.end(), "HOME=/elsewhere"), 1);
  EXPECT_EQ(std::count(env.begin(), env.end(), "VORLAN_ADDED=1"), 1);
  EXPECT_EQ(std::count_if(env.begin(), env.end(), [](const std::string& v) { return v.rfind("HOME=", 0) == 0; }), 1);
}

}  // namespace
}  // namespace vorlan::test
