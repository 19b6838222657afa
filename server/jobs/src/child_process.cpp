#include "vorlan/server/jobs/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "vorlan/common/exit_status.h"
#include "vorlan/common/tool_option_env.h"

extern char** environ;

namespace vorlan::server {
namespace {

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfdSendSignal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

void closeFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

std::string systemError(int error) { return std::strerror(error); }

// Both ends are close-on-exec, so a child that another thread spawns at the
// same moment never inherits them; dup2 in the child clears the flag on the
// copy it makes.
struct Pipe {
  int read = -1;
  int write = -1;
  void open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw ProcessStartError("cannot create a pipe: " + systemError(errno));
    // A server started with its standard streams closed gets pipe ends
    // among 0-2, which the child's own standard streams would then take
    // over (a tool's answer on standard error going to another stream):
    // the ends are moved above them.
    for (int& fd : fds) {
      if (fd > 2) continue;
      const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      const int error = errno;
      ::close(fd);
      fd = moved;
      if (moved < 0) {
        for (int other : fds)
          if (other > 2) ::close(other);
        throw ProcessStartError("cannot create a pipe: " + systemError(error));
      }
    }
    read = fds[0];
    write = fds[1];
  }
  void closeBoth() {
    closeFd(read);
    closeFd(write);
  }
};

// Owns the spawn attributes and file actions for one start.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void connect(StreamMode mode, int target, int pipeEnd) {
    switch (mode) {
      case StreamMode::Pipe:
        posix_spawn_file_actions_adddup2(&actions_, pipeEnd, target);
        break;
      case StreamMode::Null:
        posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case StreamMode::Inherit:
        break;
    }
  }
  void finish(const std::filesystem::path& workingDir, bool ownProcessGroup) {
    // Nothing of the server but the three standard streams reaches a tool.
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions_, workingDir.c_str());
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    // A process group of its own, unless the child is to stay in ours: a
    // kill then reaches everything the tool started.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownProcessGroup) {
      posix_spawnattr_setpgroup(&attr_, 0);
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr_, flags);
  }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// A write to a pipe whose reader has gone must not raise SIGPIPE in the
// server: block it on this thread for the write and swallow a pending one.
ssize_t writeNoSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t written = ::write(fd, data, size);
  int saved = errno;
  if (written < 0 && saved == EPIPE) {
    timespec zero{0, 0};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return written;
}

// Appends what one read gave to `partial`, the line read so far (no line
// feed in it), cutting that line at kStreamTextLimit bytes: the rest of it,
// up to its line feed, is dropped. Lines after the first line feed of the
// chunk are shorter than a chunk, so they need no cut. Returns the length
// of `partial` before the append: no line feed lies before it.
size_t appendCutLine(std::string& partial, std::string_view chunk) {
  const size_t before = partial.size();
  const size_t room = kStreamTextLimit - std::min(kStreamTextLimit, before);
  const size_t feed = chunk.find('\n');
  partial.append(chunk.substr(0, std::min(feed == std::string_view::npos ? chunk.size() : feed, room)));
  if (feed != std::string_view::npos) partial.append(chunk.substr(feed));
  return before;
}

// Appends to a kept text up to kStreamTextLimit bytes in all.
void appendCut(std::string& text, const char* data, size_t size) {
  if (text.size() < kStreamTextLimit) text.append(data, std::min(size, kStreamTextLimit - text.size()));
}

// The server's environment without its tool option variables, then the
// child's own variables.
std::vector<std::string> childEnvironment(const ChildSpec& spec) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry)
    if (std::string_view(*entry).rfind(kToolOptionVariablePrefix, 0) != 0) entries.emplace_back(*entry);
  for (const auto& [name, value] : spec.environment) {
    std::erase_if(entries, [&, prefix = name + "="](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    entries.push_back(name + "=" + value);
  }
  return entries;
}

ChildExit exitFrom(const siginfo_t& info) {
  ChildExit exit;
  if (info.si_code == CLD_EXITED) {
    exit.rawStatus = info.si_status & 0xff;
    exit.code = decodeExitStatus(exit.rawStatus);
  } else {
    exit.signaled = true;
    exit.signal = info.si_status;
  }
  return exit;
}

}  // namespace

