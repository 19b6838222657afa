// The sidecar filter and the tools' own folder, apart from the probe so that
// a tool may use them without the JSON reader.
#include <cctype>

#include "vorlan/tools/fileinfo_probe.h"

namespace vorlan::tools {

bool passesExtensionFilter(const std::string& path) {
  // The extension of the last name runs from its last '.', unless the name
  // starts there (".md5" is a name without extension). Both left out are a
  // dot and three letters, so only the last four bytes can hold them.
  const size_t n = path.size();
  if (n < 4 || path[n - 4] != '.' || n == 4 || path[n - 5] == '/') return true;
  const auto lower = [&](size_t i) { return static_cast<char>(std::tolower(static_cast<unsigned char>(path[i]))); };
  const char a = lower(n - 3), b = lower(n - 2), c = lower(n - 1);
  return !((a == 'l' && b == 'r' && c == 'v') || (a == 'm' && b == 'd' && c == '5'));
}

bool passesExtensionFilter(const std::filesystem::path& path) { return passesExtensionFilter(path.native()); }

std::filesystem::path programFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

}  // namespace vorlan::tools
