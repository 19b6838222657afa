// vorlan_rewrap: the essence of one media file put into another container
// without re-encoding, through one engine rewrap job. Standard error carries
// the target path (the source path when the source cannot be described), the
// exit status the result.
#include <algorithm>
#include <array>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "audio_settings_file.h"
#include "edit_job_support.h"
#include "trv/core.h"
#include "trv/file_info.h"
#include "trv/identifiers.h"
#include "trv/jobs.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/tools/container_models.h"
#include "vorlan/tools/engine_binding.h"
#include "vorlan/tools/job_callback.h"
#include "vorlan/tools/source_tracks.h"
#include "vorlan/tools/name_template.h"
#include "vorlan/tools/orn_cmd_app.h"

namespace {

using namespace vorlan;
namespace fs = std::filesystem;
using tools::OptionKind;

// kSilence is the source number routeSource gives an output that has no source channel to play.
// kLabelSlots is the fixed length of the label array passed with a track: a shorter list is padded
// with zeros, a longer one is cut.
constexpr int32_t kSilence = 64, kLabelSlots = 32;

#define VALUE(name, shortName, help) {OptionKind::Value, name, shortName, help}
// The number becomes text, so ROUTE(3) makes an option named "route3". routeSource builds the same
// name at run time from the output number, so the two spellings must stay alike.
#define ROUTE(n) VALUE("route" #n, "route" #n, "route" #n)
constexpr tools::OptionRow kOptions[] = {
    tools::kHelpOption,
    {OptionKind::Value, "source", "s", "source file path", true},
    {OptionKind::Value, "filenamePattern", "filenamePattern", "filenamePattern", true},
    VALUE("targetDirectory", "td", "target directory path"),
    {OptionKind::Value, "root", "root", "root directory path", true},
    VALUE("cbr", "cbr", "bit rate"),
    VALUE("checkFreeSpace", "cfs", "check free space"),
    VALUE("dstWrapper", "dstw", "destination wrapper"),
    VALUE("bitrate", "br", "bitrate"),
    VALUE("channels", "ch", "channels count"),
    VALUE("trackCount", "trc", "tracks count"),
    VALUE("bitPerSample", "bps", "bit per sample"),
    VALUE("timecode", "timecode", "timecode"),
    VALUE("timebase", "tb", "timebase"),
    VALUE("tcTimebase", "tcTb", "timecode timebase"),
    VALUE("dropFrame", "df", "dropFrame"),
    VALUE("duration", "dur", "duration"),
    VALUE("endianness", "end", "endianness"),
    VALUE("audioTrackType", "audioTrackType", "audio track type"),
    VALUE("audioChannels", "ac", "audio channels"),
    VALUE("audioLabels", "al", "audio labels"),
    VALUE("audioRouting", "ar", "audio routing"),
    VALUE("ccPolicy", "ccpolicy", "cc policy"),
    VALUE("ccPath", "ccpath", "cc path"),
    VALUE("audioSettings", "audioSettings", "audioSettings"),
    {OptionKind::Flag, "override", "override", "copy file"},
    {OptionKind::Value, "channelCount", "channelCount", "channelCount path", false, true},
    ROUTE(0), ROUTE(1), ROUTE(2), ROUTE(3), ROUTE(4), ROUTE(5), ROUTE(6), ROUTE(7), ROUTE(8),
    ROUTE(9), ROUTE(10), ROUTE(11), ROUTE(12), ROUTE(13), ROUTE(14), ROUTE(15), ROUTE(16),
};
#undef ROUTE
#undef VALUE
static_assert(std::size(kOptions) == 44, "the forty-four options");

// A decimal integer as std::stoi reads it (text after the digits ignored);
// throws when there are no digits or the value does not fit.
int32_t decimal(const std::string& text) { return std::stoi(text); }

class RewrapApp final : public tools::OrnCmdApp {
 public:
  RewrapApp() : OrnCmdApp(kOptions) {}

  void optionProcessed(const std::string& fullName) override {
    // Either option sets the flag, so a run that names only the root passes the first check of
    // main and stops later, where targetDirectory is read.
    if (fullName == "targetDirectory" || fullName == "root") targetGiven_ = true;
  }

