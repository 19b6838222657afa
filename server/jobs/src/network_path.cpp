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

// One line of mountinfo: where it is mounted and, for a network mount, the
// network form of its folder (//server/share/sub-folder).
struct Mount {
  std::string point;
  std::string universalRoot;  // empty for a local mount
};

std::vector<Mount> mountsOf(const std::string& mountInfo) {
  std::vector<Mount> mounts;
  std::istringstream lines(mountInfo);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    size_t dash = 0;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (fields.size() < 5 || dash + 2 >= fields.size()) continue;
    const std::string& type = fields[dash + 1];
    Mount mount{withoutTrailingSlash(unescapeOctal(fields[4])), {}};
    if (isNetworkType(type)) {
      std::string root = withoutTrailingSlash(networkRoot(type, unescapeOctal(fields[dash + 2])));
      // A mount of a share's sub-folder names it in its source already.
      const std::string subtree = withoutTrailingSlash(unescapeOctal(fields[3]));
      if (!root.empty() && subtree != "/" &&
          (root.size() < subtree.size() || root.compare(root.size() - subtree.size(), subtree.size(), subtree) != 0))
        root += subtree;
      mount.universalRoot = root;
    }
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

bool isNetworkForm(const std::string& path) { return path.size() > 2 && path[0] == '/' && path[1] == '/'; }

template <typename Convert>
std::string withSystemMounts(const std::string& path, bool* ok, Convert convert) {
  try {
    return convert(path, ok, systemMountInfo());
  } catch (...) {
    if (ok) *ok = false;
    return path;
  }
}

}  // namespace

std::string toUniversalName(const std::string& path, bool* ok, const std::string& mountInfo) {
  if (ok) *ok = false;
  const std::string local = normalizePath(path);
  if (local.empty() || local[0] != '/') return local;
  // The longest mount that holds the path decides, network or not: a local
  // mount inside a network mount is local. Of equal mount points the later
  // one, mounted over the earlier, decides.
  const std::vector<Mount> mounts = mountsOf(mountInfo);
  const Mount* best = nullptr;
  std::string bestRest;
  for (const Mount& mount : mounts) {
    std::string rest;
    if (!below(local, mount.point, rest) || (best && mount.point.size() < best->point.size())) continue;
    best = &mount;
    bestRest = rest;
  }
  if (!best || best->universalRoot.empty()) return local;
  if (ok) *ok = true;
  return best->universalRoot + bestRest;
}

std::string toUniversalName(const std::string& path, bool* ok) {
  return withSystemMounts(
      path, ok, [](const std::string& p, bool* o, const std::string& info) { return toUniversalName(p, o, info); });
}

std::string toLocalPath(const std::string& path, bool* ok, const std::string& mountInfo) {
  if (ok) *ok = false;
  if (!isNetworkForm(path)) return path;
  const std::string universal = normalizePath(path);
  std::string best, bestRoot;
  for (const Mount& mount : mountsOf(mountInfo)) {
    std::string rest;
    if (mount.universalRoot.empty() || !below(universal, mount.universalRoot, rest)) continue;
    if (!bestRoot.empty() && mount.universalRoot.size() <= bestRoot.size()) continue;
    bestRoot = mount.universalRoot;
    best = (mount.point == "/" && !rest.empty() ? std::string() : mount.point) + rest;
  }
  if (bestRoot.empty()) return path;
  if (ok) *ok = true;
  return best;
}

std::string toLocalPath(const std::string& path, bool* ok) {
  if (ok) *ok = false;
  if (!isNetworkForm(path)) return path;
  return withSystemMounts(
      path, ok, [](const std::string& p, bool* o, const std::string& info) { return toLocalPath(p, o, info); });
}

namespace {

template <typename ToLocal>
std::string withLocalValue(const std::string& argument, ToLocal toLocal) {
  const size_t equals = argument.find('=');
  const size_t start = equals == std::string::npos ? 0 : equals + 1;
  if (!isNetworkForm(argument.substr(start, 3))) return argument;
  bool ok = false;
  const std::string local = toLocal(argument.substr(start), &ok);
  return ok ? argument.substr(0, start) + local : argument;
}

}  // namespace

std::string localArgument(const std::string& argument) {
  return withLocalValue(argument, [](const std::string& p, bool* ok) { return toLocalPath(p, ok); });
}

std::string localArgument(const std::string& argument, const std::string& mountInfo) {
  return withLocalValue(argument, [&](const std::string& p, bool* ok) { return toLocalPath(p, ok, mountInfo); });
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
