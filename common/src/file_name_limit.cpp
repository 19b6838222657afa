/*
 * Keeps composed file names within kMaxFileNameBytes by shortening the name in the middle, while
 * prefix and suffix stay whole.
 */
#include "vorlan/common/file_name_limit.h"

#include <unistd.h>

#include <filesystem>

#include "vorlan/common/text_encoding.h"

namespace vorlan {

std::string cutFileName(std::string_view name, size_t bytes) { return cutUtf8(name, bytes); }

std::string nameAround(std::string_view prefix, std::string_view name, std::string_view suffix) {
  const size_t around = prefix.size() + suffix.size();
  std::string out(prefix);
  out += cutFileName(name, around < kMaxFileNameBytes ? kMaxFileNameBytes - around : 0);
  out += suffix;
  return out;
}

// The partial file stays in the target's folder, and the process id keeps two processes writing
// the same target apart.
std::string partialBeside(const std::string& target) {
  const std::filesystem::path path(target);
  return (path.parent_path() / nameAround("", path.filename().string(), ".partial-" + std::to_string(::getpid())))
      .string();
}

}  // namespace vorlan
