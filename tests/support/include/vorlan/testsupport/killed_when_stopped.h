#pragma once
// For tests of a tool killed part way at a point of its own choosing: the
// tool runs in a process group of its own, as the server starts it, until
// it (or a program it started) stops it with SIGSTOP; then its group is
// killed with SIGKILL, as the server stops a job.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "vorlan/testsupport/run_program.h"

namespace vorlan::test {

// Runs program with args, its output to /dev/null, in this process's
// environment with the variables of env added or replaced. True when it
// stopped and then died of the SIGKILL.
inline bool killedOnceStopped(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env = {}) {
  const pid_t pid = startInOwnGroup(program, args, environmentWith(env));
  if (pid <= 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, WUNTRACED) != pid) return false;
  if (!WIFSTOPPED(status)) return false;
  ::kill(-pid, SIGKILL);
  return ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace vorlan::test
