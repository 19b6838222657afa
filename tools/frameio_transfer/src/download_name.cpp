#include "download_name.h"

#include <filesystem>

#include "vorlan/common/log_text.h"

namespace vorlan::frameio {

std::optional<std::string> downloadName(const std::string& assetName) {
  const size_t cut = assetName.find_last_of("/\\");
  const std::string name = cut == std::string::npos ? assetName : assetName.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  if (vorlan::hasControlCharacters(name)) return std::nullopt;
  return name;
}

std::string targetPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return std::filesystem::path(folder + "/" + name).lexically_normal().string();
}

}  // namespace vorlan::frameio
