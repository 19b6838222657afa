// The "interplay_checkin" job: the Avid Interplay check-in tool checks an
// OP-Atom clip in with the job's account at the job's service address. The
// exit code is routed as it is; a check-in that a cancel stopped routes
// nothing.

#include "media_job_values.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/network_path.h"
#include "vorlan/server/jobs/tool_worker.h"
#include "vorlan/server/log/credential_mask.h"
#include "vorlan/server/log/log_channel.h"
#include "vorlan/server/log/service_log.h"
#include "worker_makers.h"

namespace vorlan::server {
namespace {

class InterplayCheckinWorker final : public ToolWorker {
 public:
  explicit InterplayCheckinWorker(const Poco::JSON::Object& job) : ToolWorker(job, "stop avid_interplay_checkin") {}

  void run() override {
    writeStandardOutputLine("iconik run");
    const std::string file = jobHasText(job(), "filename") ? jobText(job(), "filename")
                                                           : windowsPathFromParam(params()["filename"]);
    const std::string directory = windowsPathFromVar(job().get("directory"));
    std::string root;
    if (auto param = rootParam(*this)) {
      root = *param;
    } else if (jobHasText(job(), "rootDirectory")) {
      root = jobText(job(), "rootDirectory");
      setParam("root", root);
    } else {
      root = directory;
    }
    notifyOwner("log", "interplay checkin " + htmlBold(toNetworkPath(file)) + " file");
    const std::vector<std::string> args = {"--filename=" + file,
                                           "--username=" + jobText(job(), "username"),
                                           "--password=" + jobText(job(), "password"),
                                           "--uri=" + jobText(job(), "uri"),
                                           "--url=" + jobText(job(), "url"),
                                           "--root=" + root};
    std::vector<std::string> logged = args;
    logged[2] = "--password=" + std::string(kCredentialMask);
    ServiceLog::instance().logCommand("interplay checkin ", logged);
    const ToolRun run = runTool("vorlan_avid_interplay_checkin", args);
    setExitCode(run.code);
    if (run.stopped) return;  // a stopped check-in routes nothing
    if (isErrorCode(run.code))
      notifyOwner("log", "interplay checkin failed " + htmlColor(toNetworkPath(file), "red") +
                             "reason: " + exitCodeMessage(run.code));
    else
      notifyOwner("log", "interplay checkin for " + htmlBold(toNetworkPath(file)) + " file finished");
    setStatusLine("interplay checkin");
    ServiceLog::instance().info("avid_interplay_checkin returns " + std::to_string(run.code));
    ServiceLog::instance().info("avid_interplay_checkin result " + run.err);
    ServiceLog::instance().info("avid_interplay_checkin output " + run.out);
    // Without a "root" parameter the root came from "directory": the result
    // names the root the tool was given.
    JobResult result;
    result.set("filename", file);
    result.set("root", hasParam("root") ? windowsPathFromParam(params()["root"]) : root);
    result.set("info", resultInfo());
    processResult(run.code, result);
  }
};

}  // namespace

std::shared_ptr<IJobWorker> makeInterplayCheckinWorker(const Poco::JSON::Object& job) {
  return std::make_shared<InterplayCheckinWorker>(job);
}

}  // namespace vorlan::server
