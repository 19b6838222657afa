// The "fileinfo" job, also behind the server's file-info request: the
// file-info tool prints a JSON object with the media properties of one file
// on standard error; that text is the worker's result and the "filename"
// its next jobs receive.
#include <mutex>

#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/tool_worker.h"
#include "vorlan/server/log/service_log.h"
#include "worker_makers.h"

namespace vorlan::server {
namespace {

class FileInfoWorker final : public ToolWorker {
 public:
  explicit FileInfoWorker(const Poco::JSON::Object& job) : ToolWorker(job, "stop file info worker") {}

  void run() override {
    const std::string source = normalizePath(paramText("filename"));
    const std::vector<std::string> args = {"--file=" + source};
    ServiceLog::instance().logCommand("file info", args);
    const ToolRun run = runTool("vorlan_fileinfo", args);
    setExitCode(run.code);
    if (run.stopped) return;  // a stopped probe reports and routes nothing
    {
      std::lock_guard lock(reportMutex_);
      report_ = run.err;
    }
    ServiceLog::instance().info("file info returns " + std::to_string(run.code));
    ServiceLog::instance().info("file info result " + run.err);
    Poco::JSON::Object result;
    result.set("filename", run.err);
    if (job().has("directory")) result.set("directory", windowsPathFromVar(job().get("directory")));
    result.set("info", resultInfo());
    processResult(run.code, result);
  }

  std::string result() const override {
    std::lock_guard lock(reportMutex_);
    return report_;
  }

 private:
  mutable std::mutex reportMutex_;
  std::string report_;
};

}  // namespace

std::shared_ptr<IJobWorker> makeFileInfoWorker(const Poco::JSON::Object& job) {
  return std::make_shared<FileInfoWorker>(job);
}

}  // namespace vorlan::server