std::shared_ptr<ChildProcess> ChildProcess::start(const ChildSpec& spec) {
  if (!spec.program.is_absolute())
    throw ProcessStartError("cannot start " + spec.program.string() + ": the path is not absolute");
  // The system reads each argument and variable only up to a NUL: the child
  // would get a value other than the one given.
  const auto hasNul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  bool nul = std::any_of(spec.args.begin(), spec.args.end(), hasNul);
  for (const auto& [name, value] : spec.environment) nul = nul || hasNul(name) || hasNul(value);
  if (nul)
    throw ProcessStartError("cannot start " + spec.program.string() +
                            ": an argument or variable holds a NUL character");
  Pipe in, out, err;
  std::shared_ptr<ChildProcess> child(new ChildProcess());
  try {
    if (spec.in == StreamMode::Pipe) in.open();
    if (spec.out == StreamMode::Pipe) out.open();
    if (spec.err == StreamMode::Pipe) err.open();
    SpawnSetup setup;
    setup.connect(spec.in, 0, in.read);
    setup.connect(spec.out, 1, out.write);
    setup.connect(spec.err, 2, err.write);
    setup.finish(spec.workingDir, spec.ownProcessGroup);

    std::vector<char*> argv;
    std::string program = spec.program.string();
    argv.push_back(program.data());
    std::vector<std::string> args = spec.args;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = childEnvironment(spec);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), envp.data());
    if (rc != 0) throw ProcessStartError("cannot start " + program + ": " + systemError(rc));
    child->pid_ = pid;
    // The child stays our zombie until we wait for it, so its pid cannot be
    // reused between the spawn and this call.
    child->pidfd_ = pidfdOpen(pid);
    if (child->pidfd_ < 0) {
      int error = errno;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      child->pid_ = -1;
      throw ProcessStartError("cannot watch " + program + ": " + systemError(error));
    }
  } catch (...) {
    in.closeBoth();
    out.closeBoth();
    err.closeBoth();
    throw;
  }
  closeFd(in.read);
  closeFd(out.write);
  closeFd(err.write);
  child->inFd_ = in.write;
  child->outFd_ = out.read;
  child->errFd_ = err.read;
  return child;
}

ChildProcess::~ChildProcess() {
  closePipes();
  if (pid_ > 0 && !exit_) {
    // Nobody waited: do not leave a zombie behind.
    kill();
    reap(true, -1);
  }
  closeFd(pidfd_);
}

bool ChildProcess::running() const {
  if (pidfd_ < 0) return false;
  siginfo_t info{};
  int rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG | WNOWAIT);
  if (rc != 0) return false;  // already waited for
  return info.si_pid == 0;
}

bool ChildProcess::kill() {
  // Under the lock the child is not reaped: its pid, and so the id of its
  // process group, cannot belong to anyone else yet.
  std::lock_guard lock(reapMutex_);
  if (pidfd_ < 0 || exit_) return false;
  const bool leader = running() && pidfdSendSignal(pidfd_, SIGKILL) == 0;
  // Helpers the tool started, also after the tool itself has ended.
  const bool group = ::kill(-pid_, SIGKILL) == 0;
  return leader || group;
}

