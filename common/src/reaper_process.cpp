/*
 * Starts a helper program with one end of a socket pair as its standard input, and ends it by
 * sending one byte and waiting for its exit. If this process dies first, the kernel closes its
 * end, so the helper can meet end of file without that byte.
 */
#include "vorlan/common/reaper_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace vorlan {

ReaperProcess startReaper(const std::string& program, const std::vector<std::string>& arguments) {
  ReaperProcess reaper;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return reaper;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The copy on descriptor 0 loses close-on-exec, so the child keeps this end.
  posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none;
  sigemptyset(&none);
  // Otherwise the helper would inherit the signals blocked in the calling thread.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[1]);
  if (failed != 0) {
    ::close(ends[0]);
    return reaper;
  }
  reaper.socket = ends[0];
  reaper.pid = pid;
  return reaper;
}

void endReaper(ReaperProcess& reaper) {
  if (!reaper.running()) return;
  const char done = 1;
  // With MSG_NOSIGNAL, a helper that is already gone gives an error here, not a SIGPIPE.
  while (::send(reaper.socket, &done, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
  ::close(reaper.socket);
  while (::waitpid(reaper.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  // A second call then returns at the running() check.
  reaper = {};
}

}  // namespace vorlan
