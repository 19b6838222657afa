// The "trim" job, also behind the server's trim request: the trim tool
// copies a range of one file, by frame numbers or time codes, into a new
// file and prints that file's path, which the next jobs receive.
#include "media_job_values.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/network_path.h"
#include "vorlan/server/jobs/tool_worker.h"
#include "vorlan/server/log/service_log.h"
#include "worker_makers.h"

namespace vorlan::server {
namespace {

// One end of the range: the argument and the words of the status line.
struct RangeValue {
  // Field name in the job's JSON.
  const char* key;
  // Includes the '=', because the value is appended directly.
  const char* option;
  // Carries its own spaces, as the pieces are joined into the status line without separators.
  const char* words;
  // Chooses the job flag that drops this entry: fromStart when true, toEnd when false.
  bool atStart;
};
constexpr RangeValue kRange[] = {{"inPoint", "--inPoint=", " from ", true},
                                 {"startTimecode", "--startTimecode=", " start timecode ", true},
                                 {"outPoint", "--outPoint=", " to ", false},
                                 {"endTimecode", "--endTimecode=", " end timecode ", false}};

// Uses runTool rather than launch, so the logging, counting and owner messages around the tool are
// done in run() itself.
class TrimWorker final : public ToolWorker {
 public:
  explicit TrimWorker(const Poco::JSON::Object& job) : ToolWorker(job, "trim stop") {}

  void run() override {
    const std::string file = jobFileOrParam(*this, job(), {"source", "filename"});
    const std::string target = windowsPathFromVar(job().get("targetDirectory"));
    std::string range[4];
    for (int i = 0; i < 4; ++i) range[i] = jobTextOr(job(), kRange[i].key, "");
    const std::string pattern = jobText(job(), "namePattern");
    std::string root;
    // The root comes from the parameter first, then the job's rootDirectory, then the target
    // folder. Only the rootDirectory case stores it as a parameter.
    if (auto fromParam = rootParam(*this)) {
      root = *fromParam;
    } else if (jobHasText(job(), "rootDirectory")) {
      root = jobText(job(), "rootDirectory");
      setParam("root", root);
    } else {
      root = target;
    }
    // The audio file counts only when setupAudio is exactly "yes"; otherwise the option is still
    // passed, with an empty value.
    const std::string audio =
        jobTextOr(job(), "setupAudio", "") == "yes" ? jobTextOr(job(), "audioExportFile", "") : std::string();
    const bool override = jobFlag(job(), "override");
    const bool toEnd = jobFlag(job(), "toEnd");
    const bool fromStart = jobFlag(job(), "fromStart");
    notifyOwner("log", "trim for " + htmlBold(toNetworkPath(file)) + " file");

    std::vector<std::string> args = {"--source=" + file, "--targetDirectory=" + target,
                                     "--filenamePattern=" + pattern, "--root=" + root, "--audioSettings=" + audio};
    if (override) args.push_back("--override");
    std::string rangeText;
    // With fromStart set, inPoint "10" and outPoint "50", the first entry is skipped, so the tool
    // gets only "--outPoint=50" and the status line reads "trim to 50".
    for (int i = 0; i < 4; ++i) {
      const bool skipped = kRange[i].atStart ? fromStart : toEnd;
      if (skipped || range[i].empty()) continue;
      args.push_back(kRange[i].option + range[i]);
      rangeText += kRange[i].words + range[i];
    }
    ServiceLog::instance().logCommand("trim", args);
    setStatusLine("trim" + rangeText);
    ToolStreams streams;
    // Standard output is discarded; the result is taken from standard error, which becomes
    // "filename" below.
    streams.readOut = false;
    const ToolRun run = runTool("vorlan_trim", args, streams);
    // Stored before the stop check, so a cancelled trim still leaves kExitStoppedByCancel as its
    // exit code.
    setExitCode(run.code);
    if (run.stopped) return;  // a stopped trim reports and routes nothing
    ServiceLog::instance().info("trim finished with code: " + std::to_string(run.code));
    ServiceLog::instance().info("trim result: " + run.err);
    // The return value can be ignored, because stopped runs have left already.
    countRun(run, file);
    if (isErrorCode(run.code))
      notifyOwner("log",
                  "trim failed " + htmlColor(toNetworkPath(file), "red") + " reason: " + exitCodeMessage(run.code));
    else
      notifyOwner("log", "trim for " + htmlBold(toNetworkPath(file)) + " file finished");
    Poco::JSON::Object result;
    result.set("filename", run.err);
    result.set("info", resultInfo());
    // Failed trims come here too; the code passed along tells the outcome.
    processResult(run.code, result);
  }

  // The entry is merged under this job's id before the report is forwarded, so that the workers
  // that follow receive it.
  void collectReport(ContractReport& report) override {
    mergeReportEntry(report, statisticsEntry([](size_t) { return std::string("trim:\n"); }), jobIdText(job()));
    forwardReport(report);
  }
};

}  // namespace

std::shared_ptr<IJobWorker> makeTrimWorker(const Poco::JSON::Object& job) {
  return std::make_shared<TrimWorker>(job);
}

}  // namespace vorlan::server
