#pragma once
// Where a download is written: the asset's name reduced to its last element
// (the text after the last "/" or "\"), joined to the target folder. A name
// whose last element is empty, "." or "..", or holds a control character,
// has no place (nullopt): no answer can name a file outside the folder.
#include <optional>
#include <string>

namespace vorlan::frameio {

std::optional<std::string> downloadName(const std::string& assetName);

// The folder and the name joined with "/", duplicate slashes removed and
// "." and ".." elements of the folder resolved.
std::string targetPath(const std::string& folder, const std::string& name);

}  // namespace vorlan::frameio
