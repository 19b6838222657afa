#pragma once
// A limit on the size of the files this process writes, for the life of a
// scope, as a full disk sets one: a write past it fails with EFBIG, for
// SIGXFSZ is ignored meanwhile. The old limit and signal action come back
// at the end of the scope.
#include <sys/resource.h>

#include <csignal>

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

}  // namespace vorlan::test
