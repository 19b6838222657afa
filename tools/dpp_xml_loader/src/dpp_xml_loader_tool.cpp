// vorlan_dpp_xml_loader: the values of a DPP XML sidecar written into the
// AS-11 UK DPP metadata of its MXF file in place, through the engine's DPP
// editor. The sidecar is the file's base name with ".xml" in the given
// folder. Standard error carries the target path once the load ran, or the
// sidecar's path when it is missing or unusable, or the target path when
// the target is no OP1a MXF.
#include <iostream>
#include <optional>

#include "dpp_record_setters.h"
#include "trv/identifiers.h"
#include "edit_job_support.h"
#include "vorlan/dpp/dpp_sidecar_path.h"
#include "vorlan/dpp/dpp_tool_support.h"
#include "vorlan/dpp/dpp_xml_reader.h"
#include "vorlan/tools/engine_binding.h"
#include "vorlan/tools/orn_cmd_app.h"
#include "vorlan/tools/source_tracks.h"

namespace {

using namespace vorlan;
using tools::OptionKind;

constexpr tools::OptionRow kOptions[] = {
    tools::kHelpOption,
    {OptionKind::Value, "target", "t", "target path", true},
    {OptionKind::Value, "xmlDirectory", "x", "xml directory path", true},
};

class DppXMLLoaderApp final : public tools::OrnCmdApp {
 public:
  DppXMLLoaderApp() : OrnCmdApp(kOptions) {}

  ToolExitCode main(const std::vector<std::string>&) override {
    const std::string target = text("target");
    const std::string xmlDirectory = text("xmlDirectory");
    if (!dpp::pathExists(target)) return kExitTargetMissing;
    const std::string xmlPath = dpp::sidecarPath(xmlDirectory, target);

    const tools::SharedCore core = tools::loadSharedCore(engineLogFile());
    if (!core) return kExitCannotLoadCore;
    std::optional<ToolExitCode> failure;
    const tools::EngineHeld<TRVFileInfo> info = tools::describeSource(*core, target, failure);
    if (!info) return *failure;
    // A file that is no OP1a MXF (a movie, an OP-Atom clip) has no items for
    // the editor to set: the load would write nothing and still end as done.
    // An OP1a file with AS-11 core metadata alone is loaded: the editor adds
    // the UK DPP framework to it.
    if (info->getWrapper() != kWrapperMxfOp1aDpp && info->getWrapper() != kWrapperMxfOp1a)
      return dpp::failWithPath(kExitNotDpp, target);

    // A sidecar that is missing or that the reader cannot take whole would
    // blank the file's metadata: nothing is written then.
    if (!dpp::pathExists(xmlPath)) return dpp::failWithPath(kExitSourceMissing, xmlPath);
    dpp::DppXmlReader reader(xmlPath, info->getTimebase(), info->getDropFlag());
    // The sidecar's positions wrap at midnight; a target that starts late
    // in the day has its later positions read into the next day.
    reader.setStartFrames(info->getTimecode());
    reader.parse();
    const dpp::DppMetadata record = reader.metadata();
    // Nor is a number its item cannot hold written as some other value, nor
    // a line-up or ident clock before the target's first frame (one past
    // midnight has been read into the next day by now). A position the
    // sidecar leaves out stays as the file has it.
    const dpp::GivenValues given{reader.givesLineUpStart(), reader.givesIdentClockStart(),
                                 reader.givesTotalProgrammeDuration(), reader.givesCompletionDate()};
    if (!reader.holdsSections() || reader.skippedParts() != 0 || reader.unfitValues() != 0 ||
        !dpp::partsNumberedInOrder(record) || dpp::positionBeforeStart(record, given, info->getTimecode()))
      return dpp::failWithPath(kExitCannotParsePreset, xmlPath);

    dpp::DppEditSession session;
    const TRVStatus status = session.open(*core, target, info->getTimecode());
    if (status != 0) return dpp::failWithPath(kExitEngineErrorBase + static_cast<ToolExitCode>(status), target);
    dpp::applyRecord(session.editor(), record, given);
    const ToolExitCode result = session.commit();
    std::cerr << target << std::flush;
    return result;
  }
};

}  // namespace

int main(int argc, char** argv) { return vorlan::tools::runTool<DppXMLLoaderApp>(argc, argv); }
