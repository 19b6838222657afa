// The "copy" and "move" jobs: the move tool copies or moves one file into a
// target folder under a name made from a pattern and prints the path it
// produced, which the next jobs receive as "filename".
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/network_path.h"
#include "vorlan/server/jobs/tool_worker.h"
#include "vorlan/server/log/service_log.h"
#include "worker_makers.h"

namespace vorlan::server {
namespace {

class FileCopierWorker final : public ToolWorker {
 public:
  explicit FileCopierWorker(const Poco::JSON::Object& job) : ToolWorker(job, "stop file_copier") {}

  void run() override {
    std::string source;
    if (jobHasText(job(), "source"))
      source = jobText(job(), "source");
    else if (jobHasText(job(), "filename"))
      source = jobText(job(), "filename");
    else
      source = normalizePath(paramText("filename"));
    const std::string target = windowsPathFromVar(job().get("directory"));
    std::string root;
    if (hasTextParam("root")) {
      root = normalizePath(paramText("root"));
    } else if (jobHasText(job(), "rootDirectory")) {
      root = jobText(job(), "rootDirectory");
      setParam("root", root);
    }
    const bool copying = copies();
    const std::string verb = copying ? "copy" : "move";
    notifyOwner("log", verb + " file: " + htmlEscape(toNetworkPath(source)));

    std::vector<std::string> args = {"--source=" + source, "--targetDirectory=" + target, "--root=" + root,
                                     "--filenamePattern=" + jobText(job(), "namePattern")};
    if (copying) args.push_back("-c");
    if (jobFlag(job(), "override")) args.push_back("--override");
    if (jobFlag(job(), "rebuildDirectoryTree")) args.push_back("--rebuildDirectoryTree");
    ServiceLog::instance().logCommand("file_copier", args);
    setStatusLine(verb + " to directory " + toNetworkPath(target));

    const ToolRun run = runTool("vorlan_move", args);
    setExitCode(run.code);
    if (!countRun(run, source)) return;  // stopped: nothing is reported or routed
    if (isErrorCode(run.code))
      notifyOwner("log", verb + " file: " + htmlColor(toNetworkPath(source), "red") +
                             " failed. reason: " + exitCodeMessage(run.code));
    else
      notifyOwner("log", verb + " file: " + htmlEscape(toNetworkPath(source)) + " finished");
    ServiceLog::instance().info("file_copier returns " + std::to_string(run.code));
    ServiceLog::instance().info("file_copier result " + run.err);
    packAndProcess(run.code, run.err, target);
  }

  void collectReport(ContractReport& report) override {
    const std::string target = windowsPathFromVar(job().get("directory"));
    const bool copying = copies();
    const Poco::JSON::Object entry = statisticsEntry([&](size_t succeeded) {
      return std::string(copying ? "copied " : "moved ") + std::to_string(succeeded) + " files to " +
             toNetworkPath(target) + " directory \n";
    });
    mergeReportEntry(report, entry, jobIdText(job()));
    forwardReport(report);
  }

 private:
  bool copies() const { return jobText(job(), "type") == "copy"; }

  void packAndProcess(int32_t code, const std::string& produced, const std::string& target) {
    Poco::JSON::Object result;
    result.set("filename", produced);
    result.set("directory", target);
    result.set("info", resultInfo());
    processResult(code, result);
  }
};

}  // namespace

std::shared_ptr<IJobWorker> makeFileCopierWorker(const Poco::JSON::Object& job) {
  return std::make_shared<FileCopierWorker>(job);
}

}  // namespace vorlan::server
