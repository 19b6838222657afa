// vorlan_audio_inserter: channels of WAV files written into chosen sound
// channels of an existing media file in place, one engine WAV insert per
// routed channel, after an optional insert that silences every channel not
// marked to keep its sound. The WAV files are one named file or the matches
// of a pattern made from the target in the mirrored source folder. Standard
// error carries one JSON report, the exit status the result.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "edit_job_support.h"
#include "source_candidates.h"
#include "trv/core.h"
#include "trv/file_info.h"
#include "trv/glue/timecode.h"
#include "trv/identifiers.h"
#include "trv/jobs.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/tools/engine_binding.h"
#include "vorlan/tools/job_callback.h"
#include "vorlan/tools/name_template.h"
#include "vorlan/tools/orn_cmd_app.h"
#include "vorlan/tools/timecode.h"
#include "vorlan/tools/tool_error_report.h"

namespace {

using namespace vorlan;
namespace fs = std::filesystem;
using tools::OptionKind;

constexpr int32_t kInsertAudioBit = 2, kRouteSilence = 64, kRouteKeepTarget = -1, kRouteCount = 16;

#define VALUE(name, help) {OptionKind::Value, name, name, help}
#define ROUTE(n) VALUE("route" #n, "route" #n)
constexpr tools::OptionRow kOptions[] = {
    tools::kHelpOption,
    {OptionKind::Value, "sourceDirectory", "sd", "source file path"},
    VALUE("sourceFile", "source file path"),
    {OptionKind::Value, "target", "t", "target directory path"},
    VALUE("root", "root directory path"),
    VALUE("filenamePattern", "filenamePattern path"),
    {OptionKind::Value, "channelCount", "channelCount", "channelCount path", false, true},
    VALUE("insertTc", "insertTc"),
    {OptionKind::Value, "tcSource", "tcSource", "tcSource", false, true},
    ROUTE(0), ROUTE(1), ROUTE(2), ROUTE(3), ROUTE(4), ROUTE(5), ROUTE(6), ROUTE(7),
    ROUTE(8), ROUTE(9), ROUTE(10), ROUTE(11), ROUTE(12), ROUTE(13), ROUTE(14), ROUTE(15), ROUTE(16),
    VALUE("replaceAllExisingAudio", "replaceAllExisingAudio"),
    VALUE("crossfadeDuration", "crossfadeDuration"),
};
#undef ROUTE
#undef VALUE

struct WrongParam : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Params {
  std::string sourceDirectory, sourceFile, target, root, insertTc, tcSource;
  std::array<std::string, kRouteCount> routes;
  int32_t channelCount = 0;
};

class AudioInserterApp final : public tools::OrnCmdApp {
 public:
  AudioInserterApp() : OrnCmdApp(kOptions) {}