  // Works in three stages: settle names, refusals and channel counts; create the job and set it
  // up; run it. A bad bit rate, a bad channel count or a settings file that fails its check ends
  // the run before the engine is asked for a job.
  ToolExitCode main(const std::vector<std::string>&) override {
    if (!targetGiven_) return kExitDataError;
    // Locals are destroyed in reverse order, so the core outlives info and held, the two engine
    // objects obtained through it.
    const tools::SharedCore core = tools::loadSharedCore(engineLogFile());
    if (!core) return kExitCannotLoadCore;
    const std::string source = text("source");
    const int32_t constantBitRate = integer("cbr");
    const std::string settings = has("audioSettings") ? text("audioSettings") : std::string();
    const std::string sourceFolder = tools::folderOf(source);

    std::optional<ToolExitCode> failure;
    // When no info comes back, failure must hold the exit code, because the next line dereferences
    // it untested.
    const tools::EngineHeld<TRVFileInfo> info = tools::describeSource(*core, source, failure);
    if (!info) return *failure;
    const std::string root = text("root");
    const std::string pattern = text("filenamePattern");
    // A name that is not recognised still yields a wrapper: the tests pass AVI, expect a target
    // ending in ".Unknown" and leave the refusal to the engine.
    const auto wrapper = Orn::Lib::wrapperFromName(text("dstWrapper"));
    const std::optional<std::string> name =
        tools::NameTemplate::forSource(source, info.get(), sourceFolder).expandTargetName(pattern);
    if (!name) return kExitWrongParams;
    // Sound tracks asked for that the source has too few channels to fill
    // would give a target without sound: the rewrap is refused before
    // anything is written, not passed for done.
    if (!settings.empty() && soundSettingsFitNoTrack(*info, settings)) {
      std::cout << tools::settingsFitNoTrackText(settings, info->getAudioChannels()) << std::flush;
      std::cerr << source << std::flush;
      return kExitWrongParams;
    }
    const std::string extension = wrapper->getExtension();
    // With the source in /in/a/b, the root /in and the target directory /out, this gives /out/a/b;
    // a source outside the root goes straight into /out.
    const std::string folder = tools::mirroredFolder(text("targetDirectory"), sourceFolder, root);
    fs::create_directories(folder);
    // A wrapper without an extension gets no dot either. The tests expect this for opAtom MXF,
    // whose target is a folder.
    const std::string target = folder + "/" + *name + (extension.empty() ? "" : "." + extension);

    int32_t channels = info->getAudioChannels();
    // "asSource" and a missing option both keep the source's count; other text must begin with a
    // number, or decimal throws.
    if (has("channelCount") && text("channelCount") != "asSource") channels = decimal(text("channelCount"));
    if (tools::targetInTheWay(target, flagGiven("override"))) {
      std::cerr << target << std::flush;
      return kExitFileExists;
    }
    // Declared before held, so the callback given to the engine stays valid until the job has been
    // released.
    tools::JobCompletion completion;
    // Throws on a malformed file while there is still no job. applySettings reads the file again
    // later and only prints a failure, so a fault that is to stop the run has to show up here.
    if (!settings.empty()) tools::checkRewrapAudioSettings(tools::readSettingsText(settings));

    const std::string trackType = has("audioTrackType") ? text("audioTrackType") : "asSource";
    const int64_t outputChannels = targetChannelCount(trackType, *info, channels, settings);
    // Tested in 64 bits, ahead of the narrowing cast below. A mono target with channelCount -2
    // arrives here as -2 and throws.
    if (outputChannels < 0 || outputChannels > tools::kMaxTargetChannels)
      throw std::out_of_range("channel count " + std::to_string(outputChannels) + " is not within 0 to " +
                              std::to_string(tools::kMaxTargetChannels));
    const auto targetChannels = static_cast<int32_t>(outputChannels);
    const int32_t bits = info->getAudioChannels() != 0 ? info->getAudioBitsPerSample() : 24;
    // A source rewrapped into its own name (a sequence's or clip's folder) is
    // read where the old target is set aside.
    tools::ReplacedTarget previous(target, wrapper->getId(), source);
    TRVRewrapper* job = nullptr;
    const TRVStatus jobStatus =
        core->getRewraper(&job, completion.callback(), wrapper->getId(), constantBitRate,
                          fromUtf8(previous.source()).c_str(),
                          fromUtf8(target).c_str(), targetChannels, bits, 1, nullptr, nullptr, true);
    // Takes the job over at once, so it is released on each way out, including the exception from
    // a route option that is not a number.
    const tools::EngineHeld<TRVRewrapper> held(job);
    if (!job) {
      std::cerr << target << std::flush;
      return kExitEngineErrorBase + static_cast<ToolExitCode>(jobStatus);
    }
    job->setTimecode(info->getTimebase(), static_cast<uint32_t>(info->getTimecode()), info->getDropFlag(),
                     info->getTcTimebase());
    job->setFrameCount(static_cast<uint32_t>(info->getDuration()));
    // Goes by the wrapper and codec of the source, not of the target, so an Op1a JPEG 2000 source
    // rewrapped to MP4 gets the option too.
    if (info->getWrapper() == kWrapperMxfOp1a && info->getCodec() == kCodecJpeg2000) job->setOp1aTrackOption(1);
    // A settings file replaces the track type and route options altogether. Without one, the
    // tracks are declared first, because their total tells how many outputs to route.
    if (!settings.empty()) {
      applySettings(*job, *info, settings);
    } else {
      const int32_t routed = setupAudioTracks(*job, trackType, *info, channels);
      for (int32_t i = 0; i < routed; ++i) job->setAudioRoute(i, routeSource(i, *info));
    }
    return tools::runToTarget(*job, completion, target, previous);
  }

 private:
  static constexpr ToolExitCode kExitDataError = 65;

