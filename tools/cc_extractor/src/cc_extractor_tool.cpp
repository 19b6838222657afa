// vorlan_cc_extractor: the closed captions of one media file exported by
// the engine's caption editor, as an SCC file named from a pattern in a
// target folder, or at a given target path as whatever caption file its
// extension names (SCC, MCC or a caption project). Standard error carries
// one tool error report.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "edit_job_support.h"
#include "trv/captions.h"
#include "trv/core.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/tools/engine_binding.h"
#include "vorlan/tools/job_callback.h"
#include "vorlan/tools/name_template.h"
#include "vorlan/tools/orn_cmd_app.h"
#include "vorlan/tools/tool_error_report.h"

namespace {

using namespace vorlan;
using tools::OptionKind;

constexpr tools::OptionRow kOptions[] = {
    tools::kHelpOption,
    {OptionKind::Value, "source", "source", "source file path"},
    {OptionKind::Value, "target", "target", "target file path"},
    {OptionKind::Value, "targetDir", "targetDir", "target directory path"},
    {OptionKind::Value, "root", "root", "root directory path"},
    {OptionKind::Value, "filenamePattern", "filenamePattern", "filenamePattern path"},
    {OptionKind::Flag, "cc1", "cc1", "cc1 export"},
    {OptionKind::Flag, "cc2", "cc2", "cc2 export"},
    {OptionKind::Flag, "cc3", "cc3", "cc3 export"},
    {OptionKind::Flag, "cc4", "cc4", "cc4 export"},
    {OptionKind::Flag, "service1", "service1", "service1 export"},
    {OptionKind::Flag, "service2", "service2", "service2 export"},
    {OptionKind::Flag, "service3", "service3", "service3 export"},
    {OptionKind::Flag, "service4", "service4", "service4 export"},
    {OptionKind::Flag, "service5", "service5", "service5 export"},
    {OptionKind::Flag, "service6", "service6", "service6 export"},
};

struct CaptionExtractParams {
  bool valid = false;
  std::string source, target, root, filenamePattern, targetDir;
  int32_t cc[4] = {};
  int32_t services[6] = {};
};

// The wide form of a path text; a text that is not UTF-8 ends the run.
std::wstring widePath(const std::string& text) {
  const std::wstring wide = fromUtf8(text);
  for (wchar_t c : wide)
    if (c >= 0xDC80 && c <= 0xDCFF) throw std::runtime_error("path is not UTF-8: " + text);
  return wide;
}

class CCExtractorApp final : public tools::OrnCmdApp {
 public:
  CCExtractorApp() : OrnCmdApp(kOptions) {}

  ToolExitCode main(const std::vector<std::string>&) override {
    const tools::SharedCore core = tools::loadSharedCore(engineLogFile());
    if (!core) return kExitCannotLoadCore;
    const CaptionExtractParams p = readParams();
    const auto report = [&](ToolExitCode code) { return tools::printErrorJson(p.source, code); };
    if (!p.valid) return report(kExitWrongParams);
    const std::optional<std::wstring> output = outputPath(p);
    if (!output) return report(kExitWrongParams);
    const std::wstring source = widePath(p.source);

    TRVCCEditor* made = nullptr;
    const TRVStatus status = core->getCCEditor(&made, source.c_str());
    if (made == nullptr) return report(kExitEngineErrorBase + static_cast<ToolExitCode>(status));
    tools::EngineHeld<TRVCCEditor> editor(made);
    tools::JobCompletion completion;
    // Load: the whole file's captions; what it reports is overwritten by
    // the export.
    completion.reset();
    if (editor->open(completion.callback()) == kStatusOk) completion.wait();
    completion.reset();
    for (int32_t i = 0; i < 4; ++i) editor->selectForExport(0, i, p.cc[i]);
    for (int32_t i = 0; i < 6; ++i) editor->selectForExport(1, i + 1, p.services[i]);
    const TRVStatus refused = editor->exportCaptions(completion.callback(), output->c_str());
    if (refused != kStatusOk) return report(kExitEngineErrorBase + static_cast<ToolExitCode>(refused));
    const ToolExitCode result = completion.wait();
    editor.reset();
    return report(result);
  }

 private:
  CaptionExtractParams readParams() const {
    CaptionExtractParams p;
    p.source = text("source", "");
    p.target = text("target", "");
    p.root = text("root", "");
    p.filenamePattern = text("filenamePattern", "");
    p.targetDir = text("targetDir", "");
    for (int32_t i = 0; i < 4; ++i) p.cc[i] = flagGiven("cc" + std::to_string(i + 1)) ? 1 : 0;
    for (int32_t i = 0; i < 6; ++i) p.services[i] = flagGiven("service" + std::to_string(i + 1)) ? 1 : 0;
    p.valid = !p.target.empty() || (!p.targetDir.empty() && !p.filenamePattern.empty());
    return p;
  }

  // The target as given, or the pattern's name with ".scc" in the target
  // folder ("[tapeName]" stays: there is no file information here).
  // A name that could lead out of the folder is refused.
  static std::optional<std::wstring> outputPath(const CaptionExtractParams& p) {
    if (!p.target.empty()) return widePath(p.target);
    const std::string folder = p.root.empty() ? tools::folderOf(p.source) : p.root;
    const tools::NameTemplate names(p.source, std::nullopt, folder);
    const std::optional<std::string> name = names.expandTargetName(p.filenamePattern);
    if (!name) return std::nullopt;
    return (std::filesystem::path(widePath(p.targetDir)) / std::filesystem::path(widePath(*name + ".scc"))).wstring();
  }
};

}  // namespace

int main(int argc, char** argv) { return vorlan::tools::runTool<CCExtractorApp>(argc, argv); }
