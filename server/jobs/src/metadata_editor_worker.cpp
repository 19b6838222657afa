// The "metadata_editor" job: the metadata editor rewrites descriptive
// metadata of one file in place. Every field comes from the job; a field
// holding the skip value "Don't change" (and for most fields an empty one)
// is left as the file has it.
#include "media_job_values.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/network_path.h"
#include "vorlan/server/jobs/tool_worker.h"
#include "vorlan/server/log/service_log.h"
#include "worker_makers.h"

namespace vorlan::server {
namespace {

constexpr const char* kSkip = "Don't change";

class MetadataEditorWorker final : public ToolWorker {
 public:
  explicit MetadataEditorWorker(const Poco::JSON::Object& job) : ToolWorker(job, "") {}

  void run() override {
    const std::string file = jobFileOrParam(*this, job(), {"filename"});
    std::string root;
    if (auto fromParam = rootParam(*this))
      root = *fromParam;
    else if (jobHasText(job(), "rootDirectory"))
      root = jobText(job(), "rootDirectory");
    else
      root = folderOf(file);
    setParam("root", root);
    const std::vector<std::string> args = arguments(file);
    ServiceLog::instance().logCommand("metadata_editor", args);
    notifyOwner("log", "changing metadata for file: " + htmlBold(toNetworkPath(file)));
    const ToolRun run = runTool("vorlan_metadata_editor", args);
    setExitCode(run.code);
    if (run.stopped) return;  // a stopped edit reports and routes nothing
    if (isErrorCode(run.code))
      notifyOwner("log", "changing metadata failed: " + htmlBold(toNetworkPath(file)) + " with code " +
                             std::to_string(run.code));
    else
      notifyOwner("log", "changing metadata for file: " + htmlBold(toNetworkPath(file)) + " finished");
    ServiceLog::instance().info("metadata_editor returns " + std::to_string(run.code));
    ServiceLog::instance().info("metadata_editor result " + run.err + run.out);
    Poco::JSON::Object result;
    result.set("filename", file);
    result.set("directory", normalizePath(paramText("root")));
    result.set("info", resultInfo());
    processResult(run.code, result);
  }

 private:
  bool has(const char* key) const { return job().has(key); }
  std::string text(const char* key) const { return jobText(job(), key); }
  // Present, not the skip value and not empty.
  bool changes(const char* key) const {
    if (!has(key)) return false;
    const std::string value = text(key);
    return value != kSkip && !value.empty();
  }
  bool allPresent(std::initializer_list<const char*> keys) const {
    for (const char* key : keys)
      if (!has(key)) return false;
    return true;
  }
  bool allChange(std::initializer_list<const char*> keys) const {
    for (const char* key : keys)
      if (!changes(key)) return false;
    return true;
  }
  std::string screenPadding() const {
    return "--screenPadding=1:" + text("clapLeft") + ":" + text("clapRight") + ":" + text("clapTop") + ":" +
           text("clapBottom");
  }

  std::vector<std::string> arguments(const std::string& file) const {
    std::vector<std::string> args = {"--source=" + file};
    if (changes("aspectRatio")) args.push_back("--aspectRatio=" + text("aspectRatio"));
    if (allPresent({"scanOrder", "scanType", "scanTypeStoreMethod"}) &&
        allChange({"scanOrder", "scanType", "scanTypeStoreMethod"}))
      args.push_back("--fieldDominance=" + text("scanOrder") + ":" + text("scanType") + ":" +
                     text("scanTypeStoreMethod"));
    if (changes("frameRate")) args.push_back("--frameRate=" + text("frameRate"));
    if (allPresent({"dropFrame", "startTimecode", "tcTimebase"}) && text("dropFrame") != kSkip &&
        !text("startTimecode").empty() && !text("tcTimebase").empty())
      args.push_back("--startTimecode=" + text("startTimecode") + "-" + text("dropFrame"));
    bool padded = false;
    if (has("clapPreset") && text("clapPreset") != kSkip) {
      // With a preset the four edges are required.
      for (const char* edge : {"clapLeft", "clapRight", "clapTop", "clapBottom"}) (void)text(edge);
      if (allChange({"clapLeft", "clapRight", "clapTop", "clapBottom"})) {
        args.push_back(screenPadding());
        padded = true;
      }
    }
    if (has("ccLine") && !text("ccLine").empty()) args.push_back("--ccLine=" + text("ccLine"));
    // The tool keeps the reel identifier as its tape identifier.
    if (has("reelID") && !text("reelID").empty()) args.push_back("--tapeId=" + text("reelID"));
    // The tool's colour description: the apply flag, then primaries,
    // transfer characteristics and matrix coefficients.
    if (allPresent({"colorPrimaries", "matrixCoefficients", "transferCharacteristics"}) &&
        allChange({"colorPrimaries", "matrixCoefficients", "transferCharacteristics"}))
      args.push_back("--colorPrimaries=1:" + text("colorPrimaries") + ":" + text("transferCharacteristics") + ":" +
                     text("matrixCoefficients"));
    if (!padded && allPresent({"clapLeft", "clapRight", "clapTop", "clapBottom"}) &&
        allChange({"clapLeft", "clapRight", "clapTop", "clapBottom"}))
      args.push_back(screenPadding());
    if (has("presetFile")) args.push_back("--preset=" + text("presetFile"));
    return args;
  }
};

}  // namespace

std::shared_ptr<IJobWorker> makeMetadataEditorWorker(const Poco::JSON::Object& job) {
  return std::make_shared<MetadataEditorWorker>(job);
}

}  // namespace vorlan::server
