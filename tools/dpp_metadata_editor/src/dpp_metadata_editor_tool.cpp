// vorlan_dpp_metadata_editor: AS-11 UK DPP values, one per option, written
// into an MXF OP1a file with DPP metadata, in place or into a copy placed
// in a target folder that mirrors the source's place below a root. The
// source's segmentation is written back with them. Standard error carries
// the file edited, or the source path when it is no DPP file, or the target
// path when it exists and may not be replaced.
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "dpp_editor_options.h"
#include "edit_job_support.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/dpp/dpp_tool_support.h"
#include "vorlan/tools/engine_binding.h"
#include "vorlan/tools/orn_cmd_app.h"
#include "vorlan/tools/source_tracks.h"

namespace {

using namespace vorlan;
namespace fs = std::filesystem;

constexpr int32_t kWrapperMxfOp1aDpp = 3;

class DppMetadataEditorApp final : public tools::OrnCmdApp {
 public:
  DppMetadataEditorApp() : OrnCmdApp(dpp::editorOptionRows()) {}

  ToolExitCode main(const std::vector<std::string>&) override {
    const tools::SharedCore core = tools::loadSharedCore(engineLogFile());
    if (!core) return kExitCannotLoadCore;
    const std::string source = text("source");
    const std::string root = text("root");
    const std::string targetDirectory = text("targetDirectory");
    const bool makeCopy = flagGiven("makeCopy");
    const dpp::GivenOptions given{[this](const std::string& key) { return has(key); },
                                  [this](const std::string& key) { return text(key); },
                                  [this](const std::string& key) { return integer(key); }};
    // A value its item cannot hold would reach the file as another one:
    // refused before anything is made or written.
    if (dpp::unfitOption(given)) return kExitWrongParams;

    const std::string folder = tools::mirroredFolder(targetDirectory, tools::folderOf(source), root);
    fs::create_directories(folder);
    const std::string target =
        makeCopy ? folder + (folder.back() == '/' ? "" : "/") + fs::path(source).filename().string() : source;

    TRVFileInfo* made = nullptr;
    core->createFileInfo(&made, fromUtf8(source).c_str());
    const tools::EngineHeld<TRVFileInfo> info(made);
    if (!info || info->getWrapper() != kWrapperMxfOp1aDpp) return dpp::failWithPath(kExitNotDpp, source);
    TRVDPPInfo* record = nullptr;
    if (info->getDPPInfo(&record) != 0 || record == nullptr) return dpp::failWithPath(kExitNotDpp, source);
    const tools::EngineHeld<TRVDPPInfo> held(record);
    if (dpp::positionBeforeStart(given, info->getTimecode())) return kExitWrongParams;

    const bool targetExists = dpp::pathExists(target);
    if (targetExists && !flagGiven("override")) return dpp::failWithPath(kExitFileExists, target);
    // A copy onto the source itself is an edit in place: the source is never
    // removed. Any other copy is edited under a temporary name and appears
    // under the target's name only once its edit succeeded, so a failed edit
    // leaves an older target as it was and no unedited copy behind.
    std::optional<dpp::ReplacingFile> copy;
    std::string edited = target;
    if (makeCopy && !(targetExists && fs::equivalent(target, source))) {
      copy.emplace(target);
      if (!copy->made()) throw std::runtime_error("cannot make the copy beside " + target);
      fs::copy_file(source, copy->temporaryPath(), fs::copy_options::overwrite_existing);
      edited = copy->temporaryPath();
    }
    std::cerr << target << std::flush;
    ToolExitCode result = kExitOk;
    {
      dpp::DppEditSession session;
      const TRVStatus status = session.open(*core, edited, info->getTimecode());
      if (status != 0) return kExitEngineErrorBase + static_cast<ToolExitCode>(status);
      TRVDPPInfoEditor& editor = session.editor();
      dpp::applyGivenOptions(given, *record, editor);
      // The segmentation goes back as the source has it.
      for (int32_t i = 0; i < record->getSegmentCount(); ++i) {
        editor.setSegmentPartNumber(i, record->getSegmentPartNumber(i));
        editor.setSegmentStart(i, record->getSegmentStart(i));
        editor.setSegmentDuration(i, record->getSegmentDuration(i));
      }
      result = session.commit();
    }
    // The editor has let the file go before it is put in place.
    if (copy && result == kExitOk && !copy->commit())
      throw std::runtime_error("cannot put the copy in place: " + target);
    return result;
  }
};

}  // namespace

int main(int argc, char** argv) { return vorlan::tools::runTool<DppMetadataEditorApp>(argc, argv); }
