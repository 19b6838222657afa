#include "vorlan/common/rename_without_replacing.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vorlan {

int renameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat own {};
  const bool folder = ::lstat(from.c_str(), &own) == 0 && S_ISDIR(own.st_mode);
  if (!folder) {
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return 0;
    }
    if (errno == EEXIST) return EEXIST;
  }
  // The name is claimed by something the rename may replace: an empty file
  // for a file, an empty folder for a folder. Made only when nothing has
  // the name, so a name taken a moment ago stays taken.
  if (folder) {
    if (::mkdir(to.c_str(), 0700) != 0) return errno;
  } else {
    const int taken = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (taken < 0) return errno;
    ::close(taken);
  }
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  const int error = errno;
  if (folder)
    ::rmdir(to.c_str());
  else
    ::unlink(to.c_str());
  return error;
}

}  // namespace vorlan
