/*
 * Splits source and root into normalized elements and joins what the source has beyond the root,
 * so root /data/in covers /data/in/a but not /data/input.
 */
#include "object_key.h"

#include <filesystem>
#include <vector>

namespace vorlan::s3 {
namespace {

std::vector<std::string> elements(const std::string& path) {
  std::vector<std::string> parts;
  for (const auto& part : std::filesystem::path(path).lexically_normal())
    if (!part.empty() && part != "/" && part != ".") parts.push_back(part.string());
  return parts;
}

}  // namespace

std::optional<std::string> objectKey(const std::string& source, const std::string& root) {
  if (source.empty()) return std::nullopt;
  const bool absolute = source.front() == '/';
  // elements() drops the leading "/", so without this test the relative data/a would pass as lying
  // below /data.
  if (!root.empty() && absolute != (root.front() == '/')) return std::nullopt;
  const std::vector<std::string> below = elements(source);
  const std::vector<std::string> above = elements(root);
  if (below.size() <= above.size()) return std::nullopt;
  for (size_t i = 0; i < above.size(); ++i)
    if (below[i] != above[i]) return std::nullopt;
  std::string key;
  for (size_t i = above.size(); i < below.size(); ++i) {
    // After normalizing, ".." remains only at the front of a relative path such as ../a.
    if (below[i] == "..") return std::nullopt;
    key += (key.empty() ? "" : "/") + below[i];
  }
  return key;
}

}  // namespace vorlan::s3
