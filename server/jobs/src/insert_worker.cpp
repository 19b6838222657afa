// The "insert" job: the inserter puts video, audio or captions from one
// source file, or from the files of a source folder that match a pattern,
// into an existing target file in place. The tool's streams are not read.
#include "media_job_values.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/network_path.h"
#include "vorlan/server/jobs/tool_worker.h"
#include "vorlan/server/log/service_log.h"
#include "worker_makers.h"

namespace vorlan::server {
namespace {

constexpr std::pair<const char*, const char*> kInsertFlags[] = {
    {"insertvideo", "--video"}, {"insertaudio", "--audio"}, {"insertcaptions", "--captions"}};

class InsertWorker final : public ToolWorker {
 public:
  explicit InsertWorker(const Poco::JSON::Object& job) : ToolWorker(job, "stop inserter") {}

  void run() override {
    const std::string target = jobFileOrParam(*this, job(), {"target", "filename"});
    std::string pattern = jobText(job(), "namePattern");
    if (jobFlag(job(), "procAllFilesInFolder")) pattern = "*";
    std::string root;
    if (auto fromParam = rootParam(*this))
      root = *fromParam;
    else if (jobHasText(job(), "rootDirectory"))
      root = jobText(job(), "rootDirectory");
    else
      root = folderOf(target);
    setParam("root", root);

    std::vector<std::string> args = {"--target=" + target, "--filenamePattern=" + pattern, "--root=" + root};
    std::string source;
    if (jobFlag(job(), "insertSingleFile")) {
      source = jobText(job(), "sourceFile");
      args.push_back("--sourceFile=" + source);
    } else {
      source = windowsPathFromVar(job().get("sourceDirectory"));
      args.push_back("--sourceDirectory=" + source);
    }
    for (const auto& [key, flag] : kInsertFlags)
      if (jobFlag(job(), key)) args.push_back(flag);
    for (const char* key : {"channelCount", "setupAudio"})
      if (job().has(key)) args.push_back(std::string("--") + key + "=" + jobText(job(), key));
    appendRoutes(job(), args);
    ServiceLog::instance().logCommand("inserter", args);
    notifyOwner("log", "inserting file: " + htmlBold(toNetworkPath(source)));
    setStatusLine("inserting from source directory" + toNetworkPath(source));
    ToolStreams streams;
    streams.readOut = false;
    streams.readErr = false;
    const ToolRun run = runTool("vorlan_inserter", args, streams);
    setExitCode(run.code);
    if (run.stopped) return;  // a stopped insert reports and routes nothing
    countRun(run, target);
    if (isErrorCode(run.code))
      notifyOwner("log", "inserting failed: " + htmlColor(toNetworkPath(source), "red") + " reason " +
                             exitCodeMessage(run.code));
    else
      notifyOwner("log", "inserting file: " + htmlBold(toNetworkPath(source)) + " finished");
    ServiceLog::instance().info("inserter returns " + std::to_string(run.code));
    Poco::JSON::Object result;
    result.set("filename", target);
    const auto passedRoot = rootParam(*this);
    result.set("directory", passedRoot ? *passedRoot : folderOf(target));
    result.set("info", resultInfo());
    processResult(run.code, result);
  }

  void collectReport(ContractReport& report) override {
    const std::string folder = windowsPathFromVar(job().get("sourceDirectory"));
    Poco::JSON::Object entry = statisticsEntry([&](size_t) { return "insert to " + folder + ":\n"; });
    entry.set("sourceDirectory", folder);
    mergeReportEntry(report, entry, jobIdText(job()));
    forwardReport(report);
  }
};

}  // namespace

std::shared_ptr<IJobWorker> makeInsertWorker(const Poco::JSON::Object& job) {
  return std::make_shared<InsertWorker>(job);
}

}  // namespace vorlan::server
