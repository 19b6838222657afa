// The sidecar filter and the tools' own folder, apart from the probe so that
// a tool may use them without the JSON reader.
#include <algorithm>
#include <cctype>

#include "vorlan/tools/fileinfo_probe.h"

namespace vorlan::tools {

bool passesExtensionFilter(const std::string& path) {
  // The extension of the last name: from its last '.', unless the name
  // starts there (".md5" is a name without extension).
  const size_t slash = path.rfind('/');
  const std::string_view name =
      slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return true;
  const std::string_view extension = name.substr(dot);
  const auto is = [&](std::string_view lower) {
    return extension.size() == lower.size() &&
           std::equal(extension.begin(), extension.end(), lower.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  };
  return !is(".lrv") && !is(".md5");
}

bool passesExtensionFilter(const std::filesystem::path& path) { return passesExtensionFilter(path.native()); }

std::filesystem::path programFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

}  // namespace vorlan::tools
