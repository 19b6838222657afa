#pragma once
// A limit on the size of the files this process writes, for the life of a
// scope, as a full disk sets one: a write past it fails with EFBIG, for
// SIGXFSZ is ignored meanwhile. The old limit and signal action come back
// at the end of the scope.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

namespace vorlan::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : previousAction_(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousAction_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  void (*previousAction_)(int);
  rlimit saved_{};
};

// Runs fn in a child process whose files may grow to `bytes` at most (a
// disk that fills at that size, without touching this process's limit)
// and gives what fn returned as the child's exit code; -1 when the child
// could not be made or did not exit.
inline int exitCodeUnderFileSizeLimit(rlim_t bytes, const std::function<int()>& fn) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit cap{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &cap);
    _exit(fn());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace vorlan::test
