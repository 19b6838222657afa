#pragma once
// The MD5 digest of a whole file, read once from start to end in large
// blocks (memory use does not depend on the file's size).
#include <filesystem>
#include <optional>
#include <string>

namespace vorlan::hashsum {

// 32 lowercase hexadecimal characters; none when the file cannot be opened
// or read to its end (no regular file: a folder, a pipe, a device; a read
// error), or when it changed while it was read.
std::optional<std::string> md5OfFile(const std::filesystem::path& path);

}  // namespace vorlan::hashsum
