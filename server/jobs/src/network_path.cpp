#include "vorlan/server/jobs/network_path.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "vorlan/server/jobs/job_values.h"

namespace vorlan::server {
namespace {

// mountinfo escapes blanks, tabs, line feeds and backslashes as \ooo.
std::string unescapeOctal(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool isNetworkType(const std::string& type) {
  return type == "cifs" || type == "smb3" || type == "nfs" || type == "nfs4";
}

// "//server/share" of cifs, "server:/export" of nfs → "//server/share".
std::string networkRoot(const std::string& type, const std::string& source) {
  if (type.rfind("nfs", 0) == 0) {
    const size_t colon = source.find(':');
    if (colon == std::string::npos) return {};
    std::string exported = source.substr(colon + 1);
    while (!exported.empty() && exported.front() == '/') exported.erase(0, 1);
    return "//" + source.substr(0, colon) + "/" + exported;
  }
  return source.rfind("//", 0) == 0 ? source : std::string();
}

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// `path` is `folder` or lies below it; the rest after it ("" or "/…").
bool below(const std::string& path, const std::string& folder, std::string& rest) {
  if (folder == "/") {
    rest = path;
    return true;
  }
  if (path.compare(0, folder.size(), folder) != 0) return false;
  if (path.size() != folder.size() && path[folder.size()] != '/') return false;
  rest = path.substr(folder.size());
  return true;
}

std::string systemMountInfo() {
  std::ifstream in("/proc/self/mountinfo");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string toUniversalName(const std::string& path, bool* ok, const std::string& mountInfo) {
  if (ok) *ok = false;
  const std::string local = normalizePath(path);
  if (local.empty() || local[0] != '/') return local;
  std::istringstream lines(mountInfo);
  std::string line, best, bestRest;
  size_t bestLength = 0;
  bool seen = false, found = false;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    size_t dash = 0;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (fields.size() < 5 || dash + 2 >= fields.size()) continue;
    const std::string& type = fields[dash + 1];
    const std::string mountPoint = withoutTrailingSlash(unescapeOctal(fields[4]));
    std::string rest;
    // The longest mount that holds the path decides, network or not: a
    // local mount inside a network mount is local.
    if (!below(local, mountPoint, rest) || (seen && mountPoint.size() < bestLength)) continue;
    seen = true;
    bestLength = mountPoint.size();
    found = false;
    if (!isNetworkType(type)) continue;
    std::string root = withoutTrailingSlash(networkRoot(type, unescapeOctal(fields[dash + 2])));
    if (root.empty()) continue;
    // A mount of a share's sub-folder names it in its source already.
    const std::string subtree = withoutTrailingSlash(unescapeOctal(fields[3]));
    if (subtree != "/" && (root.size() < subtree.size() ||
                           root.compare(root.size() - subtree.size(), subtree.size(), subtree) != 0))
      root += subtree;
    best = root;
    bestRest = rest;
    found = true;
  }
  if (!found) return local;
  if (ok) *ok = true;
  return best + bestRest;
}

std::string toUniversalName(const std::string& path, bool* ok) {
  try {
    return toUniversalName(path, ok, systemMountInfo());
  } catch (...) {
    if (ok) *ok = false;
    return path;
  }
}

std::string toAdminSharePath(const std::string& path) { return path; }

std::string toNetworkPath(const std::string& path) {
  if (path.empty() || path.rfind("//", 0) == 0) return path;
  bool ok = false;
  const std::string universal = toUniversalName(path, &ok);
  if (ok) return universal;
  return toAdminSharePath(path);
}

}  // namespace vorlan::server
