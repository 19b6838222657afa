#pragma once
// For tests of a tool killed part way at a point of its own choosing: the
// tool runs in a process group of its own, as the server starts it, until
// it (or a program it started) stops it with SIGSTOP; then its group is
// killed with SIGKILL, as the server stops a job.
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace vorlan::test {

// Runs program with args, its output to /dev/null, in this process's
// environment with the variables of env added or replaced. True when it
// stopped and then died of the SIGKILL.
inline bool killedOnceStopped(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables;
  for (const auto& [name, value] : env) variables.push_back(name + "=" + value);
  for (char** v = environ; *v; ++v) {
    const std::string_view variable(*v);
    if (!env.count(std::string(variable.substr(0, variable.find('='))))) variables.emplace_back(variable);
  }
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const bool started =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (!started) return false;
  int status = 0;
  if (::waitpid(pid, &status, WUNTRACED) != pid) return false;
  if (!WIFSTOPPED(status)) return false;
  ::kill(-pid, SIGKILL);
  return ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace vorlan::test
