// vorlan_dpp_xml_extractor: the AS-11 UK DPP metadata of one media file,
// with a few technical values of the file, as a DPP XML sidecar in a target
// folder. Standard error carries the sidecar's path when it was written,
// the source path when the source has no DPP metadata.
#include <iostream>
#include <optional>

#include "edit_job_support.h"
#include "fill_dpp_metadata.h"
#include "vorlan/dpp/dpp_sidecar_path.h"
#include "vorlan/dpp/dpp_tool_support.h"
#include "vorlan/dpp/dpp_xml_creator.h"
#include "vorlan/tools/engine_binding.h"
#include "vorlan/tools/orn_cmd_app.h"
#include "vorlan/tools/source_tracks.h"

namespace {

using namespace vorlan;
using tools::OptionKind;

constexpr tools::OptionRow kOptions[] = {
    tools::kHelpOption,
    {OptionKind::Value, "source", "s", "source file path", true},
    {OptionKind::Value, "targetDirectory", "t", "target file path", true},
    {OptionKind::Flag, "md5", "md5", "add md5 to xml"},
};

class DppXMLExtractorApp final : public tools::OrnCmdApp {
 public:
  DppXMLExtractorApp() : OrnCmdApp(kOptions) {}

  ToolExitCode main(const std::vector<std::string>&) override {
    const std::string source = text("source");
    const std::string targetDirectory = text("targetDirectory");
    if (!dpp::pathExists(source)) return dpp::failWithPath(kExitSourceMissing, source);
    const std::string xmlPath = dpp::sidecarPath(targetDirectory, source);

    const tools::SharedCore core = tools::loadSharedCore(engineLogFile());
    if (!core) return kExitCannotLoadCore;
    std::optional<ToolExitCode> failure;
    const tools::EngineHeld<TRVFileInfo> info = tools::describeSource(*core, source, failure);
    if (!info) return *failure;
    TRVDPPInfo* record = nullptr;
    if (info->getDPPInfo(&record) != 0 || record == nullptr) return dpp::failWithPath(kExitNotDpp, source);
    const tools::EngineHeld<TRVDPPInfo> held(record);

    dpp::DppMetadata metadata;
    dpp::fillDppMetadata(*record, metadata);
    const dpp::DppTechnicalInfo technical = dpp::technicalInfoOf(*info, metadata, source);

    if (!dpp::pathExists(targetDirectory)) return dpp::failWithPath(kExitTargetMissing, xmlPath);
    // The sidecar appears whole or not at all.
    dpp::ReplacingFile sidecar(xmlPath);
    dpp::DppXmlCreator creator(metadata, technical, QString::fromStdString(sidecar.temporaryPath()));
    creator.setMd5(flagGiven("md5"));
    creator.run();
    if (!creator.succeeded() || !sidecar.commit()) return dpp::failWithPath(kExitFailed, xmlPath);
    std::cerr << xmlPath << std::flush;
    return kExitOk;
  }
};

}  // namespace

int main(int argc, char** argv) { return vorlan::tools::runTool<DppXMLExtractorApp>(argc, argv); }