  ToolExitCode main(const std::vector<std::string>&) override {
    const tools::SharedCore core = tools::loadSharedCore(engineLogFile());
    if (!core) return kExitCannotLoadCore;
    const int32_t crossfade = integer("crossfadeDuration", 1000);
    Params p;
    try {
      p = readParams();
    } catch (const WrongParam& e) {
      return tools::printExceptionJson("", e);
    }
    // A length below zero is no cross-fade: handed on as the unsigned value
    // the engine takes, it would be one of some 49 days.
    if (crossfade < 0) return tools::printErrorJson(p.target, kExitWrongParams);
    const std::string sourceFolder = tools::mirroredFolder(p.sourceDirectory, tools::folderOf(p.target), p.root);
    if (!fs::exists(p.target)) return tools::printErrorJson(p.target, kExitTargetMissing);
    TRVFileInfo* made = nullptr;
    TRVStatus status = core->createFileInfo(&made, fromUtf8(p.target).c_str());
    const tools::EngineHeld<TRVFileInfo> target(made);
    if (!target) return tools::printErrorJson(p.target, engineError(status));
    // An OP-Atom picture file whose clip brings no sound file (FFmpeg's
    // tape-less files are each a clip of their own) has nothing to insert
    // into: it is refused as a lone sound file is, not passed for done.
    if (target->getWrapper() == kWrapperMxfOpAtom && target->getAudioChannels() == 0)
      return tools::printErrorJson(p.target, engineError(kStatusUnsupportedFile));

    std::vector<std::string> wavs;
    if (!p.sourceFile.empty()) {
      wavs.push_back(p.sourceFile);
    } else {
      const std::string name = tools::NameTemplate::forSource(p.target, target.get(), tools::folderOf(p.target))
                                   .expand(text("filenamePattern"));
      wavs = tools::listMatchingFiles(sourceFolder, name + ".wav");
      if (wavs.empty()) return tools::printErrorJson(p.target, kExitSourceMissing);
    }
    const int32_t channels = std::min(p.channelCount, target->getAudioChannels());
    tools::JobCompletion completion;

    if (has("replaceAllExisingAudio") && boolean("replaceAllExisingAudio", false)) {
      TRVInserter* job = nullptr;
      const std::wstring path = fromUtf8(p.target);
      status = core->insert(&job, completion.callback(), path.c_str(), path.c_str(), kInsertAudioBit, 1);
      const tools::EngineHeld<TRVInserter> held(job);
      if (!job) return tools::printErrorJson(p.target, engineError(status));
      job->setSourceStart(0);
      job->setTargetPosition(0);
      job->setLastOffset(static_cast<uint32_t>(target->getDuration()) - 1);
      for (int32_t i = 0; i < target->getAudioChannels(); ++i)
        job->setAudioRoute(i, routeOf(p, i) == "fromOrigin" ? kRouteKeepTarget : kRouteSilence, 1);
      if (const ToolExitCode result = tools::startAndWait(*job, completion); result != kExitOk)
        return tools::printErrorJson(p.target, result);
    }

    for (const std::string& wav : wavs) {
      made = nullptr;
      status = core->createFileInfo(&made, fromUtf8(wav).c_str());
      const tools::EngineHeld<TRVFileInfo> info(made);
      if (!info) return tools::printErrorJson(wav, engineError(status));
      const int64_t insertTc = p.tcSource == "wavTc"    ? wavTimecodeInFrames(*info, *target)
                               : p.tcSource == "custom" ? givenTimecodeInFrames(p.insertTc, *target)
                                                        : target->getTimecode();
      for (int32_t i = 0; i < channels; ++i) {
        const std::string& route = routeOf(p, i);
        if (route == "fromOrigin" || route == "silence") continue;
        const int32_t n = leadingNumber(route);
        if (n < 1 || n > info->getAudioChannels()) continue;
        const int64_t offset = insertTc - target->getTimecode();
        const std::optional<Placement> at =
            place(offset, target->getDuration(), wavFrames(*info, *target), framesLandedOn(*info, *target, offset));
        if (!at) continue;
        // The WAV reader is read at the target's own frame numbers, its first
        // frame standing where the WAV's frame 0 falls: each frame then takes
        // as many samples as the target frame it goes into. Counted from the
        // WAV's own first frame, the 29.97 and 59.94 cadences (1602, 1601,
        // ...) would hand a target frame of 1601 samples 1602 of them, the
        // last written over the next frame's sound.
        TRVInserter* job = nullptr;
        const int64_t wavStart = target->getTimecode() + int64_t{at->position} - int64_t{at->sourceStart};
        status = core->getWavInserter(&job, completion.callback(), fromUtf8(wav).c_str(), fromUtf8(p.target).c_str(),
                                      n - 1, i, static_cast<int32_t>(wavStart), 1);
        const tools::EngineHeld<TRVInserter> held(job);
        if (!job) return tools::printErrorJson(p.target, engineError(status));
        job->setInsertParameter(static_cast<uint32_t>(crossfade));
        job->setSourceStart(at->position);
        job->setTargetPosition(at->position);
        job->setLastOffset(at->lastOffset);
        // A channel that failed ends the run with its result: reporting a
        // later one that went well would pass a missing channel for done.
        if (const ToolExitCode result = tools::startAndWait(*job, completion); result != kExitOk)
          return tools::printErrorJson(p.target, result);
      }
    }
    return tools::printErrorJson(p.target, kExitOk);
  }

 private:
  static ToolExitCode engineError(TRVStatus status) {
    return kExitEngineErrorBase + static_cast<ToolExitCode>(status);
  }

  Params readParams() const {
    const std::pair<bool, const char*> checks[] = {
        {has("target"), "can not find target"},
        {has("sourceDirectory") || has("sourceFile"), "can not find sourceDirectory or sourceFile"},
        {has("root"), "can not find root"},
        {has("channelCount"), "can not find channelCount"},
        {has("insertTc"), "can not find insertTc"},
        {has("tcSource"), "can not find tcSource"},
    };
    for (const auto& [present, message] : checks)
      if (!present) throw WrongParam(message);
    Params p;
    p.sourceDirectory = text("sourceDirectory", "");
    p.sourceFile = text("sourceFile", "");
    p.target = text("target");
    p.root = text("root");
    p.insertTc = text("insertTc");
    p.tcSource = text("tcSource");
    for (int32_t i = 0; i < kRouteCount; ++i) p.routes[size_t(i)] = text("route" + std::to_string(i), "silence");
    p.channelCount = leadingNumber(text("channelCount"));
    return p;
  }

  // Channels past the route table are silenced and written by no WAV file.
  static const std::string& routeOf(const Params& p, int32_t channel) {
    static const std::string silence = "silence";
    return channel >= 0 && channel < kRouteCount ? p.routes[size_t(channel)] : silence;
  }

