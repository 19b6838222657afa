// The "hash_sum" job: the hash tool writes the MD5 digest of one file into
// a sidecar file and prints it; the next jobs receive it as "hashSum".
#include <Poco/Exception.h>

#include "exception_text.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/network_path.h"
#include "vorlan/server/jobs/tool_worker.h"
#include "vorlan/server/log/service_log.h"
#include "worker_makers.h"

namespace vorlan::server {
namespace {

class HashSumWorker final : public ToolWorker {
 public:
  explicit HashSumWorker(const Poco::JSON::Object& job) : ToolWorker(job, "stop hash_sum") {}

  void run() override {
    const std::string source =
        jobHasText(job(), "filename") ? jobText(job(), "filename") : normalizePath(paramText("filename"));
    const std::string folder = windowsPathFromVar(job().get("directory"));
    if (!hasTextParam("root") && jobHasText(job(), "rootDirectory")) setParam("root", jobText(job(), "rootDirectory"));
    notifyOwner("log", "hash sum calculation for file: " + htmlBold(toNetworkPath(source)));
    try {
      const std::vector<std::string> args = {"--source=" + source};
      ServiceLog::instance().logCommand("hash_sum", args);
      ToolStreams streams;
      streams.readOut = false;
      const ToolRun run = runTool("vorlan_hash_sum", args, streams);
      setStatusLine("hash sum calculation");
      setExitCode(run.code);
      if (run.stopped) return;  // nothing is reported or routed after a cancel
      if (isErrorCode(run.code))
        notifyOwner("log", "hash sum calculation failed file: " + htmlBold(toNetworkPath(source)) +
                               " finished. reason " + exitCodeMessage(run.code));
      else
        notifyOwner("log", "hash sum calculation for file: " + htmlBold(toNetworkPath(source)) + " finished");
      ServiceLog::instance().info("hash_sum returns " + std::to_string(run.code));
      packAndProcess(run.code, source, run.err, folder);
    } catch (const Poco::Exception& error) {
      ServiceLog::instance().info("hash_sum error " + error.displayText());
    } catch (const ProcessStartError& error) {
      // No digest and no result: a failed job, as for every worker whose
      // tool cannot be started, and the owner hears why.
      ServiceLog::instance().info("hash_sum error " + std::string(error.what()));
      recordFailure(exceptionText(error));
    }
  }

 private:
  void packAndProcess(int32_t code, const std::string& source, const std::string& digest, const std::string& folder) {
    Poco::JSON::Object result;
    result.set("filename", source);
    result.set("hashSum", digest);
    result.set("root", hasTextParam("root") ? normalizePath(paramText("root")) : folder);
    result.set("info", resultInfo());
    processResult(code, result);
  }
};

}  // namespace

std::shared_ptr<IJobWorker> makeHashSumWorker(const Poco::JSON::Object& job) {
  return std::make_shared<HashSumWorker>(job);
}

}  // namespace vorlan::server
