#include "vorlan/core/module_path.h"

#include <filesystem>

#include "vorlan/core/dynamic_library.h"

namespace vorlan::core {
namespace {

// The loader names a library by the path it was opened with, which may be
// relative to the working folder of that moment; it is made absolute once,
// while the library is being loaded, so that a later change of working
// folder cannot move the engine's plug-in folder elsewhere.
const std::string& modulePathAtLoad() {
  static const std::string path = [] {
    const std::string file = moduleFileOf(reinterpret_cast<const void*>(&getModulePath));
    if (file.empty()) return file;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(file, ec);
    return ec ? file : absolute.string();
  }();
  return path;
}

[[maybe_unused]] const std::string& takenAtLoad = modulePathAtLoad();

}  // namespace

std::string getModulePath() { return modulePathAtLoad(); }

std::string pluginFolderFor(const std::string& modulePath) {
  const size_t slash = modulePath.rfind('/');
  return (slash == std::string::npos ? std::string() : modulePath.substr(0, slash + 1)) + "plugin";
}

}  // namespace vorlan::core
