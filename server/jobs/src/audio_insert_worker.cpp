// The "audio_insert" job: the audio inserter puts WAV audio, from one file
// or from the matching files of a folder, into the audio tracks of an
// existing target file.
#include "media_job_values.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/network_path.h"
#include "vorlan/server/jobs/tool_worker.h"
#include "vorlan/server/log/service_log.h"
#include "worker_makers.h"

namespace vorlan::server {
namespace {

class AudioInsertWorker final : public ToolWorker {
 public:
  explicit AudioInsertWorker(const Poco::JSON::Object& job) : ToolWorker(job, "audioInsertWorker stop") {}

  void run() override {
    const std::string target = jobFileOrParam(*this, job(), {"target", "filename"});
    const std::string pattern = jobText(job(), "namePattern");
    const std::string channels = jobText(job(), "channelCount");
    const std::string insertTc = jobText(job(), "insertTc");
    const std::string tcSource = jobText(job(), "tcSource");
    const std::string replaceAll = jobTextOr(job(), "replaceAllExisingAudio", "true");
    const std::string crossfade = jobTextOr(job(), "crossfade", "0");
    const bool allFiles = jobTextOr(job(), "procAllFilesInFolder", "") == "true";
    std::string root;
    if (auto fromParam = rootParam(*this))
      root = *fromParam;
    else if (jobHasText(job(), "rootDirectory"))
      root = jobText(job(), "rootDirectory");
    else
      root = folderOf(target);
    setParam("root", root);
    notifyOwner("log", "wave insertion file: " + htmlBold(toNetworkPath(target)));

    std::vector<std::string> args = {"--target=" + target,
                                     "--filenamePattern=" + (allFiles ? std::string("*") : pattern),
                                     "--root=" + root,
                                     "--channelCount=" + channels,
                                     "--insertTc=" + insertTc,
                                     "--tcSource=" + tcSource,
                                     "--replaceAllExisingAudio=" + replaceAll,
                                     "--crossfadeDuration=" + crossfade};
    const std::string source = sourceOf(job());
    args.push_back((singleFile(job()) ? "--sourceFile=" : "--sourceDirectory=") + source);
    appendRoutes(job(), args);
    ServiceLog::instance().logCommand("audio_inserter", args);
    const ToolRun run = runTool("vorlan_audio_inserter", args);
    setExitCode(run.code);
    if (run.stopped) return;  // a stopped insert reports and routes nothing
    setStatusLine("audio insert from source folder " + toNetworkPath(source));
    ServiceLog::instance().info("audioInsertWorker returns " + std::to_string(run.code));
    ServiceLog::instance().info("audioInsertWorker returns buffer" + run.err + run.out);
    countRun(run, target);
    if (isErrorCode(run.code))
      notifyOwner("log", "wave insertion file: " + htmlColor(toNetworkPath(target), "red") + " failed. " +
                             exitCodeMessage(run.code));
    else
      notifyOwner("log", "wave insertion file: " + htmlBold(toNetworkPath(target)) + " finished");
    Poco::JSON::Object result;
    result.set("filename", target);
    result.set("root", normalizePath(paramText("root")));
    result.set("info", resultInfo());
    processResult(run.code, result);
  }

  void collectReport(ContractReport& report) override {
    const std::string source = sourceOf(job());
    Poco::JSON::Object entry = statisticsEntry([&](size_t) { return "audio insert from file " + source + ":\n"; });
    entry.set("sourceDirectory", source);
    mergeReportEntry(report, entry, jobIdText(job()));
    forwardReport(report);
  }

 private:
  static bool singleFile(const Poco::JSON::Object& job) { return jobTextOr(job, "insertSingleFile", "") == "true"; }
  // The WAV file in single-file mode, else the folder in path form.
  static std::string sourceOf(const Poco::JSON::Object& job) {
    return singleFile(job) ? jobText(job, "sourceFile") : windowsPathFromVar(job.get("sourceDirectory"));
  }
};

}  // namespace

std::shared_ptr<IJobWorker> makeAudioInsertWorker(const Poco::JSON::Object& job) {
  return std::make_shared<AudioInsertWorker>(job);
}

}  // namespace vorlan::server
