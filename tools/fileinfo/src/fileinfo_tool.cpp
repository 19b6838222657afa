// vorlan_fileinfo: probes one media file with the engine and reports what
// its file info says, as one JSON object on standard error (or as an XML
// file in the configured "targetXML" folder). "--check" answers only
// whether the path exists.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

#include "file_info_report.h"
#include "trv/core.h"
#include "trv/file_info.h"
#include "vorlan/common/durable_file.h"
#include "vorlan/common/partial_target_name.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/tools/engine_binding.h"
#include "vorlan/tools/orn_cmd_app.h"

namespace {

using namespace vorlan;
namespace fs = std::filesystem;

constexpr tools::OptionRow kOptions[] = {
    tools::kHelpOption,
    {tools::OptionKind::Flag, "check", "c", "check possibility"},
    {tools::OptionKind::Value, "file", "file", "file file path"},
};

// The engine's log lands in the tool's working folder.
constexpr const wchar_t* kEngineLog = L"123.txt";

// The file name without its last extension; a name whose only "." is its
// first character keeps it. Separators after the last component (a folder
// given as "clip/") do not hide it.
std::string baseName(const std::string& path) {
  fs::path named(path);
  while (!named.has_filename() && named.has_relative_path()) named = named.parent_path();
  const std::string name = named.filename().string();
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

struct ReleaseInfo {
  void operator()(TRVFileInfo* info) const { info->release(); }
};

class FileInfoTool final : public tools::OrnCmdApp {
 public:
  FileInfoTool() : OrnCmdApp(kOptions) {}

  void optionProcessed(const std::string& name) override {
    if (name != "check") return;
    // Needs the file option before it: without it the look-up throws and
    // the command line counts as bad.
    const std::string path = text("file");
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
      throw std::system_error(error, "cannot test " + path);
    logInformation(fileinfo::checkReport(fs::exists(status)));
  }

  ToolExitCode main(const std::vector<std::string>&) override {
    if (flagGiven("check")) return kExitHelpRequested;
    const std::string path = text("file");
    const tools::SharedCore core = tools::loadSharedCore(kEngineLog);
    if (!core) return kExitCannotLoadCore;

    TRVFileInfo* made = nullptr;
    const TRVStatus status = core->createFileInfo(&made, fromUtf8(path).c_str());
    const std::unique_ptr<TRVFileInfo, ReleaseInfo> info(made);
    if (status != 0 || !info) {
      logError(fileinfo::errorReport());
      return static_cast<ToolExitCode>(kExitEngineErrorBase + (status != 0 ? status : 1));
    }
    if (has("targetXML")) {
      // Put in place whole, or not at all: a folder that is not there or a
      // full disk is a write error, never a success with no document or a
      // document cut short.
      const std::string folder = text("targetXML") + "/", name = baseName(path) + ".xml";
      const std::string temporary = folder + toUtf8(partialTargetName(fromUtf8(name), uint64_t(::getpid()), 0));
      if (!replaceFileDurably(temporary, folder + name, fileinfo::xmlReport(*info))) {
        logError(fileinfo::writeErrorReport(folder + name));
        return static_cast<ToolExitCode>(kExitEngineErrorBase + kStatusWriteError);
      }
      return kExitOk;
    }
    logInformation(fileinfo::jsonReport(*info));
    return kExitOk;
  }
};

}  // namespace

int main(int argc, char** argv) { return tools::runTool<FileInfoTool>(argc, argv); }
