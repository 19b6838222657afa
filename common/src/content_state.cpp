/*
 * Describes a file's content by its size and its modification time in nanoseconds, read from an
 * open descriptor or a path, with nullopt when it cannot be read.
 */
#include "vorlan/common/content_state.h"

#include <sys/stat.h>

namespace vorlan {

namespace {

ContentState stateOf(const struct stat& info) {
  return ContentState{static_cast<uint64_t>(info.st_size),
                      static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

}  // namespace

std::optional<ContentState> contentStateOf(int descriptor) {
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) return std::nullopt;
  return stateOf(info);
}

std::optional<ContentState> contentStateOf(const std::string& path) {
  struct stat info {};
  // A path must lead to a regular file, after symbolic links are followed.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return stateOf(info);
}

}  // namespace vorlan
