// vorlan_move: moves (or with -c copies) one file or folder into a target
// folder under a name made from a pattern ("[filename]" is the source's
// base name; the source's extension follows), optionally below the
// source's folders under root. On success the target path, and nothing
// else, is on standard error.
#include <filesystem>
#include <iostream>
#include <system_error>

#include "file_transfer.h"
#include "target_name.h"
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
    if (flagGiven("rebuildDirectoryTree") && root.size() < parent.size()) targetDirectory += parent.substr(root.size());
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
    return kExitOk;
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
      const bool there = fs::exists(fs::symlink_status(target, error));
      if (error && !missing(error)) throw transfer::TransferError("exists", error.value(), {target});
      if (there && !fs::remove(target, error)) throw transfer::TransferError("remove", error.value(), {target});
    }
    transfer::move(source, target);
  }
};

}  // namespace

int main(int argc, char** argv) { return tools::runTool<MoveApp>(argc, argv); }
