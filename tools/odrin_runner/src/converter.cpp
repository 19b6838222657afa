#include "converter.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

extern char** environ;

namespace vorlan::odrin {

std::filesystem::path converterPath() {
  if (const char* path = std::getenv("VORLAN_ODRIN_CONVERTER"); path && *path) return path;
  return VORLAN_ODRIN_CONVERTER;
}

bool runConverter(const std::filesystem::path& program, const std::filesystem::path& batchFile) {
  if (!program.is_absolute()) throw std::invalid_argument("the converter path is not absolute: " + program.string());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Its output is not read: it goes where nothing can block or break it.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string path = program.string(), flag = "--batch-file", batch = batchFile.string();
  char* argv[] = {path.data(), flag.data(), batch.data(), nullptr};
  pid_t pid = -1;
  const int started = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) throw std::system_error(started, std::generic_category(), "cannot start " + path);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "cannot wait for " + path);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vorlan::odrin
