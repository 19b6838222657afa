#pragma once
// Starting the outside Odrin converter on a batch file.
#include <filesystem>
#include <string>

namespace vorlan::odrin {

// The converter's program: the path fixed at build time, or the absolute
// path in VORLAN_ODRIN_CONVERTER when that is set (tests use it).
std::filesystem::path converterPath();

// Starts the program by its absolute path with "--batch-file" and the batch
// path as its arguments, its output on /dev/null, and waits for it. True
// when it exits with 0 (a signal is a failure). Throws when the path is not
// absolute or the program cannot be started or waited for.
bool runConverter(const std::filesystem::path& program, const std::filesystem::path& batchFile);

}  // namespace vorlan::odrin
