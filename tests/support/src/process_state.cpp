#include "vorlan/testsupport/process_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vorlan::test {

char processState(int pid) {
  // A stream would throw when the read fails with ESRCH (the process was
  // reaped between the open and the read); plain reads just end.
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string text;
  char block[512];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(block, static_cast<size_t>(n));
  }
  ::close(fd);
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

bool processAlive(int pid) {
  const char state = processState(pid);
  return state != 0 && state != 'Z';
}

}  // namespace vorlan::test
