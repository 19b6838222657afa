// The "iconik_upload" job: the iconik check-in tool checks one file in with
// the job's account and domain. The exit code alone decides: 0 runs the
// "next" jobs, any other code the "nextAfterFail" jobs, each given only
// "filename". A check-in that a cancel stopped routes nothing.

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

class IconikUploadWorker final : public ToolWorker {
 public:
  explicit IconikUploadWorker(const Poco::JSON::Object& job) : ToolWorker(job, "stop iconik_upload") {}

  void run() override {
    writeStandardOutputLine("iconik run");
    const std::string file = jobFileOrParam(*this, job(), {"filename"});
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
    notifyOwner("log", "iconik uploading " + htmlBold(toNetworkPath(file)) + " file");
    const std::vector<std::string> args = {"--filename=" + file,
                                           "--username=" + jobText(job(), "username"),
                                           "--password=" + jobText(job(), "password"),
                                           "--root=" + root,
                                           "--filenamePattern=" + jobText(job(), "filenamePattern"),
                                           "--domain=" + jobText(job(), "domain")};
    std::vector<std::string> logged = args;
    logged[2] = "--password=" + std::string(kCredentialMask);
    ServiceLog::instance().logCommand("iconik_upload", logged);
    setStatusLine("Iconik upload");
    const ToolRun run = runTool("vorlan_iconik_checkin", args);
    setExitCode(run.code);
    if (run.stopped) return;  // a stopped check-in routes nothing
    if (isErrorCode(run.code))
      notifyOwner("log", "iconik uploading failed " + htmlColor(toNetworkPath(file), "red") +
                             " reason: " + exitCodeMessage(run.code));
    else
      notifyOwner("log", "iconik uploading for " + htmlBold(toNetworkPath(file)) + " file finished");
    ServiceLog::instance().info("iconik_upload returns " + std::to_string(run.code));
    ServiceLog::instance().info("iconik_upload result " + run.err);
    ServiceLog::instance().info("iconik_upload output " + run.out);
    // Only the file goes on, and never to "nextUnsuccess".
    JobResult result;
    result.set("filename", file);
    runChildren(run.code == 0 ? next() : nextAfterFail(), result);
  }
};

}  // namespace

std::shared_ptr<IJobWorker> makeIconikUploadWorker(const Poco::JSON::Object& job) {
  return std::make_shared<IconikUploadWorker>(job);
}

}  // namespace vorlan::server
