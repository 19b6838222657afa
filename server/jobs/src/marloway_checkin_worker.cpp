// The "marloway_checkin" job: the outside check-in tool enters the file in
// the Marloway database at the job's address and port. The exit code is
// routed as it is; a check-in that a cancel stopped routes nothing.
#include "exception_text.h"
#include "media_job_values.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/network_path.h"
#include "vorlan/server/jobs/tool_worker.h"
#include "vorlan/server/log/service_log.h"
#include "worker_makers.h"

namespace vorlan::server {
namespace {

class MarlowayCheckin final : public ToolWorker {
 public:
  explicit MarlowayCheckin(const Poco::JSON::Object& job) : ToolWorker(job, "stop file_scanner") {}

  void run() override {
    try {
      checkIn();
    } catch (const std::exception& error) {
      ServiceLog::instance().info("trv checkin error " + exceptionText(error));
      recordFailure(exceptionText(error));
    }
  }

 private:
  void checkIn() {
    const std::string file = jobFileOrParam(*this, job(), {"filename"});
    if (jobHasText(job(), "rootDirectory")) setParam("root", jobText(job(), "rootDirectory"));
    notifyOwner("log", "hash sum calculation for file: " + htmlBold(toNetworkPath(file)));
    const std::string address = jobText(job(), "address");
    const std::string port = jobText(job(), "port");
    const std::vector<std::string> args = {"--source=" + file, "--address=" + address, "--port=" + port,
                                           "--protocol=http"};
    ServiceLog::instance().logCommand("trv_checkin started", args);
    setStatusLine("checkin in marloway database" + address + ":" + port);
    ToolStreams streams;
    streams.readOut = false;  // nothing on it is used; it goes to /dev/null
    const ToolRun run = runTool("vorlan_trv_checkin", args, streams);
    setExitCode(run.code);
    if (run.stopped) return;  // a stopped check-in routes nothing
    if (isErrorCode(run.code))
      notifyOwner("log", "trv checkin failed file: " + htmlBold(toNetworkPath(file)) + " finished. reason " +
                             exitCodeMessage(run.code));
    else
      notifyOwner("log", "trv checkin calculation for file: " + htmlBold(toNetworkPath(file)) + " finished");
    ServiceLog::instance().info("trv checkin returns " + std::to_string(run.code));
    // The children get the file that was checked in, and the root beside it:
    // handing the root folder on as "filename" would make a following copy,
    // move, delete or upload act on the whole folder.
    JobResult result;
    result.set("filename", file);
    result.set("root", normalizePath(paramText("root")));
    result.set("result", run.code);
    result.set("info", resultInfo());
    processResult(run.code, result);
  }
};

}  // namespace

std::shared_ptr<IJobWorker> makeMarlowayCheckin(const Poco::JSON::Object& job) {
  return std::make_shared<MarlowayCheckin>(job);
}

}  // namespace vorlan::server
