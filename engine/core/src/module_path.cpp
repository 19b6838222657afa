#include "vorlan/core/module_path.h"

#include <filesystem>

#include "vorlan/core/dynamic_library.h"

namespace vorlan::core {

std::string getModulePath() {
  const std::string file = moduleFileOf(reinterpret_cast<const void*>(&getModulePath));
  if (file.empty()) return file;
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(file, ec);
  return ec ? file : absolute.string();
}

std::string pluginFolderFor(const std::string& modulePath) {
  const size_t slash = modulePath.rfind('/');
  return (slash == std::string::npos ? std::string() : modulePath.substr(0, slash + 1)) + "plugin";
}

}  // namespace vorlan::core
