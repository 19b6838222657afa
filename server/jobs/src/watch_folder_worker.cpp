#include "watch_folder_worker.h"

#include "exception_text.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/network_path.h"
#include "vorlan/server/log/service_log.h"
#include "worker_makers.h"

namespace vorlan::server {

void WatchFolderScannerWorker::run() {
  const std::string folder = windowsPathFromVar(job().get("directory"));
  std::vector<std::string> args = {"-d=" + folder};
  if (jobFlag(job(), "recursive")) args.push_back("-r");
  if (jobFlag(job(), "scan")) args.push_back("-scan");
  runWatcher(args);
}

void WatchFolderScannerWorker::runWatcher(const std::vector<std::string>& args) {
  ServiceLog::instance().logCommand("watch_directory", args);
  ToolStreams streams;
  streams.readOut = false;
  ToolRun run;
  run.started = std::chrono::steady_clock::now();
  std::shared_ptr<ChildProcess> child = startTool("vorlan_watch_folder", args, streams);
  if (!child) return;  // the contract ended before the watch began
  setStatusLine("watch folder " + toNetworkPath(windowsPathFromVar(job().get("directory"))));
  notifyOwner("progress", "1");
  fileCount_.store(0);
  try {
    watchEvents(*child);
  } catch (...) {
    // A failure that the next jobs let through ends the watch here: the
    // tool must not go on watching, and writing to a pipe nobody reads,
    // for as long as the contract exists.
    child->kill();
    finishTool(child, std::move(run));
    throw;
  }
  closeWatch(child, std::move(run));
}

void WatchFolderScannerWorker::watchEvents(ChildProcess& child) {
  std::string line;
  while (state_.load() != kStateEnding && child.readErrLine(line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Poco::JSON::Object::Ptr event;
    try {
      event = parseToolLine(line);
    } catch (const std::exception& error) {
      // A line that is not an event (an error text of the tool) is logged
      // and the watch goes on.
      ServiceLog::instance().info("watch folder skipped line " + line + " " + exceptionText(error));
      continue;
    }
    if (!event) continue;
    ServiceLog::instance().info("file found " + line);
    if (stopRequested()) break;  // nothing is routed once the contract is ending
    processResult(0, *event);
    fileCount_.fetch_add(1);
  }
}

void WatchFolderScannerWorker::closeWatch(const std::shared_ptr<ChildProcess>& child, ToolRun run) {
  // When the contract ends, setState stores the state and then stops the
  // tool, so the wait below returns.
  run = finishTool(child, std::move(run));
  // Being stopped is how a watch normally ends.
  const int32_t code = run.stopped || state_.load() == kStateEnding ? kExitOk : run.code;
  setExitCode(code);
  if (isErrorCode(code))
    notifyOwner("log", "watch folder failed " + exitCodeMessage(code));
  else
    notifyOwner("log", "watch folder finished");
  ServiceLog::instance().info("watch folder result " + std::to_string(code));
}

void WatchFolderScannerWorker::stop() {
  ToolWorker::stop();
  setExitCode(kExitOk);
}

void WatchFolderScannerWorker::setState(int32_t state) {
  state_.store(state);
  ToolWorker::setState(state);
}

void WatchFolderScannerWorker::clearRunRecord() {
  fileCount_.store(0);
  ToolWorker::clearRunRecord();
}

void WatchFolderScannerWorker::collectReport(ContractReport& report) {
  Poco::JSON::Object entry;
  entry.set("message", std::to_string(fileCount_.load()) + " file processed with watch folder\n");
  mergeReportEntry(report, entry, jobIdText(job()));
  forwardReport(report);
}

std::shared_ptr<IJobWorker> makeWatchFolderScannerWorker(const Poco::JSON::Object& job) {
  return std::make_shared<WatchFolderScannerWorker>(job);
}

}  // namespace vorlan::server
