#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "vorlan/faketool/fake_tools.h"
#include "vorlan/server/jobs/child_process.h"
#include "vorlan/testsupport/process_state.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::server::test {
namespace {

namespace fs = std::filesystem;
using vorlan::test::FakeTools;
using vorlan::test::processState;
using vorlan::test::TempDir;

std::shared_ptr<ChildProcess> startFake(const FakeTools& tools, const std::string& tool,
                                        const std::vector<std::string>& args = {}) {
  ChildSpec spec;
  spec.program = tools.plugins() / tool;
  spec.args = args;
  return ChildProcess::start(spec);
}

TEST(ChildProcess, ArgumentsArriveLiterally) {
  TempDir dir;
  FakeTools tools(dir.path());
  tools.install("t");
  const std::vector<std::string> args = {"--source=/a b/it's \"q\".mov", "; rm -rf /", "$(touch x)", "`id`", ""};
  auto child = startFake(tools, "t", args);
  std::string out, err;
  child->communicate("", &out, &err);
  EXPECT_EQ(child->wait().code, 0);
  ASSERT_EQ(tools.calls("t").size(), 1u);
  EXPECT_EQ(tools.calls("t")[0].args, args);
  EXPECT_FALSE(fs::exists(dir / "x"));
}

// A server whose standard streams are closed (started without them) still
// hands a tool pipes of its own: their ends must not become the tool's
// standard streams in the wrong places.
TEST(ChildProcess, PipesWorkWhenTheServersStandardStreamsAreClosed) {
  TempDir dir;
  FakeTools tools(dir.path());
  tools.install("t", "out answer on stdout\nerr answer on stderr\nexit 0\n");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(0);
    ::close(1);
    ::close(2);
    int code = 3;
    try {
      // Standard output to nowhere, as tools that answer on standard error
      // are started: the error pipe's ends are then the lowest free ones.
      ChildSpec spec;
      spec.program = tools.plugins() / "t";
      spec.out = StreamMode::Null;
      auto child = ChildProcess::start(spec);
      std::string out, err;
      child->communicate("", &out, &err);
      const bool exited = child->wait().code == 0;
      code = !exited ? 2 : err.find("answer on stderr") != std::string::npos ? 0 : 1;
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answers in the wrong streams, 2: the tool failed, 3: no start";
}

TEST(ChildProcess, DrainsMegabytesOnBothPipes) {
  TempDir dir;
  FakeTools tools(dir.path());
  tools.install("t", "err-repeat 40000 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\\r\\n\n"
                     "out-repeat 50000 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN\\n\n"
                     "err done\nexit 5003\n");
  auto child = startFake(tools, "t");
  std::string out, err;
  size_t lines = 0;
  child->communicate("", &out, &err, [&](const std::string&) { ++lines; });
  const ChildExit exit = child->wait();
  EXPECT_EQ(out.size(), 50000u * 51);
  EXPECT_EQ(err.size(), 40000u * 64 + 4);
  EXPECT_EQ(lines, 40001u);  // the last line has no line feed
  EXPECT_EQ(exit.code, 5003);
  EXPECT_EQ(exit.rawStatus, 203);
}

// A tool that writes more than the server keeps: the texts and the lines
// stop at the bound, the rest is read and dropped, and the tool ends.
TEST(ChildProcess, KeepsAtMostTheBoundOfEachStream) {
  TempDir dir;
  FakeTools tools(dir.path());
  const std::string block = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-+";  // 64 bytes
  const size_t blocks = kStreamTextLimit / block.size() + 4096;
  const std::string repeat = std::to_string(blocks) + " " + block;
  tools.install("t", "out-repeat " + repeat + "\nerr-repeat " + repeat + "\nerr \\nnext\\nlast\nexit 5003\n");
  struct Case {
    std::string name;
    bool byLine;  // readErrLine, else communicate with a line callback
  };
  for (const Case& c : {Case{"communicate", false}, Case{"readErrLine", true}}) {
    ChildSpec spec;
    spec.program = tools.plugins() / "t";
    if (c.byLine) spec.out = StreamMode::Null;
    auto child = ChildProcess::start(spec);
    std::string out, err;
    std::vector<std::string> lines;
    if (c.byLine)
      for (std::string line; child->readErrLine(line);) lines.push_back(line);
    else
      child->communicate("", &out, &err, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(child->wait().code, 5003) << c.name;
    if (!c.byLine) {
      EXPECT_EQ(out.size(), kStreamTextLimit) << c.name;
      EXPECT_EQ(err.size(), kStreamTextLimit) << c.name;
      EXPECT_EQ(out.substr(0, block.size()), block) << c.name;
    }
    ASSERT_EQ(lines.size(), 3u) << c.name;
    EXPECT_EQ(lines[0].size(), kStreamTextLimit) << c.name;
    EXPECT_EQ(lines[0].substr(0, block.size()), block) << c.name;
    EXPECT_EQ(lines[1], "next") << c.name;
    EXPECT_EQ(lines[2], "last") << c.name;
  }
}

TEST(ChildProcess, StreamsStandardErrorLineByLine) {
  TempDir dir;
  FakeTools tools(dir.path());
  tools.install("t", "err one\\r\\n\nsleep 50\nerr two\\r\\nthree\n");
  ChildSpec spec;
  spec.program = tools.plugins() / "t";
  spec.out = StreamMode::Null;
  auto child = ChildProcess::start(spec);
  std::vector<std::string> lines;
  for (std::string line; child->readErrLine(line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"one\r", "two\r", "three"}));
  EXPECT_EQ(child->wait().code, 0);
}

TEST(ChildProcess, KillLeavesNeitherProcessNorZombie) {
  TempDir dir;
  FakeTools tools(dir.path());
  tools.install("t", "sleep 60000\n");
  auto child = startFake(tools, "t");
  const int pid = child->pid();
  EXPECT_TRUE(child->running());
  EXPECT_TRUE(child->kill());
  std::string out, err;
  child->communicate("", &out, &err);
  const ChildExit exit = child->wait();
  EXPECT_TRUE(exit.signaled);
  EXPECT_EQ(exit.signal, SIGKILL);
  EXPECT_EQ(processState(pid), 0);
  EXPECT_FALSE(child->kill());
}

// The kill of a cancel ends what the tool started too: its helper shares the
// tool's process group.
TEST(ChildProcess, KillReachesTheHelpersOfTheTool) {
  TempDir dir;
  FakeTools tools(dir.path());
  tools.install("t", "helper 60000\nsleep 60000\n");
  ChildSpec spec;
  spec.program = tools.plugins() / "t";
  spec.out = spec.err = StreamMode::Null;
  auto child = ChildProcess::start(spec);
  int helper = 0;
  for (int i = 0; i < 500 && helper == 0; ++i) {
    const auto calls = tools.calls("t");
    if (!calls.empty()) helper = calls[0].helperPid;
    if (helper == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(helper, 0);
  EXPECT_TRUE(vorlan::test::processAlive(helper));
  EXPECT_TRUE(child->kill());
  EXPECT_TRUE(child->wait().signaled);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !vorlan::test::processAlive(helper);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST(ChildProcess, AKillAfterTheEndReachesNoOtherProcess) {
  TempDir dir;
  FakeTools tools(dir.path());
  tools.install("quick", "exit 0\n");
  tools.install("slow", "sleep 60000\n");
  auto quick = startFake(tools, "quick");
  quick->wait();
  auto slow = startFake(tools, "slow");
  EXPECT_FALSE(quick->kill());  // whatever the pid now names, it is not touched
  EXPECT_TRUE(slow->running());
  slow->kill();
  slow->wait();
}

TEST(ChildProcess, SignalDeathIsReportedAsSuch) {
  TempDir dir;
  FakeTools tools(dir.path());
  tools.install("t", "signal 11\n");
  auto child = startFake(tools, "t");
  const ChildExit exit = child->wait();
  EXPECT_TRUE(exit.signaled);
  EXPECT_EQ(exit.signal, SIGSEGV);
  EXPECT_EQ(describeExit(exit), "killed by signal 11");
}

TEST(ChildProcess, PipesOfOneChildDoNotLeakIntoAnother) {
  TempDir dir;
  FakeTools tools(dir.path());
  tools.install("t", "sleep 60000\n");
  auto first = startFake(tools, "t");
  auto second = startFake(tools, "t");
  // The second child holds no pipe but its own output streams (the fake
  // tool may have its own script and record files open at this moment).
  std::vector<std::string> pipes;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(second->pid()) + "/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (target.rfind("pipe:", 0) == 0 || target.rfind("socket:", 0) == 0)
      pipes.push_back(entry.path().filename().string());
  }
  std::sort(pipes.begin(), pipes.end());
  EXPECT_EQ(pipes, (std::vector<std::string>{"1", "2"}));  // standard input is /dev/null
  first->kill();
  second->kill();
  // The first child's output ends although the second one was started while
  // it ran: no copy of its pipe survives elsewhere.
  std::string out, err;
  first->communicate("", &out, &err);
  first->wait();
  second->wait();
}

TEST(ChildProcess, ToolOptionVariablesComeOnlyFromTheSpec) {
  TempDir dir;
  FakeTools tools(dir.path());
  tools.install("t");
  ::setenv("VORLAN_OPT_INHERITED", "x", 1);
  ::setenv("VORLAN_OPT_PASSWORD", "old", 1);
  ChildSpec spec;
  spec.program = tools.plugins() / "t";
  spec.environment = {{"VORLAN_OPT_PASSWORD", "new"}};
  auto child = ChildProcess::start(spec);
  ::unsetenv("VORLAN_OPT_INHERITED");
  ::unsetenv("VORLAN_OPT_PASSWORD");
  std::string out, err;
  child->communicate("", &out, &err);
  EXPECT_EQ(child->wait().code, 0);
  ASSERT_EQ(tools.calls("t").size(), 1u);
  EXPECT_EQ(tools.calls("t")[0].environment, (std::map<std::string, std::string>{{"VORLAN_OPT_PASSWORD", "new"}}));
}

// The system reads an argument or a variable only up to a NUL: the tool
// would write to "/out/a" where the job named "/out/a\0/../b".
TEST(ChildProcess, ArgumentsAndVariablesWithANulAreRefused) {
  TempDir dir;
  FakeTools tools(dir.path());
  tools.install("t");
  using namespace std::string_literals;
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> environment;
  };
  const Case cases[] = {
      {{"--source=/in/a.mov"s, "--targetDirectory=/out/a\0/../b"s}, {}},
      {{"\0"s}, {}},
      {{}, {{"VORLAN_OPT_PASSWORD", "se\0cret"s}}},
      {{}, {{"VORLAN_OPT_A\0B"s, "x"}}},
  };
  for (const Case& c : cases) {
    ChildSpec spec;
    spec.program = tools.plugins() / "t";
    spec.args = c.args;
    spec.environment = c.environment;
    EXPECT_THROW(ChildProcess::start(spec), ProcessStartError);
  }
  EXPECT_TRUE(tools.calls("t").empty());
}

TEST(ChildProcess, MissingProgramFailsToStart) {
  ChildSpec spec;
  spec.program = "/nonexistent/plugins/vorlan_transcoder";
  EXPECT_THROW(ChildProcess::start(spec), ProcessStartError);
  spec.program = "plugins/vorlan_transcoder";
  EXPECT_THROW(ChildProcess::start(spec), ProcessStartError);
}

}  // namespace
}  // namespace vorlan::server::test
