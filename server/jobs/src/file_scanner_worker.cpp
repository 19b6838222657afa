#include "file_scanner_worker.h"

#include <algorithm>

#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/owner_callbacks.h"
#include "vorlan/server/log/service_log.h"
#include "worker_makers.h"

namespace vorlan::server {
namespace {

Poco::JSON::Object::Ptr parseObject(const std::string& line) {
  try {
    return parseToolLine(line);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void FileScannerWorker::run() {
  running_.store(true);
  lines_.clear();
  const bool singleFile = jobText(job(), "processFile") == "true";
  std::vector<std::string> args;
  if (!singleFile && jobHasText(job(), "directory")) {
    args.push_back("-d=" + windowsPathFromVar(job().get("directory")));
    if (jobFlag(job(), "recursive")) args.push_back("-r");
  } else if (singleFile && jobHasText(job(), "filename")) {
    args.push_back("--filename=" + windowsPathFromVar(job().get("filename")));
  } else {
    notifyOwner("log", "no directory or filename is setup");
    return;
  }
  notifyOwner("progress", formatFixed6(0.01));
  ServiceLog::instance().logCommand("file_scanner", args);
  notifyOwner("log", "scanner started");
  const int32_t code = runScanner(args);
  setExitCode(code);
  if (code == kExitStoppedByCancel) return;  // a cancelled scan hands nothing on
  if (isErrorCode(code)) {
    notifyOwner("log", "scanner failed " + exitCodeMessage(code));
    ServiceLog::instance().error("file_scanner failed " + exitCodeMessage(code));
    for (const auto& line : lines_) ServiceLog::instance().info(line);
    return;
  }
  if (jobFlag(job(), "sort")) sortLines();
  index_.store(0);
  if (job().has("ip") && job().has("port")) sendFileCountCallback(static_cast<int32_t>(lines_.size()));
  dispatch(code);
}

int32_t FileScannerWorker::runScanner(const std::vector<std::string>& args) {
  ToolStreams streams;
  streams.readOut = false;
  ToolRun run;
  run.started = std::chrono::steady_clock::now();
  std::shared_ptr<ChildProcess> child = startTool("vorlan_file_scanner", args, streams);
  if (!child) return kExitStoppedByCancel;
  std::string line;
  while (child->readErrLine(line)) {
    ServiceLog::instance().info("file found " + line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(line);
  }
  run = finishTool(child, std::move(run));
  ServiceLog::instance().info("file_scanner returns " + std::to_string(run.code));
  return run.code;
}

void FileScannerWorker::sortLines() {
  std::vector<std::pair<std::string, std::string>> named;
  for (auto& line : lines_) {
    Poco::JSON::Object::Ptr object = parseObject(line);
    if (!object || !object->has("filename")) continue;
    try {
      named.emplace_back(object->get("filename").convert<std::string>(), line);
    } catch (...) {
    }
  }
  // Byte order as unsigned characters: std::string compares that way.
  std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  lines_.clear();
  for (auto& pair : named) lines_.push_back(std::move(pair.second));
}

void FileScannerWorker::sendFileCountCallback(int32_t count) {
  ServiceLog::instance().info("fileScannerWorker::sendFileCountCallback");
  const std::string ip = jobText(job(), "ip");
  const std::string port = jobText(job(), "port");
  ServiceLog::instance().info(ip + ":" + port + "\t" + std::to_string(count));
  Poco::JSON::Object fileCount;
  fileCount.set("fileCount", count);
  const WorkerParams values = params();
  int32_t contractId = 0;
  std::string uuid;
  if (auto it = values.find("contractId"); it != values.end()) contractId = std::get<int32_t>(it->second);
  if (auto it = values.find("UUID"); it != values.end()) uuid = std::get<std::string>(it->second);
  postToOwner(ip, port, "file_count", contractId, uuid, compactJson(fileCount));
}

void FileScannerWorker::dispatch(int32_t code) {
  for (const std::string& line : lines_) {
    if (line.empty()) continue;
    if (ending()) return;
    index_.fetch_add(1);
    std::string filename;
    double progress = 0, progressBefore = 0;
    try {
      Poco::JSON::Object::Ptr object = parseObject(line);
      if (!object || !object->has("filename") || !object->has("progress") || !object->has("progressBefore"))
        continue;
      filename = object->get("filename").convert<std::string>();
      progress = object->get("progress").convert<double>();
      progressBefore = object->get("progressBefore").convert<double>();
    } catch (...) {
      continue;
    }
    if (filename.empty()) continue;
    notifyOwner("progress", formatFixed6(progressBefore));
    processFoundFile(code, filename, progress);
    notifyOwner("progress", formatFixed6(progress));
  }
  notifyOwner("progress", "100");
}

void FileScannerWorker::processFoundFile(int32_t code, const std::string& filename, double progress) {
  {
    std::lock_guard lock(currentMutex_);
    currentFile_ = filename;
  }
  Poco::JSON::Object result;
  result.set("filename", filename);
  if (jobText(job(), "processFile") == "true")
    result.set("root", parentFolder(normalizePath(filename)));
  else
    // The local folder: the next jobs start tools with it, and a network
    // form (//filer/media) names no folder on this system.
    result.set("root", windowsPathFromVar(job().get("directory")));
  result.set("progress", progress);
  result.set("index", index_.load());
  processResult(code, result);
}

std::string FileScannerWorker::result() const {
  std::lock_guard lock(currentMutex_);
  return currentFile_;
}

void FileScannerWorker::stop() {
  running_.store(false);
  ToolWorker::stop();
}

void FileScannerWorker::setState(int32_t state) {
  state_.store(state);
  ToolWorker::setState(state);
}

void FileScannerWorker::clearRunRecord() {
  index_.store(0);
  ToolWorker::clearRunRecord();
}

void FileScannerWorker::collectReport(ContractReport& report) {
  Poco::JSON::Object entry;
  entry.set("label", std::to_string(index_.load()) + " files processed");
  mergeReportEntry(report, entry, jobIdText(job()));
  forwardReport(report);
}

std::shared_ptr<IJobWorker> makeFileScannerWorker(const Poco::JSON::Object& job) {
  return std::make_shared<FileScannerWorker>(job);
}

}  // namespace vorlan::server
