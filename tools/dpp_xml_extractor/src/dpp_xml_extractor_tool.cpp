// vorlan_dpp_xml_extractor: the AS-11 UK DPP metadata of one media file,
// with a few technical values of the file, as a DPP XML sidecar in a target
// folder. Standard error carries the sidecar's path when it was written,
// the source path when the source has no DPP metadata.
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <optional>

#include "edit_job_support.h"
#include "fill_dpp_metadata.h"
#include "md5_file.h"
#include "vorlan/dpp/dpp_sidecar_path.h"
#include "vorlan/dpp/dpp_tool_support.h"
#include "vorlan/dpp/dpp_xml_creator.h"
#include "vorlan/tools/engine_binding.h"
#include "vorlan/tools/orn_cmd_app.h"
#include "vorlan/tools/source_tracks.h"

namespace {

using namespace vorlan;
using tools::OptionKind;
namespace fs = std::filesystem;

constexpr tools::OptionRow kOptions[] = {
    tools::kHelpOption,
    {OptionKind::Value, "source", "s", "source file path", true},
    {OptionKind::Value, "targetDirectory", "t", "target file path", true},
    {OptionKind::Flag, "md5", "md5", "add md5 to xml"},
};

// The checksum of the media file, read on a thread of its own while the
// engine loads and describes the file. A run that fails early still waits
// for it, so that no thread outlives the tool's own exit.
std::shared_future<std::optional<std::string>> digestInBackground(const std::string& path) {
  return std::async(std::launch::async, [path] { return hashsum::md5OfFile(path); }).share();
}

struct Described {
  dpp::DppMetadata metadata;
  dpp::DppTechnicalInfo technical;
};

class DppXMLExtractorApp final : public tools::OrnCmdApp {
 public:
  DppXMLExtractorApp() : OrnCmdApp(kOptions) {}

  ToolExitCode main(const std::vector<std::string>&) override {
    const std::string source = text("source");
    const std::string targetDirectory = text("targetDirectory");
    if (!dpp::pathExists(source)) return dpp::failWithPath(kExitSourceMissing, source);
    const std::string xmlPath = dpp::sidecarPath(targetDirectory, source);
    std::shared_future<std::optional<std::string>> digest;
    if (flagGiven("md5")) digest = digestInBackground(source);

    std::optional<ToolExitCode> failure;
    const std::unique_ptr<Described> described = describe(source, failure);
    if (!described) return *failure;
    if (!dpp::pathExists(targetDirectory)) return dpp::failWithPath(kExitTargetMissing, xmlPath);
    // The sidecar appears whole or not at all.
    dpp::ReplacingFile sidecar(xmlPath);
    if (!sidecar.made()) return dpp::failWithPath(kExitFailed, xmlPath);
    dpp::DppXmlCreator creator(described->metadata, described->technical, sidecar.temporaryPath());
    creator.setMd5(flagGiven("md5"));
    if (digest.valid()) creator.setMediaDigest([digest] { return digest.get(); });
    creator.run();
    if (!creator.succeeded() || !sidecar.commit()) return dpp::failWithPath(kExitFailed, xmlPath);
    std::cerr << xmlPath << std::flush;
    return kExitOk;
  }

 private:
  // The file's DPP record and technical values; the engine is released
  // before the sidecar is written.
  std::unique_ptr<Described> describe(const std::string& source, std::optional<ToolExitCode>& failure) const {
    const tools::SharedCore core = tools::loadSharedCore(engineLogFile());
    if (!core) {
      failure = kExitCannotLoadCore;
      return nullptr;
    }
    const tools::EngineHeld<TRVFileInfo> info = tools::describeSource(*core, source, failure);
    if (!info) return nullptr;
    TRVDPPInfo* record = nullptr;
    if (info->getDPPInfo(&record) != 0 || record == nullptr) {
      failure = dpp::failWithPath(kExitNotDpp, source);
      return nullptr;
    }
    const tools::EngineHeld<TRVDPPInfo> held(record);
    auto described = std::make_unique<Described>();
    dpp::fillDppMetadata(*record, described->metadata);
    described->technical = dpp::technicalInfoOf(*info, described->metadata, source);
    return described;
  }
};

}  // namespace

int main(int argc, char** argv) { return vorlan::tools::runTool<DppXMLExtractorApp>(argc, argv); }
