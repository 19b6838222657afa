/*
 * Writes a whole file and syncs it to disk before reporting success, and replaces an existing file
 * by renaming such a finished copy over it.
 */
#include "vorlan/common/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vorlan {

bool writeNewFileDurably(const std::string& path, const std::string& content) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const bool whole = written == content.size() && ::fsync(fd) == 0;
  // A failed close counts as a failed write too, and no partial file is left behind.
  if (::close(fd) != 0 || !whole) {
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

bool replaceFileDurably(const std::string& temporary, const std::string& path, const std::string& content) {
  if (!writeNewFileDurably(temporary, content)) return false;
  // The rename swaps the files in one step, but only within one file system, so both paths must be
  // on the same one.
  if (std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace vorlan
