// The "rewrap" job: the rewrap tool puts the essence of one file into
// another container without re-encoding and prints the path it wrote,
// which the next jobs receive as "filename" together with the code.
#include "media_job_values.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/network_path.h"
#include "vorlan/server/jobs/tool_worker.h"
#include "vorlan/server/log/service_log.h"
#include "worker_makers.h"

namespace vorlan::server {
namespace {

class RewrapWorker final : public ToolWorker {
 public:
  explicit RewrapWorker(const Poco::JSON::Object& job) : ToolWorker(job, "rewrap stop") {}

  void run() override {
    // Nothing can be rewrapped without them: a failed job (the contract's
    // status counts it), whose owner hears which setting is missing. As for
    // a tool that cannot be started, nothing is routed.
    if (const auto missing = missingSetting(job(), {"targetDirectory", "cbr", "wrapper", "filenamePattern"})) {
      if (*missing == "targetDirectory" || *missing == "cbr")
        ServiceLog::instance().info("rewrap target dir or cbr is not preset");
      recordFailure("rewrap has no " + *missing + " setting");
      return;
    }
    const std::string source = jobFileOrParam(*this, job(), {"filename"});
    const std::string target = windowsPathFromVar(job().get("targetDirectory"));
    std::string root;
    if (auto fromParam = rootParam(*this)) {
      root = *fromParam;
    } else if (jobHasText(job(), "rootDirectory")) {
      root = jobText(job(), "rootDirectory");
      setParam("root", root);
    } else {
      root = target;
    }
    const std::string cbr = jobText(job(), "cbr");
    const AudioSetup audio = resolveAudioSetup(job(), true);
    const bool override = jobFlag(job(), "override");
    const std::string pattern = jobText(job(), "filenamePattern");
    const std::string wrapper = jobText(job(), "wrapper");
    std::vector<std::string> args = {"--source=" + source,
                                     "--targetDirectory=" + target,
                                     "--filenamePattern=" + pattern,
                                     "-cbr=" + cbr,
                                     "--dstWrapper=" + wrapper,
                                     "--root=" + root,
                                     "--audioSettings=" + audio.settingsFile,
                                     "--channelCount=" + audio.channelCount,
                                     "--audioTrackType=" + audio.trackType};
    if (override) args.push_back("--override");
    appendRoutes(job(), args);
    setStatusLine("rewrap to " + wrapper);
    ServiceLog::instance().logCommand("rewrap", args);
    notifyOwner("log", "rewrapping file: " + htmlBold(toNetworkPath(source)));

    const ToolRun run = runTool("vorlan_rewrap", args);
    setExitCode(run.code);
    if (run.stopped) return;  // a stopped rewrap reports and routes nothing
    ServiceLog::instance().info("rewrap returns " + std::to_string(run.code));
    ServiceLog::instance().info("rewrap result " + run.err);
    ServiceLog::instance().info("rewrap output " + run.out);
    const std::string seconds = std::to_string(run.seconds());
    if (isErrorCode(run.code))
      notifyOwner("log", "rewrap failed: " + htmlBold(toNetworkPath(source)) + " " + htmlColor("Failed", "red") +
                             " reason: " + exitCodeMessage(run.code) + " in " + seconds + " seconds");
    else
      notifyOwner("log", "rewrap finished: " + htmlBold(toNetworkPath(source)) + " " + htmlColor("SUCCESS", "green") +
                             " in " + seconds + " seconds");
    countRun(run, source);
    Poco::JSON::Object result;
    result.set("filename", run.err);
    result.set("result", run.code);
    result.set("info", resultInfo());
    processResult(run.code, result);
  }

  void collectReport(ContractReport& report) override {
    // A job that failed for want of its container still has its entry, and
    // the report of every other job with it.
    const std::string label = "rewrap to " + jobTextOrEmpty(job(), "wrapper") + ":\n";
    mergeReportEntry(report, statisticsEntry([&](size_t) { return label; }), jobIdText(job()));
    forwardReport(report);
  }
};

}  // namespace

std::shared_ptr<IJobWorker> makeRewrapWorker(const Poco::JSON::Object& job) {
  return std::make_shared<RewrapWorker>(job);
}

}  // namespace vorlan::server
