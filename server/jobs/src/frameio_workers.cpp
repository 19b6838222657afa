// The "frameio_download" and "frameio_upload" jobs: the Frame.io tool moves
// one file between this machine and Frame.io with the job's token. The exit
// code alone decides the route; a transfer that a cancel stopped routes
// nothing.
#include "exception_text.h"
#include "media_job_values.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/network_path.h"
#include "vorlan/server/jobs/tool_worker.h"
#include "vorlan/server/log/credential_mask.h"
#include "vorlan/server/log/service_log.h"
#include "worker_makers.h"

namespace vorlan::server {
namespace {

// The folder taken as a directory, then the file's own folders and name.
std::string mirroredPath(const std::string& folder, const std::string& file) {
  std::string tail = normalizePath(file);
  while (!tail.empty() && tail.front() == '/') tail.erase(0, 1);
  std::string base = normalizePath(folder);
  if (!base.empty() && base.back() != '/') base += '/';
  return base + tail;
}

// The file the tool wrote, when its report on standard error names one
// ({"filename": …} on a line of its own, the path's bytes that are no UTF-8
// as the tool lines' escapes); else "".
std::string reportedFile(const std::string& err) {
  size_t start = 0;
  std::string found;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line.front() != '{') continue;
    try {
      auto object = parseToolLine(line);
      if (object && object->has("filename") && object->get("filename").isString())
        found = object->getValue<std::string>("filename");
    } catch (const std::exception&) {
    }
  }
  return found;
}

// What the two directions share: the run with its guard, the owner
// messages and the result.
class FrameIoWorker : public ToolWorker {
 protected:
  FrameIoWorker(const Poco::JSON::Object& job, std::string stopLine) : ToolWorker(job, std::move(stopLine)) {}

  struct Transfer {
    std::string shown;        // the file the messages name and the result hands on
    std::string root;         // the result's "root"
    std::vector<std::string> args;
  };

  // `prepare` fills the transfer; a failure on the way is caught and routes
  // -1 with what is known so far.
  void runTransfer(const std::string& name, const std::string& messageName,
                   const std::function<void(Transfer&)>& prepare, bool logCommand, bool readsReport) {
    ServiceLog::instance().info(name + " run");
    routed_ = false;
    Transfer transfer;
    try {
      prepare(transfer);
      notifyOwner("log", messageName + " " + htmlBold(toNetworkPath(transfer.shown)) + " file");
      if (logCommand) {
        std::vector<std::string> logged = transfer.args;
        for (std::string& arg : logged)
          if (arg.rfind("-token=", 0) == 0) arg = "-token=" + std::string(kCredentialMask);
        ServiceLog::instance().logCommand(name, logged);
      }
      setStatusLine(readsReport ? "Frame IO download" : "Frame IO upload");
      ToolRun run = runTool("vorlan_frame_io", transfer.args);
      setExitCode(run.code);
      if (run.stopped) return;  // a stopped transfer routes nothing
      // The file the tool wrote is named after the Frame.io asset; the
      // mirrored path names no file, so the children get the one the tool
      // reports (the mirrored path only when it reports none).
      if (readsReport && run.code == 0) {
        const std::string written = reportedFile(run.err);
        if (!written.empty()) transfer.shown = written;
      }
      if (run.code != 0)
        notifyOwner("log", messageName + " failed " + htmlColor(toNetworkPath(transfer.shown), "red"));
      else
        notifyOwner("log", messageName + " for " + htmlBold(toNetworkPath(transfer.shown)) + " file finished");
      const std::string logName = readsReport ? "frame io download" : "frame io uploading";
      ServiceLog::instance().info(logName + " returns " + std::to_string(run.code));
      ServiceLog::instance().info(logName + " result " + run.err);
      ServiceLog::instance().info(logName + " output " + run.out);
      route(run.code, transfer);
    } catch (const std::exception& error) {
      // Children's own failures are handled inside processResult; this is
      // a failure of this job before its result was routed.
      const std::string logName = readsReport ? "frame io download" : "frame io uploading";
      if (!routed_) recordFailure(exceptionText(error));
      routeFailure(transfer);
      ServiceLog::instance().info(logName + " exception: " + exceptionText(error));
    }
  }

 private:
  void route(int32_t code, const Transfer& transfer) {
    JobResult result;
    result.set("filename", transfer.shown);
    result.set("root", transfer.root);
    result.set("info", resultInfo());
    routed_ = true;
    processResult(code, result);
  }

  void routeFailure(const Transfer& transfer) {
    if (routed_) return;
    JobResult result;
    result.set("filename", transfer.shown);
    result.set("root", transfer.root);
    std::string info;
    try {
      info = resultInfo();
    } catch (const std::exception&) {
      info = "\n" + statusLine();
    }
    result.set("info", info);
    processResult(-1, result);
  }

  bool routed_ = false;
};

class FrameIoDownloadWorker final : public FrameIoWorker {
 public:
  explicit FrameIoDownloadWorker(const Poco::JSON::Object& job) : FrameIoWorker(job, "frame io download stop") {}

  void run() override {
    runTransfer("frame io download", "frame io download", [this](Transfer& transfer) {
      const std::string assetId = jobText(job(), "asset_id");
      const std::string token = jobText(job(), "devToken");
      const std::string file = jobFileOrParam(*this, job(), {"filename"});
      std::string folder;
      if (job().has("folder") && job().get("folder").isString()) {
        folder = job().getValue<std::string>("folder");
      } else if (jobHasText(job(), "rootDirectory")) {
        folder = jobText(job(), "rootDirectory");
        setParam("root", folder);
      } else {
        folder = folderOf(file);
      }
      transfer.shown = mirroredPath(folder, file);
      transfer.args = {"-download", "-asset_id=" + assetId, "-target_folder=" + folder, "-token=" + token};
    }, false, true);
  }
};

class FrameIoUploadWorker final : public FrameIoWorker {
 public:
  explicit FrameIoUploadWorker(const Poco::JSON::Object& job) : FrameIoWorker(job, "frame io uploading stop") {}

  void run() override {
    runTransfer("frame io upload", "frame io uploading", [this](Transfer& transfer) {
      transfer.shown = jobFileOrParam(*this, job(), {"filename"});
      const std::string token = job().has("devToken") ? jobText(job(), "devToken") : jobText(job(), "token");
      if (jobHasText(job(), "rootDirectory")) setParam("root", jobText(job(), "rootDirectory"));
      transfer.args = {"-filename=" + transfer.shown, "-token=" + token, "--upload"};
      if (job().has("parent_asset_id")) {
        transfer.args.push_back("-parent_asset=" + jobText(job(), "version_asset_id"));
        transfer.args.push_back("-folder_asset=" + jobText(job(), "parent_asset_id"));
      } else {
        transfer.args.push_back("-project_name=" + jobText(job(), "project"));
        transfer.args.push_back("-team=" + jobText(job(), "team"));
        transfer.args.push_back("-file_path=" + jobText(job(), "path"));
      }
      transfer.root = hasParam("root") ? paramText("root") : std::string();
    }, true, false);
  }
};

}  // namespace

std::shared_ptr<IJobWorker> makeFrameIoDownloadWorker(const Poco::JSON::Object& job) {
  return std::make_shared<FrameIoDownloadWorker>(job);
}
std::shared_ptr<IJobWorker> makeFrameIoUploadWorker(const Poco::JSON::Object& job) {
  return std::make_shared<FrameIoUploadWorker>(job);
}

}  // namespace vorlan::server
