// The "metadata_condition" job: a gate in the job tree. The condition tool
// tests one file against the conditions of the job and answers by its
// exit code alone: 0 every condition holds ("next"), 1000 one does not
// ("nextUnsuccess"), anything else is a failure ("nextAfterFail").
#include "media_job_values.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/network_path.h"
#include "vorlan/server/jobs/tool_worker.h"
#include "vorlan/server/log/service_log.h"
#include "worker_makers.h"

namespace vorlan::server {
namespace {

struct Condition {
  const char* key;
  const char* phrase;  // in the status line
  bool emptyIsZero;    // an empty frame size is passed as 0
};
constexpr Condition kConditions[] = {
    {"wrapper", " wrapper is ", false},         {"width", " width is ", true},
    {"height", " height is ", true},            {"fps", " fps is ", false},
    {"codec", " codec is ", false},             {"nameFilter", " nameFilter is ", false},
    {"date", " data is ", false},               {"startTimecode", " startTimecode is ", false},
};

class MetadataConditionWorker final : public ToolWorker {
 public:
  explicit MetadataConditionWorker(const Poco::JSON::Object& job) : ToolWorker(job, "stop metadata_condition") {}

  void run() override {
    const std::string source = jobFileOrParam(*this, job(), {"filename"});
    if (jobHasText(job(), "rootDirectory")) setParam("root", jobText(job(), "rootDirectory"));
    std::vector<std::string> args = {"--source=" + source};
    std::string status = "metadata filtering";
    for (const Condition& condition : kConditions) {
      if (!job().has(condition.key)) continue;
      const std::string value = jobText(job(), condition.key);
      args.push_back(std::string("--") + condition.key + "=" + (value.empty() && condition.emptyIsZero ? "0" : value));
      status += condition.phrase + value;
    }
    setStatusLine(status);
    ServiceLog::instance().logCommand("metadata_condition", args);
    ToolStreams streams;
    streams.readOut = false;
    streams.readErr = false;
    const ToolRun run = runTool("vorlan_metadata_condition", args, streams);
    setExitCode(run.code);
    if (run.stopped) return;  // a stopped test passes nothing on
    ServiceLog::instance().info("metadata_condition returns " + std::to_string(run.code));
    std::string verdict;
    if (run.code == 0)
      verdict = htmlColor("pass condition", "green");
    else if (run.code == kExitConditionNotMet)
      verdict = htmlColor("do not pass condition", "grey");
    else
      verdict = htmlColor("failed condition check", "red") + " with code " + std::to_string(run.code);
    notifyOwner("log", "file " + htmlEscape(toNetworkPath(source)) + " " + verdict);
    Poco::JSON::Object result;
    result.set("filename", source);
    // Only a job that names a folder hands one on: an empty member would
    // take "filename" and "info" from every child.
    if (job().has("directory")) result.set("directory", job().get("directory"));
    result.set("info", resultInfo());
    processResult(run.code, result);
  }
};

}  // namespace

std::shared_ptr<IJobWorker> makeMetadataConditionWorker(const Poco::JSON::Object& job) {
  return std::make_shared<MetadataConditionWorker>(job);
}

}  // namespace vorlan::server
