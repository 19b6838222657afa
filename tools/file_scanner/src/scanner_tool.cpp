// vorlan_file_scanner (this program, vorlan_file_scanner_full, when the
// tool the server starts hands a run over): lists the media files of a
// folder for the server's scan job ("-d=<folder>", "-r" for every folder
// below it), one JSON report line per file or clip on standard error with
// the scan's progress; or reports one file ("--filename=<file>") with its
// duration from the engine.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "folder_walk.h"
#include "probe_step.h"
#include "report_output.h"
#include "trv/core.h"
#include "trv/file_info.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/tools/engine_binding.h"
#include "vorlan/tools/orn_cmd_app.h"

namespace {

using namespace vorlan;
namespace fs = std::filesystem;

constexpr tools::OptionRow kOptions[] = {
    tools::kHelpOption,
    {tools::OptionKind::Flag, "check", "c", "check possibility"},
    {tools::OptionKind::Value, "directory", "d", "file file path"},
    {tools::OptionKind::Value, "filename", "filename", "file file path"},
    {tools::OptionKind::Flag, "recursive", "r", "file file path"},
    {tools::OptionKind::Flag, "debug", "debug", "enable debug"},
};

class FileScanner final : public tools::OrnCmdApp {
 public:
  FileScanner()
      : OrnCmdApp(kOptions),
        scan_({[this](const std::string& line) { debugLog(line); },
               // Report lines end in CR LF, as the scan job reads them.
               [this](const std::string& line) { output_.line(line); }, [this] { output_.flush(); },
               scanner::probeEntry}) {}

  void optionProcessed(const std::string& name) override {
    if (name != "debug") return;
    debugFile_.open("debug.txt", std::ios::app | std::ios::binary);
    scan_.setDebugging(true);
  }

  ToolExitCode afterHelp(const std::vector<std::string>& args) override { return main(args); }

  ToolExitCode main(const std::vector<std::string>&) override {
    debugLog("main enterd");
    const bool check = flagGiven("check");
    if (check) return kExitOk;
    if (!has("directory") && !has("filename")) return kExitWrongParams;
    debugLog("check if is passing");
    debugLog("log is set");
    if (helpRequested()) return kExitOk;
    debugLog("1");
    try {
      const ToolExitCode code = has("filename") ? scanSingleFile() : scanDirectory();
      output_.flush();
      // Report lines that never reached the scan job make no finished scan.
      return output_.failed() && code == kExitOk ? kExitFailed : code;
    } catch (const std::exception& e) {
      output_.flush();
      logCritical(e.what());
      return kExitFailed;
    }
  }

 private:
  ToolExitCode scanDirectory() {
    const fs::path folder = fs::path(text("directory"));
    debugLog("2");
    if (!fs::exists(folder)) {
      debugLog("3");
      logCritical("path do not exists");
      return kExitDirectoryMissing;
    }
    debugLog("4");
    if (fs::is_empty(folder)) {
      debugLog("5");
      logCritical("file is empty");
      return kExitDirectoryEmpty;
    }
    const bool recursive = flagGiven("recursive");
    debugLog(recursive ? "created recursive directory iterator" : "created directory iterator");
    // One listing serves the count and the walk.
    scanner::Listing listing = scanner::FolderScan::list(folder, recursive);
    scan_.run(listing, recursive);
    return kExitOk;
  }

  ToolExitCode scanSingleFile() {
    const std::string file = text("filename");
    const uint64_t size = fs::file_size(fs::path(file));
    // Only this mode needs the engine, so a folder scan never loads it.
    core_ = tools::loadSharedCore(engineLogFile());
    debugLog("core created");
    if (!core_) return kExitCannotLoadCore;
    TRVFileInfo* info = nullptr;
    const bool media = core_->createFileInfo(&info, fromUtf8(file).c_str()) == 0 && info != nullptr;
    const std::unique_ptr<TRVFileInfo, void (*)(TRVFileInfo*)> held(info, [](TRVFileInfo* i) {
      if (i) i->release();
    });
    const uint64_t duration = media ? static_cast<uint32_t>(info->getDuration()) : 0;
    scan_.setTotalCount(1);
    scan_.reportFile(file, size, duration, media);
    return kExitOk;
  }

  void debugLog(const std::string& line) {
    if (!debugFile_.is_open()) return;
    debugFile_ << line << '\n';
    debugFile_.flush();
  }

  std::ofstream debugFile_;
  scanner::ReportOutput output_{STDERR_FILENO};
  scanner::FolderScan scan_;
  tools::SharedCore core_;
};

}  // namespace

int main(int argc, char** argv) { return tools::runTool<FileScanner>(argc, argv); }
