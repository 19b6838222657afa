#pragma once
// Copies and moves of files and folders that never leave a partial file
// under a final name: every file is written whole under a hidden name in
// its target folder and renamed into place (a partial reaper beside the
// tool removes the hidden file when the tool dies first). Holes of sparse
// files stay holes, and the kernel copies the bytes (or shares them, where
// the file system can) without passing them through the process.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlan::transfer {

// A failed step: its operation word, the system's error and the paths.
class TransferError : public std::runtime_error {
 public:
  TransferError(const std::string& operation, int error, const std::vector<std::filesystem::path>& paths);
};

// One file to target. An existing target fails unless replace is set; the
// source itself as target always fails.
void copyFile(const std::filesystem::path& source, const std::filesystem::path& target, bool replace);

// A folder, recursively: missing folders are made, every file is copied
// without replacing anything; the first failure ends the copy. A target
// inside the source fails before anything is copied, and a folder that a
// link leads back to from below itself fails when the copy reaches it.
void copyTree(const std::filesystem::path& source, const std::filesystem::path& target);

// Renames source to target (an existing target file is replaced; a folder
// takes no name that is taken, an empty folder's neither). A file
// on another file system is copied with its mode and times, flushed to the
// disk, compared with its source byte for byte and only then is the source
// removed.
void move(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace vorlan::transfer