void ChildProcess::communicate(const std::string& input, std::string* out, std::string* err,
                               const std::function<void(const std::string&)>& onErrLine) {
  size_t written = 0;
  if (inFd_ >= 0) {
    ::fcntl(inFd_, F_SETFL, ::fcntl(inFd_, F_GETFL) | O_NONBLOCK);
    if (input.empty()) closeFd(inFd_);
  }
  std::string lineBuffer;
  char buffer[65536];
  static_assert(sizeof buffer < kStreamTextLimit);
  while (inFd_ >= 0 || outFd_ >= 0 || errFd_ >= 0) {
    pollfd fds[3];
    int count = 0;
    int inIndex = -1, outIndex = -1, errIndex = -1;
    if (inFd_ >= 0) { inIndex = count; fds[count++] = {inFd_, POLLOUT, 0}; }
    if (outFd_ >= 0) { outIndex = count; fds[count++] = {outFd_, POLLIN, 0}; }
    if (errFd_ >= 0) { errIndex = count; fds[count++] = {errFd_, POLLIN, 0}; }
    int ready = ::poll(fds, count, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (inIndex >= 0 && fds[inIndex].revents) {
      ssize_t n = writeNoSigpipe(inFd_, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) closeFd(inFd_);
    }
    auto drain = [&](int index, int& fd, std::string* sink, bool lines) {
      if (index < 0 || !fds[index].revents) return;
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) return;
      if (n <= 0) {
        closeFd(fd);
        return;
      }
      if (sink) appendCut(*sink, buffer, static_cast<size_t>(n));
      if (lines) {
        size_t from = appendCutLine(lineBuffer, std::string_view(buffer, static_cast<size_t>(n)));
        size_t start = 0, end;
        while ((end = lineBuffer.find('\n', from)) != std::string::npos) {
          onErrLine(lineBuffer.substr(start, end - start));
          start = from = end + 1;
        }
        lineBuffer.erase(0, start);
      }
    };
    drain(outIndex, outFd_, out, false);
    drain(errIndex, errFd_, err, static_cast<bool>(onErrLine));
  }
  if (onErrLine && !lineBuffer.empty()) onErrLine(lineBuffer);
}

bool ChildProcess::readErrLine(std::string& line) {
  while (true) {
    size_t end = errPending_.find('\n', errScanned_);
    if (end != std::string::npos) {
      line = errPending_.substr(0, end);
      errPending_.erase(0, end + 1);
      errScanned_ = 0;
      return true;
    }
    errScanned_ = errPending_.size();
    if (errEnded_ || errFd_ < 0) {
      if (errPending_.empty()) return false;
      line.swap(errPending_);
      errPending_.clear();
      errScanned_ = 0;
      return true;
    }
    char buffer[4096];
    static_assert(sizeof buffer < kStreamTextLimit);
    ssize_t n = ::read(errFd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      errEnded_ = true;
      continue;
    }
    // Nothing pending holds a line feed here: errPending_ is the line so far.
    errScanned_ = appendCutLine(errPending_, std::string_view(buffer, static_cast<size_t>(n)));
  }
}

void ChildProcess::closePipes() {
  closeFd(inFd_);
  closeFd(outFd_);
  closeFd(errFd_);
}

std::optional<ChildExit> ChildProcess::reap(bool block, int timeoutMs) {
  {
    std::lock_guard lock(reapMutex_);
    if (exit_) return exit_;
  }
  if (pidfd_ < 0) return std::nullopt;
  if (!block) {
    pollfd fd{pidfd_, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&fd, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return std::nullopt;
  }
  siginfo_t info{};
  int rc;
  // Waits for the end without reaping, then reaps under the lock that kill() takes.
  do {
    rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  std::lock_guard lock(reapMutex_);
  if (exit_) return exit_;
  if (rc == 0) {
    do {
      rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED);
    } while (rc != 0 && errno == EINTR);
  }
  if (rc != 0) throw std::runtime_error("cannot wait for process " + std::to_string(pid_) + ": " + systemError(errno));
  exit_ = exitFrom(info);
  return exit_;
}

ChildExit ChildProcess::wait() { return *reap(true, -1); }

std::optional<ChildExit> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
  return reap(false, static_cast<int>(timeout.count()));
}

std::string describeExit(const ChildExit& exit) {
  if (exit.signaled) return "killed by signal " + std::to_string(exit.signal);
  return "exit code " + std::to_string(exit.code);
}

}  // namespace vorlan::server