  // In 64 bits: a channel count near the 32-bit limit rounds up past it.
  static int64_t targetChannelCount(const std::string& trackType, TRVFileInfo& info, int32_t channels,
                                    const std::string& settings) {
    // The name of the settings file alone fixes six channels here, whatever count the file or the
    // source gives.
    if (!settings.empty() && tools::isMixedFiveOneSettings(settings)) return 6;
    if (trackType == "asSource") {
      if (info.getAudioTracks() == 0) return channels;
      int64_t sum = 0;
      // Whole tracks are taken until the wanted count is reached, so 3 channels wanted from two
      // stereo tracks give 4. setupAudioTracks walks the tracks by the same rule and must keep
      // doing so: this sum sizes the job that it fills.
      for (int32_t t = 0; t < info.getAudioTracks() && sum < channels; ++t) sum += info.getChannelsInTrack(t);
      return sum;
    }
    const int32_t layout = audioTrackTypeFromName(trackType);
    if (layout == Orn::kAudioLayout5_1) return std::max(channels, 6);
    if (layout == Orn::kAudioLayoutStereo) return int64_t{channels} + (channels & 1);
    return channels;
  }

  // Declares the output tracks of the track type; returns the number of
  // output channels to route.
  static int32_t setupAudioTracks(TRVRewrapper& job, const std::string& trackType, TRVFileInfo& info,
                                  int32_t channels) {
    const int32_t byteOrder = info.getAudioChannels() != 0 ? info.getEndianness() : 0;
    const int32_t bits = info.getAudioChannels() != 0 ? info.getAudioBitsPerSample() : 24;
    const auto declare = [&](int32_t track, int32_t count, const std::vector<int32_t>& labels) {
      std::array<int32_t, kLabelSlots> slots{};
      std::copy_n(labels.begin(), std::min<size_t>(labels.size(), kLabelSlots), slots.begin());
      job.setAudioTrack(track, count, slots.data(), byteOrder, bits, -1);
    };
    if (trackType == "asSource") {
      int32_t total = 0;
      for (int32_t t = 0; t < info.getAudioTracks() && total < channels; ++t) {
        std::vector<int32_t> labels;
        for (int32_t j = 0; j < info.getChannelsInTrack(t); ++j) labels.push_back(info.getChannelType(j));
        declare(t, info.getChannelsInTrack(t), labels);
        total += info.getChannelsInTrack(t);
      }
      return total;
    }
    const int32_t layout = audioTrackTypeFromName(trackType);
    if (layout == Orn::kAudioLayout5_1) {
      declare(0, 6, std::vector<int32_t>(static_cast<size_t>(std::max(channels, 6)), Orn::kAudioLayoutMono));
      // Channels past the sixth get a track each, numbered by channel: eight channels declare
      // tracks 0, 6 and 7.
      for (int32_t c = 6; c < channels; ++c) declare(c, 1, {Orn::kAudioLayoutMono});
      return std::max(channels, 6);
    }
    const int32_t perTrack = audioChannelsPerTrack(layout);
    // An unknown track type ends here with nothing declared and nothing to route; the job still
    // runs.
    if (perTrack <= 0 || channels <= 0) return 0;
    // Rounds up to whole tracks: 3 channels as stereo give (3 + 2 - 1) / 2 = 2 tracks and 4
    // outputs, the last of which is silent unless an option routes it.
    const int32_t tracks = (channels + perTrack - 1) / perTrack;
    for (int32_t t = 0; t < tracks; ++t) declare(t, perTrack, std::vector<int32_t>(perTrack, layout));
    return perTrack * tracks;
  }

  // Without a route option of its own, an output plays the source channel of the same number.
  int32_t routeSource(int32_t output, TRVFileInfo& info) const {
    const auto sourceChannels = static_cast<uint32_t>(std::max(info.getAudioChannels(), 0));
    const std::string key = "route" + std::to_string(output);
    const int32_t wanted = has(key) ? decimal(text(key)) : output;
    // The unsigned comparison rejects negative numbers as well: -1 becomes 4294967295, which is
    // past the source's channels, and so gives silence.
    return static_cast<uint32_t>(wanted) < sourceChannels ? wanted : kSilence;
  }

  static bool soundSettingsFitNoTrack(TRVFileInfo& info, const std::string& settings) {
    const tools::SourceAudio source{info.getAudioChannels(), info.getEndianness(), info.getAudioBitsPerSample()};
    return tools::rewrapAudioSettingsFitNoTrack(tools::readSettingsText(settings),
                                                tools::isMixedFiveOneSettings(settings), source);
  }

  static void applySettings(TRVRewrapper& job, TRVFileInfo& info, const std::string& settings) {
    const tools::AudioJobSetters setters = tools::settersOf(job);
    const tools::SourceAudio source{info.getAudioChannels(), info.getEndianness(), info.getAudioBitsPerSample()};
    // A failure is printed and not returned, so the job goes on with whatever was set before it.
    if (const auto failure = tools::applyRewrapAudioSettings(setters, tools::readSettingsText(settings),
                                                             tools::isMixedFiveOneSettings(settings), source))
      std::cout << "can not read file with settings " << *failure << "\n" << std::flush;
  }

  bool targetGiven_ = false;
};

}  // namespace

int main(int argc, char** argv) { return vorlan::tools::runTool<RewrapApp>(argc, argv); }
