#pragma once
// Files the server writes whole: written, flushed to the disk, and only
// then given the name readers look for.
#include <string>

namespace vorlan::server {

// Makes `path` a new file holding `content`, flushed to the disk (a file
// left there by an earlier process goes first). False, with nothing left at
// `path`, when any step fails.
bool writeNewFileDurably(const std::string& path, const std::string& content);

}  // namespace vorlan::server
