// vorlan_move: moves (or with -c copies) one file or folder into a target
// folder under a name made from a pattern ("[filename]" is the source's
// base name; the source's extension follows), optionally below the
// source's folders under root. On success the target path, and nothing
// else, is on standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <system_error>

#include "file_transfer.h"
#include "target_name.h"
#include "vorlan/common/file_name_limit.h"
#include "vorlan/tools/name_template.h"
#include "vorlan/tools/orn_cmd_app.h"

namespace {

using namespace vorlan;
namespace fs = std::filesystem;
using tools::OptionKind;

constexpr tools::OptionRow kOptions[] = {
    tools::kHelpOption,
    {OptionKind::Value, "source", "s", "source file path", true},
    {OptionKind::Value, "root", "root", "root of path", true},
    {OptionKind::Flag, "copy", "c", "copy file"},
    {OptionKind::Flag, "override", "override", "copy file"},
    {OptionKind::Flag, "rebuildDirectoryTree", "rebuildDirectoryTree", "copy file"},
    {OptionKind::Value, "targetDirectory", "t", "target file path", true},
    {OptionKind::Value, "filenamePattern", "filenamePattern", "filenamePattern path", true},
};

// The folder that holds `target` is on the file system of `source`.
bool sameFileSystem(const fs::path& source, const fs::path& target) {
  struct stat from {}, to {};
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  return ::lstat(source.c_str(), &from) == 0 && ::stat(folder.c_str(), &to) == 0 && from.st_dev == to.st_dev;
}

// The folders that the rebuilt part adds below the target directory: none
// of them may be "." or ".." (the part is cut from the parent text by the
// root's length, so it may begin inside a folder name, and a name such as
// "x.." cut after "x" would lead out of the target directory).
bool staysBelow(const std::string& targetDirectory, const std::string& rebuilt) {
  size_t start = targetDirectory.size();
  if (rebuilt[start] == '/') {
    ++start;
  } else if (start > 0) {  // the part goes on the folder name before it
    const size_t separator = rebuilt.rfind('/', start - 1);
    start = separator == std::string::npos ? 0 : separator + 1;
  }
  for (size_t end; start <= rebuilt.size(); start = end + 1) {
    end = rebuilt.find('/', start);
    if (end == std::string::npos) end = rebuilt.size();
    const std::string_view folder(rebuilt.data() + start, end - start);
    if (folder == "." || folder == "..") return false;
  }
  return true;
}

bool missing(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
         error == std::errc::filename_too_long;
}

class MoveApp final : public tools::OrnCmdApp {
 public:
  MoveApp() : OrnCmdApp(kOptions) {}

  ToolExitCode main(const std::vector<std::string>&) override {
    const std::string source = text("source");
    std::error_code error;
    const bool exists = fs::exists(source, error);
    if (error && !missing(error)) throw fs::filesystem_error("exists", source, error);
    if (!exists) return kExitSourceMissing;

    std::string targetDirectory = text("targetDirectory");
    const std::string root = text("root");
    const std::string parent = movetool::parentText(source);
    if (flagGiven("rebuildDirectoryTree") && root.size() < parent.size()) {
      const std::string rebuilt = targetDirectory + parent.substr(root.size());
      if (!staysBelow(targetDirectory, rebuilt)) return kExitWrongParams;
      targetDirectory = rebuilt;
    }
    const movetool::NameParts parts = movetool::nameParts(fs::path(source).filename().string());
    const std::string name = movetool::replaceAll(text("filenamePattern"), "[filename]", parts.base);
    // The name comes from outside text: it may not lead out of the folder.
    if (!tools::isSafeTargetName(name + parts.extension)) return kExitWrongParams;
    const std::string target = targetDirectory + "/" + name + parts.extension;
    if (targetDirectory.empty()) throw std::invalid_argument("the target directory is empty");
    fs::create_directories(targetDirectory);

    try {
      if (flagGiven("copy")) {
        copy(source, target);
      } else {
        moveTo(source, target);
      }
    } catch (const std::exception& e) {
      std::cout << e.what() << "\n" << std::flush;
      return kExitFileExists;
    }
    std::cerr << target << std::flush;
    // The next jobs take the target from standard error: without it there,
    // the job has not done what it reports.
    return std::cerr ? kExitOk : kExitFailed;
  }

 private:
  void copy(const fs::path& source, const fs::path& target) const {
    std::error_code error;
    const fs::file_status status = fs::status(source, error);
    if (error) throw transfer::TransferError("status", error.value(), {source});
    if (fs::is_directory(status)) {
      transfer::copyTree(source, target);
    } else {
      transfer::copyFile(source, target, flagGiven("override"));
    }
  }

  void moveTo(const fs::path& source, const fs::path& target) const {
    std::error_code error;
    // A target that is the source itself is where it should be: removing
    // it first would lose the file.
    if (fs::equivalent(source, target, error)) return;
    if (flagGiven("override")) {
      const fs::file_status there = fs::symlink_status(target, error);
      if (error && !missing(error)) throw transfer::TransferError("exists", error.value(), {target});
      // A file (or link) at the target is replaced by the rename itself, or
      // by the finished copy from another file system: removed first, it
      // would be lost when the move then fails. What a rename cannot
      // replace is a folder (removed when empty) and a file where a folder
      // moves (set aside until the folder is in place; a folder moves only
      // within its file system).
      const bool folderSource = fs::is_directory(fs::symlink_status(source, error));
      if (folderSource && fs::exists(there) && !fs::is_directory(there)) {
        if (!sameFileSystem(source, target)) throw transfer::TransferError("rename", EXDEV, {source, target});
        moveOverFile(source, target);
        return;
      }
      if (fs::is_directory(there) && !fs::remove(target, error))
        throw transfer::TransferError("remove", error.value(), {target});
    }
    transfer::move(source, target);
  }

  // A folder in place of a file: the file is set aside under a hidden name
  // beside it and removed only once the folder has its name. A rename that
  // fails (a target inside the folder, a source folder that may not be
  // renamed) puts the file back.
  static void moveOverFile(const fs::path& source, const fs::path& target) {
    const fs::path aside =
        target.parent_path() / nameAround(".", target.filename().string(), ".old-" + std::to_string(::getpid()));
    if (::rename(target.c_str(), aside.c_str()) != 0) throw transfer::TransferError("remove", errno, {target});
    try {
      transfer::move(source, target);
    } catch (...) {
      ::rename(aside.c_str(), target.c_str());
      throw;
    }
    ::unlink(aside.c_str());
  }
};

}  // namespace

int main(int argc, char** argv) { return tools::runTool<MoveApp>(argc, argv); }
