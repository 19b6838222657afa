#pragma once
// Truncated and byte-damaged copies of small movies, shared by the hostile
// tests (through the engine) and the sanitizer build (direct calls).
#include <filesystem>
#include <functional>
#include <string>

namespace movtest {

// Calls check(path) for every damaged copy written into folder.
void forEachDamagedFile(const std::filesystem::path& folder, const std::function<void(const std::filesystem::path&)>& check);

}  // namespace movtest
