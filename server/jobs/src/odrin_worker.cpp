// The "odrin" job: the batch-converter runner has the outside Odrin
// converter turn one file into the job's export format in the root folder
// and prints the path it wrote, which the next jobs receive as "filename".
#include "media_job_values.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/network_path.h"
#include "vorlan/server/jobs/tool_worker.h"
#include "vorlan/server/log/service_log.h"
#include "worker_makers.h"

namespace vorlan::server {
namespace {

class OdrinWorker final : public ToolWorker {
 public:
  explicit OdrinWorker(const Poco::JSON::Object& job) : ToolWorker(job, "stop odrin") {}

  void run() override {
    const std::string pattern = jobText(job(), "namePattern");
    const std::string dvo = jobText(job(), "dvo");
    const std::string exports = jobTextCompact(job(), "exports");
    const bool override = job().has("override") && jobText(job(), "override") == "true";
    const std::string source = jobFileOrParam(*this, job(), {"filename"});
    const std::string directory = windowsPathFromVar(job().get("directory"));
    std::string root;
    if (auto fromParam = rootParam(*this)) {
      root = *fromParam;
    } else if (jobHasText(job(), "rootDirectory")) {
      root = jobText(job(), "rootDirectory");
      setParam("root", root);
    } else {
      root = directory;
    }
    notifyOwner("log", "odrin " + htmlBold(toNetworkPath(source)) + " file");
    std::vector<std::string> args = {"--source=" + source,        "--targetDirectory=" + root + "/",
                                     "--filenamePattern=" + pattern, "--dvo=" + dvo,
                                     "--exportFormat=" + exports,   "--root=" + root};
    if (override) args.push_back("--override");
    ServiceLog::instance().logCommand("odrin", args);
    const ToolRun run = runTool("vorlan_odrin_runner", args);
    setStatusLine("odrin worker");
    setExitCode(run.code);
    if (run.stopped) return;  // a stopped conversion reports and routes nothing
    ServiceLog::instance().info("odrin result " + run.err);
    ServiceLog::instance().info("odrin output " + run.out);
    if (isErrorCode(run.code))
      notifyOwner("log", "odrin run failed for " + htmlColor(toNetworkPath(source), "red") +
                             " reason: " + exitCodeMessage(run.code));
    else
      notifyOwner("log", "odrin run for " + htmlBold(toNetworkPath(source)) + " file finished");
    ServiceLog::instance().info("odrin run for " + source + " file finished");
    ServiceLog::instance().info("odrin result " + std::to_string(run.code));
    Poco::JSON::Object result;
    result.set("filename", run.err);
    result.set("directory", job().get("directory"));
    result.set("info", resultInfo());
    processResult(run.code, result);
  }
};

}  // namespace

std::shared_ptr<IJobWorker> makeOdrinWorker(const Poco::JSON::Object& job) {
  return std::make_shared<OdrinWorker>(job);
}

}  // namespace vorlan::server
