#include "source_candidates.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "vorlan/common/folder_wildcard.h"
#include "vorlan/tools/fileinfo_probe.h"

namespace vorlan::tools {

namespace {
constexpr int32_t kWrapperOpAtom = 4;
}  // namespace

std::vector<std::string> listMatchingFiles(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (folderWildcardMatches(pattern, name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const std::string& name : names) paths.push_back(folder + (folder.ends_with('/') ? "" : "/") + name);
  return paths;
}

std::vector<std::string> filterSourceCandidates(const std::vector<std::string>& entries) {
  std::vector<std::string> kept;
  for (const std::string& entry : entries) {
    int32_t status = 0;
    const Poco::JSON::Object report = runFileInfoTool(entry, status);
    if (status != 0) continue;
    if (report.has("wrapper") && report.getValue<int32_t>("wrapper") == kWrapperOpAtom) continue;
    kept.push_back(entry);
  }
  return kept;
}

}  // namespace vorlan::tools
