// vorlan_watch_folder: reports each new OP-Atom media file that appears in
// a folder as one JSON line {"filename":…,"root":…} on standard error, for
// as long as it runs; the server ends it to stop the watch.
#include <csignal>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "directory_watcher.h"
#include "vorlan/tools/engine_binding.h"
#include "vorlan/tools/orn_cmd_app.h"

namespace {

using namespace vorlan;
namespace fs = std::filesystem;
using tools::OptionKind;

constexpr tools::OptionRow kOptions[] = {
    tools::kHelpOption,
    {OptionKind::Value, "directory", "d", "file file path", true},
    {OptionKind::Flag, "recursive", "r", "file file path"},
    {OptionKind::Flag, "scan", "scan", "file file path"},
};

class WatchDirectory final : public tools::OrnCmdApp {
 public:
  WatchDirectory() : OrnCmdApp(kOptions) {}

  ToolExitCode main(const std::vector<std::string>&) override {
    std::unique_lock<std::mutex> lock(mainMutex_);
    try {
      const std::string folder = text("directory");
      std::error_code error;
      const bool exists = fs::exists(folder, error);
      if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
        throw fs::filesystem_error("exists", folder, error);
      if (!exists) return kExitDirectoryMissing;
      // Kept loaded for the whole watch, as a machine without a working
      // engine cannot do the jobs that follow a report either.
      core_ = tools::loadSharedCore(engineLogFile());
      if (!core_) return kExitCannotLoadCore;
      // The test for writers takes a lease for an instant; its break
      // notice must not end the tool.
      std::signal(SIGIO, SIG_IGN);
      watcher_ = std::make_unique<watch::DirectoryWatcher>(folder, flagGiven("recursive"), [this](const std::string& line) {
        // Lines end in CR LF, as the watch job reads them.
        logError(line + "\r");
      });
      const bool scan = flagGiven("scan");
      if (scan) watcher_->reportExisting();
      watcher_->startWatching(scan);
    } catch (const std::exception& e) {
      logCritical(e.what());
      return kExitFailed;
    }
    stopped_.wait(lock, [] { return false; });
    return kExitOk;
  }

 private:
  std::mutex mainMutex_;
  std::condition_variable stopped_;
  tools::SharedCore core_;
  std::unique_ptr<watch::DirectoryWatcher> watcher_;
};

}  // namespace

int main(int argc, char** argv) { return tools::runTool<WatchDirectory>(argc, argv); }
