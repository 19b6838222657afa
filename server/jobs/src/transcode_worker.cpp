// The "transcode" job: the transcoder turns one file into a new file of a
// codec, quality and container in a target folder. The tool's report on
// standard error, {"filepath","errorCode"}, names the file written and its
// code wins over the exit status.
#include "media_job_values.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/tool_worker.h"
#include "worker_makers.h"

namespace vorlan::server {
namespace {

// Takes what the report gives, member by member; a report that breaks off
// leaves the rest as it was. The path is read back to its own bytes.
void readTranscodeReport(const std::string& text, std::string& written, int32_t& code) {
  try {
    Poco::JSON::Object::Ptr report = parseToolLine(text);
    if (!report) return;
    written = report->get("filepath").convert<std::string>();
    code = report->get("errorCode").convert<int32_t>();
  } catch (...) {
  }
}

class TranscodeWorker final : public ToolWorker {
 public:
  explicit TranscodeWorker(const Poco::JSON::Object& job) : ToolWorker(job, "transcode stop") {}

  void run() override {
    const std::string source = jobFileOrParam(*this, job(), {"filename"});
    const std::string target = windowsPathFromVar(job().get("targetDirectory"));
    std::string root;
    if (auto fromParam = rootParam(*this))
      root = *fromParam;
    else if (jobHasText(job(), "directory"))
      root = jobText(job(), "directory");
    else
      root = jobText(job(), "rootDirectory");
    setParam("root", root);

    const std::string codec = jobText(job(), "codec");
    const std::string wrapper = jobText(job(), "wrapper");
    const AudioSetup audio = resolveAudioSetup(job(), false);
    LaunchPlan plan;
    plan.args = {"--source=" + source,
                 "--targetDirectory=" + target,
                 "--codec=" + codec,
                 "--quality=" + jobText(job(), "quality"),
                 "--wrapper=" + wrapper,
                 "--filenamePattern=" + jobText(job(), "namePattern"),
                 "--bitrate=" + jobTextOr(job(), "bitrate", ""),
                 "--audioCodec=" + jobTextOr(job(), "audioCodec", ""),
                 "--profile=" + jobText(job(), "profile"),
                 "--width=" + jobTextOrWhenEmpty(job(), "width", "0"),
                 "--height=" + jobTextOrWhenEmpty(job(), "height", "0"),
                 "--root=" + root,
                 "--audioSettings=" + audio.settingsFile,
                 "--colorSpace=" + jobText(job(), "colorSpace"),
                 "--tapeName=" + jobText(job(), "tapeName"),
                 std::string("--override=") + (jobFlag(job(), "override") ? "true" : "false"),
                 "--resolution=" + jobText(job(), "resolution"),
                 "--channelCount=" + audio.channelCount,
                 "--audioTrackType=" + audio.trackType,
                 "--lutPath=" + jobTextOr(job(), "lutPath", ""),
                 std::string("--lut=") + (jobFlag(job(), "lut") ? "true" : "false")};
    if (jobFlag(job(), "burns")) {
      plan.args.insert(plan.args.end(), {"--burns", "--location=" + jobText(job(), "location"),
                                         "--timecodeSource=" + jobText(job(), "timecodeSource"),
                                         "--textColor=" + jobText(job(), "color"),
                                         "--backgroundColor=" + jobText(job(), "backgroundColor")});
    }
    appendRoutes(job(), plan.args);
    if (jobFlag(job(), "rebuildDirectoryTree")) plan.args.push_back("--rebuildDirectoryTree");
    // The command log shows the container in quotes, the tool gets it bare.
    plan.logArgs = plan.args;
    plan.logArgs[4] = "\"" + plan.logArgs[4] + "\"";

    plan.shortName = "transcode";
    plan.tool = "vorlan_transcoder";
    plan.source = source;
    plan.startText = "transcoding file: ";
    plan.failedText = "transcoding failed: ";
    plan.statusLine = "transcode to " + codec;
    std::string written;
    const auto run = launch(plan, [&](ToolRun& done) { readTranscodeReport(done.err, written, done.code); });
    if (!run) return;  // stopped: nothing is routed
    Poco::JSON::Object result;
    result.set("filename", written);
    result.set("root", paramText("root"));
    result.set("info", resultInfo());
    processResult(run->code, result);
  }

  void collectReport(ContractReport& report) override {
    // Made for a job that failed for want of its settings too: the
    // contract's report is never lost with it.
    const std::string label =
        "transcode " + jobTextOrEmpty(job(), "codec") + " " + jobTextOrEmpty(job(), "quality") + ":\n";
    mergeReportEntry(report, statisticsEntry([&](size_t) { return label; }), jobIdText(job()));
    forwardReport(report);
  }
};

}  // namespace

std::shared_ptr<IJobWorker> makeTranscodeWorker(const Poco::JSON::Object& job) {
  return std::make_shared<TranscodeWorker>(job);
}

}  // namespace vorlan::server
