#pragma once
// How the move tool names its target: the source's folder part, the base
// name and extension of its file name, and the pattern's placeholder.
#include <string>

namespace vorlan::movetool {

// The folder part of a path, "." dropped and ".." taking the folder before
// it, each folder followed by "/"; "" for a path without a folder part.
std::string parentText(const std::string& path);

struct NameParts {
  std::string base;       // up to the last "." that is not the first character
  std::string extension;  // "." and what follows it, or "" when that is empty
};
NameParts nameParts(const std::string& fileName);

// Every occurrence, left to right; inserted text is not searched again.
std::string replaceAll(const std::string& text, const std::string& placeholder, const std::string& value);

}  // namespace vorlan::movetool
