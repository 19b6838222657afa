// The "extract_cc" job: the caption extractor exports the selected
// CEA-608 channels and CEA-708 services of one file as an SCC file in a
// target folder; the next jobs receive that folder as "filename".
#include "media_job_values.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/network_path.h"
#include "vorlan/server/jobs/tool_worker.h"
#include "vorlan/server/log/service_log.h"
#include "worker_makers.h"

namespace vorlan::server {
namespace {

constexpr const char* kChannels[] = {"cc1",      "cc2",      "cc3",      "cc4",      "service1",
                                     "service2", "service3", "service4", "service5", "service6"};

// The folder that holds a folder, with a trailing '/'.
std::string folderAbove(const std::string& folder) {
  std::string path = normalizePath(folder);
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return parentFolder(path);
}

class ExtractCcWorker final : public ToolWorker {
 public:
  explicit ExtractCcWorker(const Poco::JSON::Object& job) : ToolWorker(job, "extractCCWorker stop") {}

  void run() override {
    const std::string target = jobText(job(), "targetDirectory");
    const std::string source = jobFileOrParam(*this, job(), {"filename"});
    const std::string pattern = jobText(job(), "namePattern");
    std::string root;
    if (auto fromParam = rootParam(*this))
      root = *fromParam;
    else if (jobHasText(job(), "rootDirectory"))
      root = jobText(job(), "rootDirectory");
    else
      root = folderAbove(target);
    setParam("root", root);
    notifyOwner("log", "extract cc from file: " + htmlBold(toNetworkPath(source)));
    std::vector<std::string> args = {"--source=" + source, "--targetDir=" + target, "--filenamePattern=" + pattern,
                                     "--root=" + root};
    addChannelOptions(args);
    ServiceLog::instance().logCommand("extract cc", args);
    const ToolRun run = runTool("vorlan_cc_extractor", args);
    setExitCode(run.code);
    if (run.stopped) return;  // a stopped export reports and routes nothing
    setStatusLine("extract cc for " + toNetworkPath(source));
    ServiceLog::instance().info("extract cc returns " + std::to_string(run.code));
    ServiceLog::instance().info("extract cc returns buffer" + run.err + run.out);
    if (isErrorCode(run.code))
      notifyOwner("log", "extract cc file: " + htmlColor(toNetworkPath(target), "red") + " failed. " +
                             exitCodeMessage(run.code));
    else
      notifyOwner("log", "extract cc file: " + htmlBold(toNetworkPath(target)) + " finished");
    Poco::JSON::Object result;
    result.set("filename", target);
    result.set("root", normalizePath(paramText("root")));
    result.set("info", resultInfo());
    processResult(run.code, result);
  }

 private:
  void addChannelOptions(std::vector<std::string>& args) const {
    bool selected[std::size(kChannels)];
    for (size_t i = 0; i < std::size(kChannels); ++i) selected[i] = jobFlag(job(), kChannels[i]);
    for (size_t i = 0; i < std::size(kChannels); ++i)
      if (selected[i]) args.push_back(std::string("--") + kChannels[i]);
  }
};

}  // namespace

std::shared_ptr<IJobWorker> makeExtractCcWorker(const Poco::JSON::Object& job) {
  return std::make_shared<ExtractCcWorker>(job);
}

}  // namespace vorlan::server
