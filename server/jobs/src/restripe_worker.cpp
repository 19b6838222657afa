// The "restripe" job: the restripe tool writes a new time code track into
// one file in place. Below a scan the file's index moves each file's start
// by a fixed increment. Only 0 counts as success here.
#include "media_job_values.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/network_path.h"
#include "vorlan/server/jobs/tool_worker.h"
#include "vorlan/server/log/service_log.h"
#include "worker_makers.h"

namespace vorlan::server {
namespace {

class RestripeWorker final : public ToolWorker {
 public:
  explicit RestripeWorker(const Poco::JSON::Object& job) : ToolWorker(job, "restripe stop") {}

  void run() override {
    const std::string file = jobFileOrParam(*this, job(), {"filename"});
    if (jobHasText(job(), "rootDirectory")) setParam("root", jobText(job(), "rootDirectory"));
    const int32_t index = fileIndex();
    const bool incEnabled = jobText(job(), "incEnabled") == "true";
    const std::string increment = jobText(job(), "increment");
    const std::string timecode = jobText(job(), "timecode");
    const bool dropFrame = jobText(job(), "dropFrame") == "true";
    notifyOwner("log", "restriping file: " + htmlBold(toNetworkPath(file)));
    const std::vector<std::string> args = {"--source=" + file,
                                           "--timecode=" + timecode,
                                           "--index=" + std::to_string(index),
                                           "--increment=" + increment,
                                           std::string("--incEnabled=") + (incEnabled ? "true" : "false"),
                                           std::string("--dropFrame=") + (dropFrame ? "true" : "false")};
    ServiceLog::instance().logCommand("restripe", args);
    setStatusLine("restripe to timecode " + timecode);
    ToolStreams streams;
    streams.readOut = false;
    streams.readErr = false;
    const ToolRun run = runTool("vorlan_restripe", args, streams);
    setExitCode(run.code);
    if (run.stopped) return;  // a stopped restripe reports and routes nothing
    countFile(file, run.code == 0);
    if (run.code == 0)
      notifyOwner("log", "restriping file: " + htmlBold(toNetworkPath(file)) + " finished");
    else
      notifyOwner("log", "restriping filed: " + htmlColor(toNetworkPath(file), "red"));
    ServiceLog::instance().info("restripe returns " + std::to_string(run.code));
    Poco::JSON::Object result;
    result.set("filename", file);
    result.set("result", run.code);
    result.set("info", resultInfo());
    processResult(run.code, result);
  }

  void collectReport(ContractReport& report) override {
    // Made for a job that failed for want of its time code too: the
    // contract's report is never lost with it.
    const std::string timecode = jobTextOrEmpty(job(), "timecode");
    Poco::JSON::Object entry =
        statisticsEntry([&](size_t) { return "restripe to timecode " + timecode + ":\n"; });
    entry.set("timecode", timecode);
    mergeReportEntry(report, entry, jobIdText(job()));
    forwardReport(report);
  }

 private:
  // The file's index in the scan before this job; 0 without a scan.
  int32_t fileIndex() const {
    const WorkerParams values = params();
    const auto found = values.find("index");
    return found == values.end() ? 0 : std::get<int32_t>(found->second);
  }
};

}  // namespace

std::shared_ptr<IJobWorker> makeRestripeWorker(const Poco::JSON::Object& job) {
  return std::make_shared<RestripeWorker>(job);
}

}  // namespace vorlan::server
