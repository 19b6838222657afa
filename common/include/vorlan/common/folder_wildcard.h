#pragma once
// The wildcards of a folder search: "*" stands for any run of characters,
// "?" for one character, every other character for itself, letter case
// ignored. Brackets and backslashes are ordinary characters, as they are in
// the names a search lists.
#include <string>

namespace vorlan {

// Whether name (UTF-8) matches pattern (UTF-8), character by character;
// bounded time however many "*" the pattern holds.
bool folderWildcardMatches(const std::string& pattern, const std::string& name);

}  // namespace vorlan
