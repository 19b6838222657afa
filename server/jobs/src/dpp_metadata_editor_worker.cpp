// The "dpp_metadata_editor" job: the DPP metadata editor writes AS-11 UK
// DPP fields into one file, or into a copy in a target folder. Five title
// and synopsis fields come from the job, the others from the parameters
// that earlier jobs handed on; a field found in neither place is left as
// the file has it.
#include "media_job_values.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/network_path.h"
#include "vorlan/server/jobs/tool_worker.h"
#include "vorlan/server/log/service_log.h"
#include "worker_makers.h"

namespace vorlan::server {
namespace {

enum class From { Job, Params };

struct DppField {
  const char* key;
  const char* option;
  From from;
};

constexpr DppField kFields[] = {
    {"seriestitle", "--seriesTitle=", From::Job},
    {"programmetitle", "--programmeTitle=", From::Job},
    {"episodetitle", "--episodeTitle=", From::Job},
    {"audioTrackLayout", "--audioTrackLayout=", From::Params},
    {"primaryAudioLanguage", "--primaryAudioLanguage=", From::Params},
    {"ccPresent", "--ccPresent=", From::Params},
    {"ccType", "--ccType=", From::Params},
    {"ccLanguage", "--ccLanguage=", From::Params},
    {"productionnumber", "--productionNumber=", From::Job},
    {"synopsis", "--synopsis=", From::Job},
    // The originator is read like the fields after it.
    {"originator", "--originator=", From::Params},
    {"copyrightYear", "--copyrightYear=", From::Params},
    {"otherIdentifier", "--otherIdentifier=", From::Params},
    {"otherIdentifierType", "--otherIdentifierType=", From::Params},
    {"genre", "--genre=", From::Params},
    {"distributor", "--distributor=", From::Params},
    {"pictureRatio", "--pictureRatio=", From::Params},
    {"is3D", "--is3D=", From::Params},
    {"3DType", "--3DType=", From::Params},
    {"productPlacement", "--productPlacement=", From::Params},
    {"FPAPass", "--FPAPass=", From::Params},
    {"FPAManufacturer", "--FPAManufacturer=", From::Params},
    {"FPAVersion", "--FPAVersion=", From::Params},
    {"videoComments", "--videoComments=", From::Params},
    {"secondaryAudioLanguage", "--secondaryAudioLanguage=", From::Params},
    {"tertiaryAudioLanguage", "--tertiaryAudioLanguage=", From::Params},
    {"audioLoudnessStandard", "--audioLoudnessStandard=", From::Params},
    {"audioComments", "--audioComments=", From::Params},
    {"lineUpStart", "--lineUpStart=", From::Params},
    {"identClockStart", "--identClockStart=", From::Params},
    {"totalNumberOfParts", "--totalNumberOfParts=", From::Params},
    {"totalProgrammeDuration", "--totalProgrammeDuration=", From::Params},
    {"audioDescriptionPresent", "--audioDescriptionPresent=", From::Params},
    {"audioDescriptionType", "--audioDescriptionType=", From::Params},
    {"openCaptionsPresent", "--openCaptionsPresent=", From::Params},
    {"openCaptionsType", "--openCaptionsType=", From::Params},
    {"openCaptionsLanguage", "--openCaptionsLanguage=", From::Params},
    {"signingPresent", "--signingPresent=", From::Params},
    {"signLanguage", "--signLanguage=", From::Params},
    {"completionYear", "--completionYear=", From::Params},
    {"completionMonth", "--completionMonth=", From::Params},
    {"completionDay", "--completionDay=", From::Params},
    {"completionHour", "--completionHour=", From::Params},
    {"completionMinute", "--completionMinute=", From::Params},
    {"completionSecond", "--completionSecond=", From::Params},
    {"completionMSecond", "--completionMSecond=", From::Params},
    {"haveTextlessElements", "--haveTextlessElements=", From::Params},
    {"textlessElementsExist", "--textlessElementsExist=", From::Params},
    {"programmeHasText", "--programmeHasText=", From::Params},
    {"programmeTextLanguage", "--programmeTextLanguage=", From::Params},
    {"contactEmail", "--contactEmail=", From::Params},
    {"contactTelephoneNumber", "--contactTelephoneNumber=", From::Params},
    {"afd", "--afd=", From::Params},
};
static_assert(std::size(kFields) == 53);

class DppMetadataEditorWorker final : public ToolWorker {
 public:
  explicit DppMetadataEditorWorker(const Poco::JSON::Object& job)
      : ToolWorker(job, "dppMetadataEditorWorker stop") {}

  void run() override {
    const std::string source = jobFileOrParam(*this, job(), {"filename"});
    const std::string target = windowsPathFromVar(job().get("targetDirectory"));
    std::string root;
    if (auto fromParam = rootParam(*this)) {
      root = *fromParam;
    } else if (jobHasText(job(), "rootDirectory")) {
      root = jobText(job(), "rootDirectory");
      setParam("root", root);
    } else {
      root = target;
    }
    std::vector<std::string> args = {"--source=" + source, "--targetDirectory=" + target, "--root=" + root};
    if (jobFlag(job(), "override")) args.push_back("--override");
    if (jobFlag(job(), "makeCopy")) args.push_back("--makeCopy");
    for (const DppField& field : kFields) {
      if (field.from == From::Job) {
        if (job().has(field.key)) args.push_back(field.option + jobText(job(), field.key));
      } else if (hasParam(field.key)) {
        args.push_back(field.option + paramText(field.key));
      }
    }
    ServiceLog::instance().logCommand("dpp_metadata_editor", args);
    notifyOwner("log", "dpp edit started for file: " + htmlBold(toNetworkPath(source)));
    const ToolRun run = runTool("vorlan_dpp_metadata_editor", args);
    setStatusLine("DPP metadata edit");
    setExitCode(run.code);
    if (run.stopped) return;  // a stopped edit reports and routes nothing
    ServiceLog::instance().info("dpp edit returns " + std::to_string(run.code));
    ServiceLog::instance().info("dpp edit result: " + run.out);
    ServiceLog::instance().info("dpp edit error: " + run.err);
    if (isErrorCode(run.code))
      notifyOwner("log", "dpp edit finished with error. file: " + htmlBold(toNetworkPath(run.err)) +
                             "message: " + exitCodeMessage(run.code));
    else
      notifyOwner("log", "dpp edit finished for file: " + htmlBold(toNetworkPath(run.err)));
    Poco::JSON::Object result;
    result.set("filename", run.err);
    result.set("root", target);
    result.set("info", resultInfo());
    processResult(run.code, result);
  }
};

}  // namespace

std::shared_ptr<IJobWorker> makeDppMetadataEditorWorker(const Poco::JSON::Object& job) {
  return std::make_shared<DppMetadataEditorWorker>(job);
}

}  // namespace vorlan::server
