// vorlan_restripe: the time code of one media file rewritten in place to
// start at a new time code, optionally an index times an increment later
// (modulo one day). Standard error carries the source path, the exit status
// the result.
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "edit_job_support.h"
#include "timecode_text.h"
#include "trv/core.h"
#include "trv/glue/timecode.h"
#include "trv/file_info.h"
#include "trv/jobs.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/tools/engine_binding.h"
#include "vorlan/tools/job_callback.h"
#include "vorlan/tools/orn_cmd_app.h"

namespace {

using namespace vorlan;
using tools::OptionKind;

constexpr tools::OptionRow kOptions[] = {
    tools::kHelpOption,
    {OptionKind::Value, "source", "s", "source file path", true},
    {OptionKind::Value, "timecode", "tc", "timecode"},
    {OptionKind::Value, "increment", "increment", "increment"},
    {OptionKind::Value, "incEnabled", "incEnabled", "incEnabled"},
    {OptionKind::Value, "index", "index", "index"},
    {OptionKind::Value, "dropFrame", "dropFrame", "dropFrame"},
};

class RestripeApp final : public tools::OrnCmdApp {
 public:
  RestripeApp() : OrnCmdApp(kOptions) {}

  ToolExitCode main(const std::vector<std::string>&) override {
    const tools::SharedCore core = tools::loadSharedCore(engineLogFile());
    if (!core) return kExitCannotLoadCore;
    const std::string source = text("source");
    std::optional<ToolExitCode> failure;
    tools::EngineHeld<TRVFileInfo> info = tools::describeSource(*core, source, failure);
    if (!info) return *failure;
    const int32_t rate = info->getTimebase();
    const int32_t fileDrop = info->getDropFlag();
    // The time code is counted as it will be written: with the drop flag
    // asked for. Drop-frame counting exists only at the 1001-divided rates
    // whose time base is a multiple of 30 (29.97, 59.94): a file's drop flag
    // at any other rate is a plain count, and drop frame asked there names
    // a time code no reader takes.
    const bool dropRate = trv::rateHasDropFrame(rate);
    const bool drop = boolean("dropFrame", fileDrop != 0 && dropRate);
    if (drop && !dropRate)
      throw std::invalid_argument("drop-frame time code asked at " + std::to_string(rate) +
                                  " frames per second, which has none");
    const tools::TimecodeText wanted = counted(text("timecode"), rate, drop);
    // A label drop-frame counting skips names no frame: its count is an
    // earlier label's.
    if (!wanted.namesAFrame())
      throw std::invalid_argument("time code " + text("timecode") + " names no frame in drop-frame counting");
    const int64_t start = wanted.toFrames();
    const int64_t newStart = computeStartFrames(start, drop, rate);

    tools::JobCompletion completion;
    TRVRestriper* job = nullptr;
    const TRVStatus jobStatus = core->createRestriper(&job, completion.callback(), fromUtf8(source).c_str());
    tools::EngineHeld<TRVRestriper> held(job);
    if (jobStatus != 0 || !job) {
      std::cerr << source << std::flush;
      return kExitEngineErrorBase + static_cast<ToolExitCode>(jobStatus != 0 ? jobStatus : 3);
    }
    completion.reset();
    job->start(static_cast<uint32_t>(newStart), drop ? 1 : 0, rate);
    const ToolExitCode result = completion.wait();
    info.reset();
    held.reset();
    std::cerr << source << std::flush;
    return result;
  }

 private:
  // A time-code text counted with the given drop flag whatever its
  // separator says.
  static tools::TimecodeText counted(const std::string& text, int32_t rate, bool drop) {
    tools::TimecodeText tc = tools::timecodeFromString(text, rate);
    tc.dropFrame = drop ? 1 : 0;
    return tc;
  }

  // Its frame count.
  static int64_t framesOf(const std::string& text, int32_t rate, bool drop) {
    return counted(text, rate, drop).toFrames();
  }

  int64_t computeStartFrames(int64_t start, bool drop, int32_t rate) const {
    if (!has("incEnabled") || text("incEnabled") != "true") return start;
    const int64_t step = framesOf(text("increment"), rate, drop);
    const int64_t index = integer("index");
    const int64_t sum = start + index * step;
    const std::string lastFrame = "23:59:59" + std::string(drop ? ";" : ":") + std::to_string(rate - 1);
    // Past 100 frames a second the last frame number has three digits, and
    // no time-code text of eleven characters holds it: read as text it would
    // count as 00:00:00:00 and make the day one frame long. It is counted
    // from its fields instead.
    const int64_t lastOfDay = rate > 100 ? tools::timecodeFieldsToFrames(23, 59, 59, rate - 1, rate, drop)
                                         : framesOf(lastFrame, rate, drop);
    const auto day = static_cast<uint64_t>(lastOfDay + 1);
    // A negative index counts back from the start of the day.
    const auto dayLength = static_cast<int64_t>(day);
    return ((sum % dayLength) + dayLength) % dayLength;
  }
};

}  // namespace

int main(int argc, char** argv) { return vorlan::tools::runTool<RestripeApp>(argc, argv); }
