/*
 * Works on path and name text alone, without asking the file system, so links are not resolved and
 * nothing needs to exist.
 */
#include "target_name.h"

#include <vector>

namespace vorlan::movetool {

std::string parentText(const std::string& path) {
  const size_t lastSeparator = path.rfind('/');
  if (lastSeparator == std::string::npos) return "";
  std::vector<std::string> folders;
  size_t start = 0;
  // Stops at the last separator, so find always succeeds here and the file name is never taken as
  // a folder: "/a/./b/../c.mov" gives "/a/".
  for (size_t end; start <= lastSeparator; start = end + 1) {
    end = path.find('/', start);
    const std::string folder = path.substr(start, end - start);
    if (folder.empty() || folder == ".") continue;
    if (folder == "..") {
      // With no folder left to take, ".." is dropped: "../a/x" gives "a/".
      if (!folders.empty()) folders.pop_back();
      continue;
    }
    folders.push_back(folder);
  }
  std::string text = path[0] == '/' ? "/" : "";
  for (const std::string& folder : folders) text += folder + "/";
  return text;
}

NameParts nameParts(const std::string& fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || dot == 0) return {fileName, ""};
  const std::string extension = fileName.substr(dot + 1);
  return {fileName.substr(0, dot), extension.empty() ? "" : "." + extension};
}

std::string replaceAll(const std::string& text, const std::string& placeholder, const std::string& value) {
  // An empty placeholder would match at start without moving it on, and the loop would never end.
  if (placeholder.empty()) return text;
  std::string out;
  size_t start = 0;
  for (size_t found; (found = text.find(placeholder, start)) != std::string::npos; start = found + placeholder.size())
    out += text.substr(start, found - start) + value;
  return out + text.substr(start);
}

}  // namespace vorlan::movetool
