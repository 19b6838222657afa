// vorlan_odrin_runner: converts one media file with the outside Odrin
// converter. The engine probes the source (size, rate, interlace, start
// time code, tape name for the name pattern); the tool writes the format
// spec and the batch file, prints the batch path on standard output, runs
// the converter and leaves one path on standard error: the target on
// success or when it exists already, the source when probing or the
// conversion failed.
//
// The converter writes to a temporary name beside the target, which is
// renamed over the target only when the converter succeeded, so an existing
// target survives a failed conversion, override or not; without the override
// it never replaces a file, even one that took the name meanwhile (11).
// The partial reaper beside the tool removes the temporary export should
// the runner die before it is renamed or removed.
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

#include "converter.h"
#include "odrin_files.h"
#include "trv/core.h"
#include "trv/file_info.h"
#include "vorlan/common/file_name_limit.h"
#include "vorlan/common/part_watch.h"
#include "vorlan/common/rename_without_replacing.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/tools/engine_binding.h"
#include "vorlan/tools/name_template.h"
#include "vorlan/tools/orn_cmd_app.h"
#include "vorlan/tools/picture_models.h"

namespace {

using namespace vorlan;
namespace fs = std::filesystem;
using tools::OptionKind;

constexpr int32_t kBitDepth = 10;

constexpr tools::OptionRow kOptions[] = {
    tools::kHelpOption,
    {OptionKind::Value, "source", "s", "source file path", true},
    {OptionKind::Value, "targetDirectory", "targetDirectory", "target directory", true},
    {OptionKind::Value, "dvo", "dvo", "dvo", true},
    {OptionKind::Value, "filenamePattern", "filenamePattern", "filenamePattern path"},
    {OptionKind::Value, "exportFormat", "exportFormat", "exportFormat", true},
    {OptionKind::Value, "root", "root", "root", true},
    {OptionKind::Flag, "override", "override", "copy file"},
};

struct ReleaseInfo {
  void operator()(TRVFileInfo* info) const { info->release(); }
};

// A value that would break the batch file's quoting.
bool breaksQuoting(const std::string& value) { return value.find_first_of("\"\r\n") != std::string::npos; }

// The text after the last "." of the file name, or nothing.
std::string extensionOf(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot + 1);
}

// The converter's temporary export beside the target, with its extension;
// a long base is cut so that the name still fits where the target does.
std::string temporaryExport(const std::string& targetDirectory, const std::string& base, const std::string& extension) {
  return targetDirectory + "/" + nameAround(".", base, ".odrin-" + odrin::randomUuid() + "." + extension);
}

class OdrinRunnerApp final : public tools::OrnCmdApp {
 public:
  OdrinRunnerApp() : OrnCmdApp(kOptions) {}

  ToolExitCode main(const std::vector<std::string>&) override {
    const std::string source = text("source"), targetDirectory = text("targetDirectory"), dvo = text("dvo"),
                      pattern = text("filenamePattern"), exportFormat = text("exportFormat");
    text("root");

    const tools::SharedCore core = tools::loadSharedCore(engineLogFile());
    if (!core) return kExitCannotLoadCore;
    const std::string sourceFolder = fs::path(source).parent_path().string();
    TRVFileInfo* made = nullptr;
    const TRVStatus status = core->createFileInfo(&made, fromUtf8(source).c_str());
    const std::unique_ptr<TRVFileInfo, ReleaseInfo> info(made);
    if (status != 0 || !info) {
      std::cerr << source << std::flush;
      return static_cast<ToolExitCode>(kExitEngineErrorBase + (status != 0 ? status : 3));
    }

    const std::string base = tools::NameTemplate::forSource(source, info.get(), sourceFolder).expand(pattern);
    const std::string extension = extensionOf(source);
    const std::string name = base + "." + extension;
    // The name comes from outside text: it stays inside the target folder.
    // An empty folder text names no folder: joined as text, the target would
    // land in the file system's root.
    if (!tools::isSafeTargetName(name) || targetDirectory.empty()) return kExitWrongParams;
    const std::string target = targetDirectory + "/" + name;
    for (const auto* value : {&dvo, &source, &target, &exportFormat})
      if (breaksQuoting(*value)) return kExitWrongParams;

    std::error_code error;
    const bool exists = fs::exists(fs::symlink_status(target, error));
    const bool overrideTarget = flagGiven("override");
    if (exists && !overrideTarget) {
      std::cerr << target << std::flush;
      return kExitFileExists;
    }

    const std::string fps =
        Orn::frameRateFromMedia(info->getRateNumerator(), info->getRateDenominator(), info->isInterlaced() != 0)
            ->getName();
    const std::string exportPath = temporaryExport(targetDirectory, base, extension);
    // A runner killed before the export has the target's name (a stopped
    // job) leaves no hidden export for a folder watch to take up.
    const PartWatch watch(exportPath);
    odrin::OdrinBatchParams params;
    params.specPath = odrin::writeFormatSpec(info->getWidth(), info->getHeight(), kBitDepth, fps).string();
    params.recordIn = info->getTimecode();
    params.note = dvo;
    params.splicePath = source;
    params.exportPath = exportPath;
    params.exportFormat = exportFormat;
    const fs::path batch = odrin::writeBatchFile(params);
    std::cout << batch.string() << "\n" << std::flush;

    bool converted = false;
    bool taken = false;
    try {
      // A converter that ends well but wrote nothing has not converted.
      converted = odrin::runConverter(odrin::converterPath(), batch) && fs::exists(exportPath);
      // Without the override the target's name is claimed only while it is
      // free: a file that took it during the conversion stays.
      if (converted && overrideTarget) {
        fs::rename(exportPath, target);
      } else if (converted) {
        const int renamed = renameWithoutReplacing(exportPath, target);
        taken = renamed == EEXIST;
        if (renamed != 0 && !taken)
          throw std::system_error(renamed, std::generic_category(), "cannot rename " + exportPath);
      }
    } catch (...) {
      fs::remove(exportPath, error);
      throw;
    }
    if (taken) {
      fs::remove(exportPath, error);
      std::cerr << target << std::flush;
      return kExitFileExists;
    }
    if (!converted) {
      fs::remove(exportPath, error);
      std::cerr << source << std::flush;
      return kExitOdrinError;
    }
    std::cerr << target << std::flush;
    return kExitOk;
  }
};

}  // namespace

int main(int argc, char** argv) { return vorlan::tools::runTool<OdrinRunnerApp>(argc, argv); }
