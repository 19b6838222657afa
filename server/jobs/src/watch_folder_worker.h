#pragma once
// The "watch" job: runs the watch-folder tool, which reports each media
// file added to or changed in a folder as one line on standard error, and
// runs the next jobs for each such file as soon as its line arrives. The
// job ends when its contract ends (the tool is stopped) or when the tool
// ends by itself.
#include <atomic>

#include "vorlan/server/jobs/tool_worker.h"

namespace vorlan::server {

class WatchFolderScannerWorker final : public ToolWorker {
 public:
  explicit WatchFolderScannerWorker(const Poco::JSON::Object& job) : ToolWorker(job, "") {}

  void run() override;
  void stop() override;
  void setState(int32_t state) override;
  void collectReport(ContractReport& report) override;

 private:
  void runWatcher(const std::vector<std::string>& args);
  // Runs the next jobs for each event line until the tool or the contract ends.
  void watchEvents(ChildProcess& child);
  void closeWatch(const std::shared_ptr<ChildProcess>& child, ToolRun run);
  // The report's count of events starts at 0 in a new run.
  void clearRunRecord() override;

  std::atomic<int32_t> state_{0};
  std::atomic<int32_t> fileCount_{0};
};

}  // namespace vorlan::server
