// vorlan_inserter: the pictures, sound and/or captions of a source file
// written into an existing target file in place, from the target frame where
// the source's start time code falls. The source is one named file or every
// file of a source folder whose name matches a pattern made from the target.
// Standard error carries the target path (a single source's path when the
// engine cannot read it), the exit status the result.
#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "edit_job_support.h"
#include "source_candidates.h"
#include "trv/core.h"
#include "trv/file_info.h"
#include "trv/jobs.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/tools/engine_binding.h"
#include "vorlan/tools/job_callback.h"
#include "vorlan/tools/name_template.h"
#include "vorlan/tools/orn_cmd_app.h"

namespace {

using namespace vorlan;
using tools::OptionKind;

constexpr int32_t kInsertVideoBit = 1, kInsertAudioBit = 2, kInsertCaptionsBit = 4;
constexpr int32_t kRouteSilence = 64, kRouteKeepTarget = -1, kRouteValue = 1000;

#define VALUE(name, shortName, help) {OptionKind::Value, name, shortName, help}
#define ROUTE(n) VALUE("route" #n, "route" #n, "route" #n)
constexpr tools::OptionRow kOptions[] = {
    tools::kHelpOption,
    VALUE("sourceDirectory", "sd", "source file path"),
    VALUE("sourceFile", "sourceFile", "source file path"),
    {OptionKind::Value, "root", "root", "root path", true},
    {OptionKind::Value, "target", "t", "target directory path", true},
    {OptionKind::Flag, "audio", "a", "insert audio"},
    {OptionKind::Flag, "video", "v", "insert video"},
    {OptionKind::Flag, "captions", "c", "insert caption"},
    VALUE("filenamePattern", "filenamePattern", "filenamePattern path"),
    VALUE("channelCount", "channelCount", "channelCount need to be inserted"),
    VALUE("setupAudio", "setupAudio", "setupAudio"),
    ROUTE(0), ROUTE(1), ROUTE(2), ROUTE(3), ROUTE(4), ROUTE(5), ROUTE(6), ROUTE(7),
    ROUTE(8), ROUTE(9), ROUTE(10), ROUTE(11), ROUTE(12), ROUTE(13), ROUTE(14), ROUTE(15),
};
#undef ROUTE
#undef VALUE

class InserterApp final : public tools::OrnCmdApp {
 public:
  InserterApp() : OrnCmdApp(kOptions) {}

  ToolExitCode main(const std::vector<std::string>&) override {
    const tools::SharedCore core = tools::loadSharedCore(engineLogFile());
    if (!core) return kExitCannotLoadCore;
    const std::string target = text("target");
    const std::string root = text("root");
    int32_t mask = 0;
    if (flagGiven("video")) mask |= kInsertVideoBit;
    if (flagGiven("audio")) mask |= kInsertAudioBit;
    if (flagGiven("captions")) mask |= kInsertCaptionsBit;

    TRVFileInfo* made = nullptr;
    const TRVStatus probed = core->createFileInfo(&made, fromUtf8(target).c_str());
    const tools::EngineHeld<TRVFileInfo> targetInfo(made);
    if (!targetInfo) return reportTarget(target, kExitEngineErrorBase + static_cast<ToolExitCode>(probed));

    const std::vector<std::string> candidates = sources(target, root, targetInfo.get());
    int32_t accepted = 0;
    ToolExitCode firstFailure = kExitOk;
    for (const std::string& candidate : candidates) {
      if (candidate == "." || candidate == "..") continue;
      const bool single = candidates.size() == 1;
      made = nullptr;
      const TRVStatus status = core->createFileInfo(&made, fromUtf8(candidate).c_str());
      const tools::EngineHeld<TRVFileInfo> info(made);
      if (!info) {
        if (single) return reportTarget(candidate, kExitEngineErrorBase + static_cast<ToolExitCode>(status));
        continue;
      }
      if (!insideTarget(*info, *targetInfo)) continue;
      ++accepted;
      // A source that was to go in and did not (its job refused or failed)
      // ends the run with its status, also among several (once the others
      // have gone in): the target lacks what was asked, which is no success.
      const ToolExitCode result = insert(*core, candidate, target, mask, *info, *targetInfo);
      if (result == kExitOk) continue;
      if (single) return reportTarget(target, result);
      if (firstFailure == kExitOk) firstFailure = result;
    }
    if (firstFailure != kExitOk) return reportTarget(target, firstFailure);
    return reportTarget(target, accepted > 0 ? kExitOk : kExitSourceMissing);
  }

