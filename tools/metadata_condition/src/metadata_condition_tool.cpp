// vorlan_metadata_condition: 0 when the source meets every condition given,
// 1000 at the first that fails. The conditions are tested in a fixed order;
// "any" (or nothing) sets none.
#include <memory>

#include "conditions.h"
#include "trv/core.h"
#include "trv/file_info.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/tools/codec_models.h"
#include "vorlan/tools/engine_binding.h"
#include "vorlan/tools/orn_cmd_app.h"

namespace {

using namespace vorlan;
using tools::OptionKind;

// Only the source row has true in its last column; a run without --source exits 78, while the
// other options may be left out.
constexpr tools::OptionRow kOptions[] = {
    tools::kHelpOption,
    {OptionKind::Value, "source", "source", "source file path", true},
    {OptionKind::Value, "wrapper", "wrapper", "wrapper file path"},
    {OptionKind::Value, "fps", "fps", "fps file"},
    {OptionKind::Value, "width", "width", "width file"},
    {OptionKind::Value, "height", "height", "height file"},
    {OptionKind::Value, "codec", "codec", "codec"},
    {OptionKind::Value, "startTimecode", "startTimecode", "startTimecode"},
    {OptionKind::Value, "nameFilter", "nameFilter", "nameFilter"},
    {OptionKind::Value, "date", "date", "date"},
};

// The match is exact, so "ANY" counts as a value; as a wrapper it is then refused as an unknown
// name. Only wrapper, fps and codec pass through here.
bool given(const std::string& value) { return !value.empty() && value != "any"; }

class MetadataCondition final : public tools::OrnCmdApp {
 public:
  MetadataCondition() : OrnCmdApp(kOptions) {}

  ToolExitCode main(const std::vector<std::string>&) override {
    const tools::SharedCore core = tools::loadSharedCore(engineLogFile());
    if (!core) return kExitCannotLoadCore;
    const std::string wrapper = text("wrapper", ""), fps = text("fps", ""), codec = text("codec", "any"),
                      date = text("date", ""), startTimecode = text("startTimecode", ""),
                      nameFilter = text("nameFilter", ""), source = text("source");
    // Zero or less sets no size condition, so the default of 0 leaves a size untested.
    const int32_t width = integer("width", 0), height = integer("height", 0);
    // Done before the file is opened, so a wrong name gives kExitWrongParams whatever state the
    // source is in. A codec name is not checked here: "prores" simply fails to match and ends in
    // 1000.
    if ((given(wrapper) && !condition::knownWrapper(wrapper)) || (given(fps) && !condition::knownFrameRate(fps)))
      return kExitWrongParams;

    TRVFileInfo* made = nullptr;
    const TRVStatus status = core->createFileInfo(&made, fromUtf8(source).c_str());
    // Takes ownership before the outcome is examined, so that every return below releases the
    // object. Being declared after core, it is also destroyed before core.
    const std::unique_ptr<TRVFileInfo, void (*)(TRVFileInfo*)> info(made, [](TRVFileInfo* i) {
      if (i) i->release();
    });
    // The missing object decides, not the status. A status of 0 without an object is reported as
    // 1, so the exit code still differs from the bare base.
    if (!info) return kExitEngineErrorBase + static_cast<ToolExitCode>(status ? status : 1);

    // Evaluation stops at the first condition that fails. The tests that read the folder or the
    // file's times come late, so an error thrown by dateMet can surface only when everything
    // before it is met. A date text of at most two characters sets no condition.
    const bool met =
        (!given(wrapper) || condition::wrapperMet(wrapper, info->getWrapper())) &&
        (!given(fps) ||
         condition::frameRateMet(fps, info->getRateNumerator(), info->getRateDenominator(), info->isInterlaced())) &&
        (width <= 0 || width == info->getWidth()) && (height <= 0 || height == info->getHeight()) &&
        (!given(codec) || Orn::codecFromName(codec)->getId() == info->getCodec()) &&
        (nameFilter.empty() || condition::nameFilterMet(nameFilter, source)) &&
        (startTimecode.empty() ||
         condition::startTimecodeMet(startTimecode, info->getTimebase(), info->getTimecode())) &&
        (date.size() <= 2 || condition::dateMet(date, source));
    return met ? kExitOk : kExitConditionNotMet;
  }
};

}  // namespace

int main(int argc, char** argv) { return tools::runTool<MetadataCondition>(argc, argv); }
