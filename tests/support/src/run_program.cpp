#include "vorlan/testsupport/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "vorlan/common/exit_status.h"

extern char** environ;

namespace vorlan::test {
namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (pipe2(fd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() { closeBoth(); }
  void closeEnd(int i) {
    if (fd[i] >= 0) close(fd[i]);
    fd[i] = -1;
  }
  void closeBoth() { closeEnd(0), closeEnd(1); }
};

std::vector<std::string> childEnvironment(const RunOptions& options) {
  std::map<std::string, std::string> added;
  if (options.home) added["HOME"] = options.home->string();
  for (const auto& [k, v] : options.env) added[k] = v;
  return environmentWith(added);
}

// The words' C pointers, ended by a null one, for exec; the words must
// outlive them.
std::vector<char*> pointersTo(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (auto& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> argumentWords(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

}  // namespace

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& added) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : added) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

pid_t startInOwnGroup(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment,
                      const std::optional<std::filesystem::path>& workingDir) {
  std::vector<std::string> argStore = argumentWords(program, args);
  const std::vector<char*> argv = pointersTo(argStore);
  std::vector<std::string> envStore = environment;
  const std::vector<char*> envp = pointersTo(envStore);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (workingDir) posix_spawn_file_actions_addchdir_np(&actions, workingDir->c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const bool started = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return started ? pid : -1;
}

RunResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
  signal(SIGPIPE, SIG_IGN);  // a child that exits early must not kill the test
  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  if (options.workingDir) posix_spawn_file_actions_addchdir_np(&actions, options.workingDir->c_str());

  std::vector<std::string> argStore = argumentWords(program, args);
  const std::vector<char*> argv = pointersTo(argStore);
  std::vector<std::string> envStore = childEnvironment(options);
  const std::vector<char*> envp = pointersTo(envStore);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(rc));
  in.closeEnd(0), out.closeEnd(1), err.closeEnd(1);

  RunResult result;
  size_t written = 0;
  if (options.stdinData.empty()) in.closeEnd(1);
  else fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  char buf[65536];
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out.fd[0] >= 0) fds[n++] = {out.fd[0], POLLIN, 0};
    if (err.fd[0] >= 0) fds[n++] = {err.fd[0], POLLIN, 0};
    if (in.fd[1] >= 0) fds[n++] = {in.fd[1], POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    if (poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<int64_t>(left.count(), 1000))) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in.fd[1]) {
        ssize_t w = write(in.fd[1], options.stdinData.data() + written, options.stdinData.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN) written = options.stdinData.size();
        if (written >= options.stdinData.size()) in.closeEnd(1);
        continue;
      }
      const bool isOut = fds[i].fd == out.fd[0];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r > 0) (isOut ? result.out : result.err).append(buf, static_cast<size_t>(r));
      else if (r == 0 || errno != EINTR) (isOut ? out : err).closeEnd(0);
    }
  }
  in.closeEnd(1);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    result.signaled = true;
    result.signal = WTERMSIG(status);
  } else if (WIFEXITED(status)) {
    result.rawStatus = WEXITSTATUS(status);
    result.code = decodeExitStatus(result.rawStatus);
  }
  return result;
}

std::filesystem::path buildDir() {
  if (const char* dir = std::getenv("VORLAN_BUILD_DIR"); dir && *dir) return dir;
  // A test binary lives in <build>/tests.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return exe.parent_path().parent_path();
  return std::filesystem::current_path();
}

std::filesystem::path distDir() { return buildDir() / "dist"; }

}  // namespace vorlan::test
