// vorlan_wav_exporter: the audio of one media file exported as a 24-bit WAV
// file, each output channel taken from a chosen source channel, silent, or a
// generated tone. Standard error carries one tool error report.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "edit_job_support.h"
#include "trv/core.h"
#include "trv/file_info.h"
#include "trv/jobs.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/tools/engine_binding.h"
#include "vorlan/tools/job_callback.h"
#include "vorlan/tools/name_template.h"
#include "vorlan/tools/orn_cmd_app.h"
#include "vorlan/tools/tool_error_report.h"
#include "wav_routes.h"

namespace {

using namespace vorlan;
using tools::OptionKind;
using wavexport::RouteTable;

constexpr tools::OptionRow kOptions[] = {
    {OptionKind::Value, "sourceFile", "sourceFile", "source file path"},
    {OptionKind::Value, "target", "target", "target path"},
    {OptionKind::Value, "targetDirectory", "targetDirectory", "target directory path"},
    {OptionKind::Value, "root", "root", "root directory path"},
    {OptionKind::Value, "filenamePattern", "filenamePattern", "filenamePattern path"},
    {OptionKind::Value, "channelCount", "channelCount", "channelCount path", false, true},
    {OptionKind::Value, "route0", "route0", "route0"},
    {OptionKind::Value, "route1", "route1", "route1"},
    {OptionKind::Value, "route2", "route2", "route2"},
    {OptionKind::Value, "route3", "route3", "route3"},
    {OptionKind::Value, "route4", "route4", "route4"},
    {OptionKind::Value, "route5", "route5", "route5"},
    {OptionKind::Value, "route6", "route6", "route6"},
    {OptionKind::Value, "route7", "route7", "route7"},
    {OptionKind::Value, "route8", "route8", "route8"},
    {OptionKind::Value, "route9", "route9", "route9"},
    {OptionKind::Value, "route10", "route10", "route10"},
    {OptionKind::Value, "route11", "route11", "route11"},
    {OptionKind::Value, "route12", "route12", "route12"},
    {OptionKind::Value, "route13", "route13", "route13"},
    {OptionKind::Value, "route14", "route14", "route14"},
    {OptionKind::Value, "route15", "route15", "route15"},
    {OptionKind::Value, "route16", "route16", "route16"},
};

constexpr int32_t kRoutedOptions = 16;
constexpr int32_t kBitsPerSample = 24;
constexpr int32_t kWrapperWav = 8;
constexpr int32_t kWriteError = 18;

struct WavExportParams {
  std::string source, target, targetDirectory, filenamePattern, root;
  int32_t channelCount = 0;
  RouteTable routes{};
};

// What identifies one state of the output file: absent (or not a regular
// file, such as a folder given as the target, whose time changes when the
// writer makes its temporary file in it), or its inode, size and
// modification time.
std::optional<std::string> fileState(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) +
         "." + std::to_string(st.st_mtim.tv_nsec);
}

class WavExporterApp final : public tools::OrnCmdApp {
 public:
  WavExporterApp() : OrnCmdApp(kOptions) {}

  ToolExitCode main(const std::vector<std::string>&) override {
    const tools::SharedCore core = tools::loadSharedCore(engineLogFile());
    if (!core) return kExitCannotLoadCore;
    const WavExportParams params = readParams();
    const auto report = [&](ToolExitCode code) { return tools::printErrorJson(params.source, code); };
    if (params.channelCount < 1 || params.channelCount > wavexport::kMaxOutputChannels) return report(kExitWrongParams);
    const std::optional<std::string> output = outputPath(params);
    if (!output) return report(kExitWrongParams);

    TRVFileInfo* made = nullptr;
    const TRVStatus infoStatus = core->createFileInfo(&made, fromUtf8(params.source).c_str());
    tools::EngineHeld<TRVFileInfo> info(made);
    if (!info) return report(kExitEngineErrorBase + static_cast<ToolExitCode>(infoStatus != 0 ? infoStatus : 3));
    if (!wavexport::routesFitSource(params.routes, params.channelCount, info->getAudioChannels()))
      return report(kExitWrongParams);

    const std::optional<std::string> before = fileState(*output);
    const ToolExitCode result = runExtract(*core, *info, params, *output);
    // The writer ends with -1, counted as success, when it cannot create its
    // file: a run that leaves no new file behind failed to write.
    if (result == kExitOk && (!fileState(*output) || fileState(*output) == before))
      return report(kExitEngineErrorBase + kWriteError);
    return report(result);
  }

 private:
  WavExportParams readParams() const {
    WavExportParams p;
    p.source = text("sourceFile");
    p.target = text("target", "");
    p.targetDirectory = text("targetDirectory", "");
    p.channelCount = integer("channelCount", 0);
    p.filenamePattern = text("filenamePattern", "");
    p.root = text("root", "");
    p.routes.fill(wavexport::kRouteSilence);
    for (int32_t j = 0; j < kRoutedOptions; ++j) {
      const std::string key = "route" + std::to_string(j);
      if (has(key)) p.routes[static_cast<size_t>(j)] = wavexport::routeFromText(text(key));
    }
    return p;
  }

  // The target as given, or the pattern's name with ".wav" in the target
  // folder; none when the name is empty or could lead out of the folder.
  static std::optional<std::string> outputPath(const WavExportParams& p) {
    if (!p.target.empty()) return p.target;
    const std::string folder = p.root.empty() ? tools::folderOf(p.source) : p.root;
    const tools::NameTemplate names(p.source, std::nullopt, folder);
    const std::optional<std::string> name = names.expandTargetName(p.filenamePattern);
    if (!name) return std::nullopt;
    return (std::filesystem::path(p.targetDirectory) / (*name + ".wav")).string();
  }

  static ToolExitCode runExtract(TRVCore& core, TRVFileInfo& info, const WavExportParams& p,
                                 const std::string& output) {
    tools::JobCompletion completion;
    const std::wstring path = fromUtf8(output);
    const wchar_t* paths[] = {path.c_str()};
    const int32_t channels[] = {p.channelCount};
    const int32_t bits[] = {kBitsPerSample};
    const int32_t* routes[] = {p.routes.data()};
    const int32_t kinds[] = {kWrapperWav};
    TRVExtractor* made = nullptr;
    const TRVStatus status = core.createExtractor(&made, completion.callback(), fromUtf8(p.source).c_str(), 1, paths,
                                                  channels, bits, routes, kinds, true);
    tools::EngineHeld<TRVExtractor> job(made);
    if (!job) return kExitEngineErrorBase + static_cast<ToolExitCode>(status != 0 ? status : 3);
    job->setStartFrame(0);
    job->setFrameCount(static_cast<uint32_t>(info.getDuration()));
    job->setBext(0);
    completion.reset();
    if (const TRVStatus started = job->start(); started != 0)
      return kExitEngineErrorBase + static_cast<ToolExitCode>(started);
    return completion.wait();
  }
};

}  // namespace

int main(int argc, char** argv) { return vorlan::tools::runTool<WavExporterApp>(argc, argv); }
