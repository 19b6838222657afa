#pragma once
// Runs a program the way the server runs a tool: by absolute path with an
// argument vector, both pipes drained, the exit status decoded.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vorlan/common/tool_exit_code.h"

namespace vorlan::test {

struct RunOptions {
  std::optional<std::filesystem::path> home;          // HOME for the child
  std::optional<std::filesystem::path> workingDir;
  std::map<std::string, std::string> env;             // added or replaced
  std::string stdinData;
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};
};

struct RunResult {
  std::string out;
  std::string err;
  int rawStatus = -1;          // the 8-bit exit status; -1 when signalled
  ToolExitCode code = -1;      // decoded result code
  bool signaled = false;
  int signal = 0;
  bool timedOut = false;       // killed by the runner after the time-out
};

RunResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// This process's environment with the variables of env added or replaced,
// one "NAME=value" word each.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& env);

// Starts program with args in a process group of its own, as the server
// starts a tool, with exactly the environment given ("NAME=value" words),
// its standard output and error to /dev/null, in workingDir when one is
// given. The child's id (its group's too), or -1 when it cannot start; the
// caller waits for it.
pid_t startInOwnGroup(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment,
                      const std::optional<std::filesystem::path>& workingDir = std::nullopt);

// The build folder of the tree under test (from VORLAN_BUILD_DIR).
std::filesystem::path buildDir();
// build/dist, where the runnable tree lives.
std::filesystem::path distDir();

}  // namespace vorlan::test
