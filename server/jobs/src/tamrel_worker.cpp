// The "tamrel" job: the QC scan tool submits one file to the Tamrel QC
// server with the job's account and template and exits with 0 when the
// file passed. The same file goes on to "next" or "nextAfterFail".

#include "media_job_values.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/network_path.h"
#include "vorlan/server/jobs/tool_worker.h"
#include "vorlan/server/log/log_channel.h"
#include "vorlan/server/log/service_log.h"
#include "worker_makers.h"

namespace vorlan::server {
namespace {

class TamrelWorker final : public ToolWorker {
 public:
  explicit TamrelWorker(const Poco::JSON::Object& job) : ToolWorker(job, "tamrel stop") {}

  void run() override {
    const std::string source = jobFileOrParam(*this, job(), {"filename"});
    if (!rootParam(*this) && jobHasText(job(), "rootDirectory")) setParam("root", jobText(job(), "rootDirectory"));
    writeStandardOutputLine("tamrel run");
    const std::string user = jobText(job(), "username");
    const std::string host = jobText(job(), "host");
    const std::string port = jobText(job(), "port");
    const std::string password = jobText(job(), "password");
    const std::string qcTemplate = jobText(job(), "template");
    notifyOwner("log", "tamrel run for file " + htmlBold(toNetworkPath(source)) + " file");
    // The command log masks the password; the tool gets it as given.
    const std::vector<std::string> args = {"--source=" + source, "--username=" + user, "--password=" + password,
                                           "--host=" + host,     "--port=" + port,     "--template=" + qcTemplate};
    ServiceLog::instance().logCommand("tamrel", args);
    setStatusLine("Tamrel checking");
    const ToolRun run = runTool("vorlan_tamrel", args);
    setExitCode(run.code);
    if (run.stopped) return;  // a stopped check reports and routes nothing
    if (isErrorCode(run.code))
      notifyOwner("log", "tamrel check filed " + htmlColor(toNetworkPath(source), "red") +
                             " reason: " + exitCodeMessage(run.code));
    else
      notifyOwner("log", "tamrel check successful for " + htmlBold(toNetworkPath(source)));
    ServiceLog::instance().info("tamrel returns " + std::to_string(run.code));
    ServiceLog::instance().info("tamrel output " + run.out);
    ServiceLog::instance().info("tamrel result " + run.err);
    Poco::JSON::Object result;
    result.set("filename", source);
    result.set("root", paramText("root"));
    result.set("result", run.code);
    result.set("info", resultInfo());
    processResult(run.code, result);
  }
};

}  // namespace

std::shared_ptr<IJobWorker> makeTamrelWorker(const Poco::JSON::Object& job) {
  return std::make_shared<TamrelWorker>(job);
}

}  // namespace vorlan::server