 private:
  static ToolExitCode reportTarget(const std::string& path, ToolExitCode code) {
    std::cerr << path << std::flush;
    return code;
  }

  // The one named source, or the readable matches of the pattern in the
  // source folder that mirrors the target's place below the root.
  std::vector<std::string> sources(const std::string& target, const std::string& root, TRVFileInfo* info) const {
    if (has("sourceFile")) return {text("sourceFile")};
    const std::string targetFolder = tools::folderOf(target);
    const std::string pattern =
        tools::NameTemplate::forSource(target, info, targetFolder).expand(text("filenamePattern"));
    const std::string folder = tools::mirroredFolder(text("sourceDirectory"), targetFolder, root);
    return tools::filterSourceCandidates(tools::listMatchingFiles(folder, pattern + ".*"));
  }

  // The same kind of time code, starting inside the target's range (its end
  // included).
  static bool insideTarget(TRVFileInfo& source, TRVFileInfo& target) {
    if (source.getDropFlag() != target.getDropFlag()) return false;
    const auto start = static_cast<uint32_t>(source.getTimecode());
    const auto targetStart = static_cast<uint32_t>(target.getTimecode());
    return start >= targetStart && start <= targetStart + static_cast<uint32_t>(target.getDuration());
  }

  // One engine job; its tool result.
  ToolExitCode insert(TRVCore& core, const std::string& source, const std::string& target, int32_t mask,
                      TRVFileInfo& info, TRVFileInfo& targetInfo) const {
    tools::JobCompletion completion;
    TRVInserter* job = nullptr;
    const TRVStatus status =
        core.insert(&job, completion.callback(), fromUtf8(source).c_str(), fromUtf8(target).c_str(), mask, 1);
    const tools::EngineHeld<TRVInserter> held(job);
    if (!job) return kExitEngineErrorBase + static_cast<ToolExitCode>(status);
    job->setSourceStart(0);
    job->setTargetPosition(static_cast<uint32_t>(info.getTimecode()) - static_cast<uint32_t>(targetInfo.getTimecode()));
    job->setLastOffset(std::min(static_cast<uint32_t>(info.getDuration()), static_cast<uint32_t>(targetInfo.getDuration())) -
                       1);
    if (mask & kInsertAudioBit) setRoutes(*job, std::min(targetInfo.getAudioChannels(), info.getAudioChannels()));
    return tools::startAndWait(*job, completion);
  }

  // A route's source channel; text that is no whole number throws.
  static int32_t wholeNumber(const std::string& text) {
    size_t used = 0;
    const int32_t value = std::stoi(text, &used);
    if (used != text.size()) throw std::invalid_argument("route is no channel number: " + text);
    return value;
  }

  // The routed channels: "route<j>" for the first channelCount outputs
  // (unless the configuration names another audio setup), every other
  // channel from its own.
  void setRoutes(TRVInserter& job, int32_t channels) const {
    const int32_t count = std::max(integer("channelCount", 0), 0);
    const bool custom = !has("audioSetup") || text("audioSetup") == "costom";
    const int32_t routed = custom ? count : 0;
    for (int32_t j = 0; j < routed; ++j) {
      const std::string route = text("route" + std::to_string(j));
      const int32_t source = route == "silence"      ? kRouteSilence
                             : route == "fromOrigin" ? kRouteKeepTarget
                                                     : wholeNumber(route);
      job.setAudioRoute(j, source, kRouteValue);
    }
    for (int32_t i = routed; i < channels; ++i) job.setAudioRoute(i, i, kRouteValue);
  }
};

}  // namespace

int main(int argc, char** argv) { return vorlan::tools::runTool<InserterApp>(argc, argv); }