  // The number a text begins with (leading blanks and a sign allowed);
  // throws when it begins with none or it does not fit 32 bits.
  static int32_t leadingNumber(const std::string& text) { return std::stoi(text); }

  // A WAV's time code is its bext time reference: samples since midnight at
  // its own rate (its time-code time base), a 32-bit unsigned count that the
  // file info hands on as a signed one. In target frames it is the frame
  // nearest that time at the target's rate, the rate the insert cuts the WAV
  // by. Without usable rates the WAV starts where the target does.
  static int64_t wavTimecodeInFrames(TRVFileInfo& wav, TRVFileInfo& target) {
    const int64_t samples = static_cast<uint32_t>(wav.getTimecode());
    const int64_t wavRate = wav.getTcTimebase(), numerator = target.getRateNumerator(),
                  denominator = target.getRateDenominator();
    if (wavRate <= 0 || numerator <= 0 || denominator <= 0) return target.getTimecode();
    // 128 bits: a rate numerator of any 32-bit size times a day of samples.
    const auto below = static_cast<__int128>(denominator) * wavRate;
    return static_cast<int64_t>((static_cast<__int128>(2) * samples * numerator + below) / (2 * below));
  }

  // A given time code; one that is no time code (not "HH:MM:SS:FF") places
  // the WAV at the target's start. Taken for a time before the target it
  // would cut the whole WAV away and end the run as done with nothing
  // written.
  static int64_t givenTimecodeInFrames(const std::string& text, TRVFileInfo& target) {
    const int32_t frames = tools::timecodeTextToFrames(text, target.getTcTimebase());
    return frames < 0 ? target.getTimecode() : frames;
  }

  // A WAV's file info counts its length in samples at its own rate. The
  // insert cuts it into target frames by the engine's 48 kHz sound cadence:
  // its length is the frames its samples fill, so the insert ends where its
  // sound does. Without a usable target rate it is not cut short here.
  static int64_t wavSamples(TRVFileInfo& wav) {
    const int64_t count = static_cast<uint32_t>(wav.getDuration()), wavRate = wav.getTimebase();
    return wavRate > 0 && wavRate != 48000 ? static_cast<int64_t>(static_cast<__int128>(count) * 48000 / wavRate)
                                           : count;
  }
  static int64_t wavFrames(TRVFileInfo& wav, TRVFileInfo& target) {
    const int32_t numerator = target.getRateNumerator(), denominator = target.getRateDenominator();
    if (numerator <= 0 || denominator <= 0) return static_cast<uint32_t>(wav.getDuration());
    return trv::framesFilledBySamples(wavSamples(wav), numerator, denominator);
  }
  // The target frames, from the first one the WAV goes into, that its sound
  // fills whole when each takes its own count of the cadence: at 29.97 and
  // 59.94 frames a second a run of frames that starts elsewhere in the
  // cadence than the WAV's frame 0 may need a sample more than the WAV's own
  // count of its frames, and the last would end in silence.
  static int64_t framesLandedOn(TRVFileInfo& wav, TRVFileInfo& target, int64_t offset) {
    const int32_t numerator = target.getRateNumerator(), denominator = target.getRateDenominator();
    if (numerator <= 0 || denominator <= 0) return INT64_MAX;
    const int64_t skipped = std::clamp<int64_t>(-offset, 0, INT32_MAX - 1),
                  position = std::clamp<int64_t>(offset, 0, INT32_MAX - 1);
    const int64_t rest =
        wavSamples(wav) - trv::audioSamplesBeforeFrame(static_cast<int32_t>(skipped), numerator, denominator);
    if (rest <= 0) return 0;
    const int64_t before = trv::audioSamplesBeforeFrame(static_cast<int32_t>(position), numerator, denominator);
    return trv::framesFilledBySamples(rest + before, numerator, denominator) - position;
  }

  struct Placement {
    uint32_t sourceStart, position, lastOffset;
  };
  // The WAV's frame 0 goes where its time code falls in the target; a WAV
  // starting before the target enters at the target's first frame with the
  // frames that fall there. Only frames inside both files are written; none
  // when they do not meet.
  static std::optional<Placement> place(int64_t offset, int64_t targetFrames, int64_t wavFrames,
                                        int64_t landedFrames) {
    const int64_t skipped = std::max<int64_t>(-offset, 0), position = std::max<int64_t>(offset, 0);
    const int64_t frames = std::min({targetFrames - position, wavFrames - skipped, landedFrames});
    if (frames <= 0) return std::nullopt;
    return Placement{static_cast<uint32_t>(skipped), static_cast<uint32_t>(position),
                     static_cast<uint32_t>(frames - 1)};
  }
};

}  // namespace

int main(int argc, char** argv) { return vorlan::tools::runTool<AudioInserterApp>(argc, argv); }
