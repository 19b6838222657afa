#pragma once
// The "scan" job: runs the file scanner over a folder (or over one file),
// keeps the report lines it writes on standard error while it runs, and,
// when the scan did not fail, hands each file found to the next jobs, one
// after the other (the children run once per file).
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "vorlan/server/jobs/tool_worker.h"

namespace vorlan::server {

class FileScannerWorker final : public ToolWorker {
 public:
  explicit FileScannerWorker(const Poco::JSON::Object& job) : ToolWorker(job, "stop file_scanner", 0) {}

  void run() override;
  std::string result() const override;  // the last file handed on
  void stop() override;
  void setState(int32_t state) override;
  void collectReport(ContractReport& report) override;

  // The per-file step of the fan-out: the next jobs run for this file.
  void processFoundFile(int32_t code, const std::string& filename, double progress);

 private:
  // Starts the tool, collects its lines; the tool's result code, or
  // kExitStoppedByCancel when stop() ended it.
  int32_t runScanner(const std::vector<std::string>& args);
  void sortLines();
  void sendFileCountCallback(int32_t count);
  void dispatch(int32_t code);
  // The report's count of files handed on starts at 0 in a new run.
  void clearRunRecord() override;
  bool ending() const { return state_.load() == kStateEnding || !running_.load(); }

  std::vector<std::string> lines_;
  std::atomic<bool> running_{false};
  mutable std::mutex currentMutex_;
  std::string currentFile_;
  std::atomic<int32_t> state_{0};
  std::atomic<int32_t> index_{0};
};

}  // namespace vorlan::server
