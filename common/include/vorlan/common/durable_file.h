#pragma once
// Files written whole: written, flushed to the disk, and only then given
// the name readers look for.
#include <string>

namespace vorlan {

// Makes `path` a new file holding `content`, flushed to the disk (a file
// left there by an earlier process goes first). False, with nothing left at
// `path`, when any step fails.
bool writeNewFileDurably(const std::string& path, const std::string& content);

// Puts `content` at `path` whole: written durably under `temporary` (beside
// it) and renamed over whatever `path` held. False, with `path` as it was
// and nothing at `temporary`, when any step fails.
bool replaceFileDurably(const std::string& temporary, const std::string& path, const std::string& content);

}  // namespace vorlan
