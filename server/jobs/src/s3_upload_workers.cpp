// The "s3_upload", "wasabi" and "backblaze" jobs: one upload per run with
// the S3 upload tool, the job's bucket, credentials and region; the two
// providers add their endpoint (a server setting) as "-uri=". The exit code
// alone decides: 0 routes to "next", 1000 to "nextUnsuccess", any other
// code to "nextAfterFail". A run that a cancel stopped routes nothing.
#include <mutex>
#include <vector>

#include "exception_text.h"
#include "media_job_values.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/network_path.h"
#include "vorlan/server/jobs/tool_worker.h"
#include "vorlan/server/jobs/transfer_settings.h"
#include "vorlan/server/log/credential_mask.h"
#include "vorlan/server/log/service_log.h"
#include "worker_makers.h"

namespace vorlan::server {
namespace {

// What the three job types do differently.
struct S3Flavour {
  std::string name;          // "s3": the owner messages' first word
  std::string domainKey;     // the provider's domain setting; "" for plain S3
  std::string commandLabel;  // the command log's label; "" logs no command line
  std::string stopLine;
  std::string rootMember;    // the result's member for the root
  bool logsRun = false;      // "s3 run"
  bool keepsFiles = false;   // own report entry
  std::string (*statusLine)(const std::string& bucket);
  bool statusBeforeRun = false;
  void (*logAfter)(const ToolRun& run);
  void (*logFailure)(const std::string& text);
};

const S3Flavour kS3{
    "s3", "", "", "s3 stop", "root", true, true,
    [](const std::string& bucket) { return "S3 upload to bucket " + bucket; }, false,
    [](const ToolRun& run) {
      ServiceLog::instance().info("s3 upload returns " + std::to_string(run.code));
      ServiceLog::instance().info("s3 upload result " + run.err);
      ServiceLog::instance().info("s3 upload output " + run.out);
    },
    [](const std::string& text) { ServiceLog::instance().info("s3 upload exception: " + text); }};

const S3Flavour kWasabi{
    "wasabi", kWasabiDomainKey, "wasabi upload", "wasabi stop", "directory", false, false,
    [](const std::string&) { return std::string("wasabi upload"); }, true,
    [](const ToolRun& run) {
      ServiceLog::instance().info("wasabi upload returns " + std::to_string(run.code));
      ServiceLog::instance().info("wasabi upload output " + run.out);
      ServiceLog::instance().info("wasabi upload result " + run.err);
    },
    [](const std::string& text) { ServiceLog::instance().error("WasabiWorker::run() error: " + text); }};

const S3Flavour kBackblaze{
    "backblaze", kBackblazeDomainKey, "backblaze", "backblaze worker stop", "root", false, false,
    [](const std::string& bucket) { return "backblaze upload to bucket " + bucket; }, false,
    [](const ToolRun& run) {
      ServiceLog::instance().info("backblaze upload result: " + run.err);
      ServiceLog::instance().info("backblaze upload error: " + run.out);
    },
    [](const std::string& text) { ServiceLog::instance().info("backblaze upload exception: " + text); }};

// "s3" [+ "." region] + "." domain.
std::string providerEndpoint(const std::string& region, const std::string& domain) {
  return "s3" + (region.empty() ? std::string() : "." + region) + "." + domain;
}

// The access key is a credential too, though its option's name does not
// say so: both values are masked in the logged copy.
std::vector<std::string> maskedKeys(std::vector<std::string> args) {
  for (std::string& arg : args)
    for (const char* option : {"-key_id=", "-secret_key="})
      if (arg.rfind(option, 0) == 0) arg = option + std::string(kCredentialMask);
  return args;
}

class S3UploadFamilyWorker final : public ToolWorker {
 public:
  S3UploadFamilyWorker(const Poco::JSON::Object& job, const S3Flavour& flavour)
      : ToolWorker(job, flavour.stopLine), flavour_(flavour) {}

  void run() override {
    std::string source;
    try {
      source = jobFileOrParam(*this, job(), {"filename"});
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
      if (flavour_.logsRun) ServiceLog::instance().info("s3 run");
      upload(source, root);
    } catch (const Poco::Exception& error) {
      failed(source, error);
    } catch (const ProcessStartError& error) {
      failed(source, error);
    }
  }

