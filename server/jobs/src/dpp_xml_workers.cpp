// The "extract_dpp_xml" and "load_dpp_xml" jobs: DPP metadata moves from a
// file into its XML sidecar document, or from the sidecar back into the
// file. Both hand on the file, the tool's standard error text as
// "xmlPath" and the "directory" parameter.
#include <cctype>

#include "media_job_values.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/network_path.h"
#include "vorlan/server/jobs/tool_worker.h"
#include "vorlan/server/log/service_log.h"
#include "worker_makers.h"

namespace vorlan::server {
namespace {

// A JSON true, a number other than 0, or a text other than "", "0" and
// "false" (in any case).
bool looseFlag(const Poco::Dynamic::Var& value) {
  if (value.isEmpty()) return false;
  if (value.isBoolean()) return value.extract<bool>();
  if (value.isNumeric()) return value.convert<double>() != 0;
  std::string text = value.convert<std::string>();
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return !text.empty() && text != "0" && text != "false";
}

class DppXmlWorker : public ToolWorker {
 protected:
  using ToolWorker::ToolWorker;

  void packAndProcess(int32_t code, const std::string& file, const std::string& report) {
    Poco::JSON::Object result;
    result.set("filename", file);
    result.set("xmlPath", report);
    result.set("directory", normalizePath(paramText("directory")));
    result.set("info", resultInfo());
    processResult(code, result);
  }
};

class DppXmlExtractorWorker final : public DppXmlWorker {
 public:
  explicit DppXmlExtractorWorker(const Poco::JSON::Object& job) : DppXmlWorker(job, "dpp_xml_extractor stop") {}

  void run() override {
    const std::string source = jobFileOrParam(*this, job(), {"filename"});
    const std::string folder = windowsPathFromVar(job().get("directory"));
    if (!rootParam(*this) && jobHasText(job(), "rootDirectory")) setParam("root", jobText(job(), "rootDirectory"));
    std::vector<std::string> args = {"--source=" + source, "--targetDirectory=" + folder};
    if (job().has("md5") && looseFlag(job().get("md5"))) args.push_back("-md5");
    ServiceLog::instance().logCommand("dpp_xml_extractor", args);
    notifyOwner("log", "extract dpp sidecard XML for file: " + htmlBold(toNetworkPath(source)));
    const ToolRun run = runTool("vorlan_dpp_xml_extractor", args);
    setExitCode(run.code);
    if (run.stopped) return;  // a stopped extraction reports and routes nothing
    ServiceLog::instance().info("dpp_xml_extractor returns " + std::to_string(run.code));
    if (isErrorCode(run.code))
      notifyOwner("log", "extract dpp sidecard XML faild. file: " + htmlColor(toNetworkPath(source), "red") +
                             "reason: " + exitCodeMessage(run.code));
    else
      notifyOwner("log", "extracted dpp sidecard XML for file: " + htmlBold(toNetworkPath(source)));
    setStatusLine("DPP XML extraction");
    ServiceLog::instance().info("dpp_xml_extractor output " + run.out);
    ServiceLog::instance().info("dpp_xml_extractor result " + run.err);
    packAndProcess(run.code, source, run.err);
  }
};

class DppXmlLoaderWorker final : public DppXmlWorker {
 public:
  explicit DppXmlLoaderWorker(const Poco::JSON::Object& job) : DppXmlWorker(job, "stop dpp_xml_loader") {}

  void run() override {
    const std::string file = jobFileOrParam(*this, job(), {"filename"});
    if (jobHasText(job(), "rootDirectory")) setParam("root", jobText(job(), "rootDirectory"));
    const std::string folder = windowsPathFromVar(job().get("xmlDirectory"));
    notifyOwner("log", "loading dpp sidecard XML for file: " + htmlBold(toNetworkPath(file)));
    const std::vector<std::string> args = {"--target=" + file, "--xmlDirectory=" + folder};
    setStatusLine("DPP XML Loader");
    const ToolRun run = runTool("vorlan_dpp_xml_loader", args);
    setExitCode(run.code);
    if (run.stopped) return;  // a stopped load reports and routes nothing
    if (isErrorCode(run.code))
      notifyOwner("log", "XML metadata updated filed. file: " + htmlColor(toNetworkPath(file), "red") +
                             "reason: " + exitCodeMessage(run.code));
    else
      notifyOwner("log", "XML metadata updated for file: " + htmlBold(toNetworkPath(file)));
    ServiceLog::instance().info("dpp_xml_loader result " + run.err);
    packAndProcess(run.code, file, run.err);
  }
};

}  // namespace

std::shared_ptr<IJobWorker> makeDppXmlExtractorWorker(const Poco::JSON::Object& job) {
  return std::make_shared<DppXmlExtractorWorker>(job);
}

std::shared_ptr<IJobWorker> makeDppXmlLoaderWorker(const Poco::JSON::Object& job) {
  return std::make_shared<DppXmlLoaderWorker>(job);
}

}  // namespace vorlan::server
