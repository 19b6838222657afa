#include "vorlan/common/fresh_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vorlan {

int createFreshFile(const std::string& path) {
  // unlink takes a link away itself, not what it points to.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

}  // namespace vorlan