  void collectReport(ContractReport& report) override {
    if (flavour_.keepsFiles) {
      const std::string bucket = windowsPathFromVar(job().get("bucket"));
      auto joined = [](const std::vector<std::string>& files) {
        std::string text;
        for (const auto& file : files) text += reportFileName(file) + ", \n";
        return text;
      };
      Poco::JSON::Object entry;
      {
        std::lock_guard lock(filesMutex_);
        entry.set("label", "s3 upload to " + bucket + " bucket\n");
        entry.set("success", joined(uploaded_));
        entry.set("successfulCount", static_cast<uint64_t>(uploaded_.size()));
        entry.set("failed", joined(failed_));
        entry.set("failedCount", static_cast<uint64_t>(failed_.size()));
      }
      mergeReportEntry(report, entry, jobIdText(job()));
    }
    forwardReport(report);
  }

 private:
  void upload(const std::string& source, const std::string& root) {
    const std::string bucket = windowsPathFromVar(job().get("bucket"));
    const std::string region = windowsPathFromVar(job().get("region"));
    const std::string pattern = windowsPathFromVar(job().get("filenamePattern"));
    const std::string accessKey = jobText(job(), "accessKey");
    const std::string secretKey = jobText(job(), "secretKey");
    notifyOwner("log", flavour_.name + " uploading " + htmlBold(toNetworkPath(source)) + " file");
    std::vector<std::string> args = {"-source=" + source,        "-bucket=" + bucket,   "-root=" + root,
                                     "-key_id=" + accessKey,     "-secret_key=" + secretKey,
                                     "-region=" + region,        "-filenamePattern=" + pattern};
    if (!flavour_.domainKey.empty())
      args.push_back("-uri=" + providerEndpoint(region, transferSetting(flavour_.domainKey)));
    if (!flavour_.commandLabel.empty()) ServiceLog::instance().logCommand(flavour_.commandLabel, maskedKeys(args));
    if (flavour_.statusBeforeRun) setStatusLine(flavour_.statusLine(bucket));
    const ToolRun run = runTool("vorlan_s3_upload", args);
    setExitCode(run.code);
    if (run.stopped) return;  // a stopped upload is neither counted nor routed
    if (run.code == 0) {
      notifyOwner("log", flavour_.name + " uploading for " + htmlBold(toNetworkPath(source)) + " file finished");
    } else {
      notifyOwner("log", flavour_.name + " uploading failed " + htmlColor(toNetworkPath(source), "red"));
    }
    if (flavour_.keepsFiles) {
      std::lock_guard lock(filesMutex_);
      (run.code == 0 ? uploaded_ : failed_).push_back(source);
    }
    if (!flavour_.statusBeforeRun) setStatusLine(flavour_.statusLine(bucket));
    flavour_.logAfter(run);
    packAndProcess(run.code, source, root);
  }

  void failed(const std::string& source, const std::exception& error) {
    recordFailure(exceptionText(error));
    packAndProcess(-1, source, "");
    flavour_.logFailure(exceptionText(error));
  }

  // The root member is the "root" parameter; without one (the root came
  // from "directory") the root this run gave the tool, so that a finished
  // upload always hands its result on and is never run a second time.
  void packAndProcess(int32_t code, const std::string& source, const std::string& runRoot) {
    JobResult result;
    result.set("filename", source);
    result.set(flavour_.rootMember, hasParam("root") ? windowsPathFromParam(params()["root"]) : runRoot);
    result.set("info", resultInfo());
    processResult(code, result);
  }

  // The uploaded and failed files of one run of the contract.
  void clearRunRecord() override {
    {
      std::lock_guard lock(filesMutex_);
      uploaded_.clear();
      failed_.clear();
    }
    ToolWorker::clearRunRecord();
  }

  const S3Flavour& flavour_;
  std::mutex filesMutex_;
  std::vector<std::string> uploaded_;
  std::vector<std::string> failed_;
};

}  // namespace

std::shared_ptr<IJobWorker> makeS3UploadWorker(const Poco::JSON::Object& job) {
  return std::make_shared<S3UploadFamilyWorker>(job, kS3);
}
std::shared_ptr<IJobWorker> makeWasabiWorker(const Poco::JSON::Object& job) {
  return std::make_shared<S3UploadFamilyWorker>(job, kWasabi);
}
std::shared_ptr<IJobWorker> makeBackblazeWorker(const Poco::JSON::Object& job) {
  return std::make_shared<S3UploadFamilyWorker>(job, kBackblaze);
}

}  // namespace vorlan::server
