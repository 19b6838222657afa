#include "vorlan/core/partial_watch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "vorlan/core/module_path.h"

extern char** environ;

namespace vorlan::core {

namespace {

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The temporary file's name without its extension: the writers' partial
// files of it start with it.
std::string stemOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace

std::string partialReaperPath() {
  const std::string module = getModulePath();
  const size_t slash = module.rfind('/');
  return (slash == std::string::npos ? std::string() : module.substr(0, slash + 1)) + "vorlan_partial_reaper";
}

PartialWatch::PartialWatch(const std::string& reaper, const std::string& temporaryPath) {
  start(reaper, {folderOf(temporaryPath), stemOf(temporaryPath)});
}

PartialWatch::PartialWatch(const std::string& reaper, const Clip& clip) {
  start(reaper, {"--clip", clip.folder, clip.folderMade ? "made" : "kept"});
}

void PartialWatch::start(const std::string& reaper, const std::vector<std::string>& arguments) {
  if (::access(reaper.c_str(), X_OK) != 0) return;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A session of its own: a kill of the tool's process group spares it.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> argv{const_cast<char*>(reaper.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, reaper.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[1]);
  if (failed != 0) {
    ::close(ends[0]);
    return;
  }
  socket_ = ends[0];
  pid_ = pid;
}

PartialWatch::~PartialWatch() { end(); }

void PartialWatch::end() {
  if (pid_ <= 0) return;
  const char done = 1;
  while (::send(socket_, &done, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
  ::close(socket_);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  socket_ = -1;
  pid_ = -1;
}

}  // namespace vorlan::core
