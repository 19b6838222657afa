// vorlan_trim: a range of frames of one media file copied into a new file of
// the same container through one engine trim job. Standard error carries the
// target path (the source path when the source or the job cannot be had),
// the exit status the result.
#include <algorithm>
#include <array>
#include <filesystem>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <vector>

#include "audio_settings_file.h"
#include "edit_job_support.h"
#include "timecode_text.h"
#include "trv/core.h"
#include "trv/file_info.h"
#include "trv/identifiers.h"
#include "trv/jobs.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/tools/engine_binding.h"
#include "vorlan/tools/job_callback.h"
#include "vorlan/tools/name_template.h"
#include "vorlan/tools/orn_cmd_app.h"
#include "vorlan/tools/source_tracks.h"

namespace {

using namespace vorlan;
namespace fs = std::filesystem;
using tools::OptionKind;

constexpr int32_t kLabelSlots = 32;

#define VALUE(name, shortName, help) {OptionKind::Value, name, shortName, help}
constexpr tools::OptionRow kOptions[] = {
    tools::kHelpOption,
    {OptionKind::Value, "source", "s", "source file path", true},
    VALUE("targetDirectory", "td", "target directory path"),
    VALUE("inPoint", "i", "target directory path"),
    VALUE("outPoint", "o", "target directory path"),
    VALUE("startTimecode", "startTimecode", "target directory path"),
    VALUE("endTimecode", "endTimecode", "target directory path"),
    {OptionKind::Value, "root", "root", "root directory path", true},
    VALUE("audioSettings", "audioSettings", "audioSettings"),
    VALUE("filenamePattern", "filenamePattern", "filenamePattern path"),
    {OptionKind::Flag, "override", "override", "copy file"},
};
#undef VALUE

struct Range {
  int32_t in = 0;
  int32_t out = 0;
  // The frames from in to out, both counted; the job counts up to the frame
  // after out, so that frame's number must be a 32-bit one too.
  int32_t length() const {
    const int64_t count = int64_t{out} - in + 1;
    if (count < std::numeric_limits<int32_t>::min() || count > std::numeric_limits<int32_t>::max() ||
        int64_t{out} + 1 > std::numeric_limits<int32_t>::max())
      throw std::out_of_range("frame range " + std::to_string(in) + " - " + std::to_string(out) +
                              " past the 32-bit frame count");
    return static_cast<int32_t>(count);
  }
};

class TrimApp final : public tools::OrnCmdApp {
 public:
  TrimApp() : OrnCmdApp(kOptions) {}

  ToolExitCode main(const std::vector<std::string>&) override {
    const tools::SharedCore core = tools::loadSharedCore(engineLogFile());
    if (!core) return kExitCannotLoadCore;
    const std::string source = text("source");
    std::string targetDirectory = text("targetDirectory");
    if (targetDirectory.empty()) targetDirectory = ".";  // the working folder, not the file system's root
    if (targetDirectory.back() != '/') targetDirectory += '/';
    const std::string root = text("root");
    const std::string settings = has("audioSettings") ? text("audioSettings") : std::string();

    std::optional<ToolExitCode> failure;
    const tools::EngineHeld<TRVFileInfo> info = tools::describeSource(*core, source, failure);
    if (!info) return *failure;
    const std::optional<Range> range = frameRange(*info);
    if (!range) return kExitInvalidTimecode;
    const int32_t length = range->length();
    // Sound tracks asked for that the source has too few channels to fill
    // would give a target without sound: the trim is refused before
    // anything is written, not passed for done.
    if (!settings.empty() && soundSettingsFitNoTrack(*info, settings)) {
      std::cout << tools::settingsFitNoTrackText(settings, info->getAudioChannels()) << std::flush;
      std::cerr << source << std::flush;
      return kExitWrongParams;
    }

    const std::string sourceFolder = tools::folderOf(source);
    const std::string folder = tools::mirroredFolder(targetDirectory, sourceFolder, root);
    fs::create_directories(folder);
    const std::optional<std::string> name =
        tools::NameTemplate::forSource(source, info.get(), sourceFolder).expandTargetName(text("filenamePattern"));
    if (!name) return kExitWrongParams;
    std::string target = folder + (folder.back() == '/' ? "" : "/") + *name;
    const std::string extension = extensionOf(source);
    if (!extension.empty() && !target.ends_with(extension)) target += "." + extension;
    if (tools::targetInTheWay(target, flagGiven("override"))) {
      std::cerr << target << std::flush;
      return kExitFileExists;
    }

    // A source cut into its own name (a sequence's folder) is read where the
    // old target is set aside.
    tools::ReplacedTarget previous(target, info->getWrapper(), source);
    tools::JobCompletion completion;
    TRVTrimmer* job = nullptr;
    const TRVStatus jobStatus = core->getTrimmer(&job, completion.callback(), info->getBitrate(),
                                                 fromUtf8(previous.source()).c_str(), fromUtf8(target).c_str(), nullptr,
                                                 info->getAudioChannels(), info->getAudioBitsPerSample(), 1, nullptr,
                                                 nullptr, false);
    const tools::EngineHeld<TRVTrimmer> held(job);
    if (!job) {
      std::cerr << source << std::flush;
      return kExitEngineErrorBase + static_cast<ToolExitCode>(jobStatus);
    }
    job->setTimecode(info->getTimebase(), static_cast<uint32_t>(int64_t{info->getTimecode()} + range->in),
                     info->getDropFlag(), info->getTcTimebase());
    job->addSegment(range->in, length, 0, 0, 0);
    if (info->getWrapper() == kWrapperMxfOp1a && info->getCodec() == kCodecJpeg2000) job->setOp1aTrackOption(1);
    if (!settings.empty()) {
      applySettings(*job, *info, settings);
    } else {
      setDefaultAudio(*job, *info);
    }
    return tools::runToTarget(*job, completion, target, previous);
  }

 private:
  // The frames to copy, first and last inclusive; none when the end time
  // code lies outside the file or a time code names a label drop-frame
  // counting skips.
  std::optional<Range> frameRange(TRVFileInfo& info) const {
    Range range{0, info.getDuration() - 1};
    if (has("inPoint")) range.in = std::stoi(text("inPoint"));
    if (has("outPoint")) range.out = std::stoi(text("outPoint"));
    const int32_t rate = info.getTcTimebase();
    const int64_t day = rate > 0 ? tools::timecodeFieldsToFrames(24, 0, 0, 0, rate, info.getDropFlag() != 0) : 0;
    const auto frameOf = [&](const std::string& key) -> std::optional<int64_t> {
      tools::TimecodeText tc = tools::timecodeFromString(text(key), rate);
      tc.dropFrame = info.getDropFlag();
      if (!tc.namesAFrame()) return std::nullopt;
      const int64_t frame = static_cast<int64_t>(tc.toFrames()) - info.getTimecode();
      // A time code below the file's start is the next day's: the file's
      // time code ran past midnight.
      return frame < 0 ? frame + day : frame;
    };
    if (has("startTimecode")) {
      const std::optional<int64_t> in = frameOf("startTimecode");
      if (!in) return std::nullopt;
      // A day of a fast time code can count more frames than 32 bits hold.
      if (*in > std::numeric_limits<int32_t>::max()) throw std::out_of_range("start time code past 32-bit frames");
      range.in = static_cast<int32_t>(*in);
    }
    if (has("endTimecode")) {
      const std::optional<int64_t> out = frameOf("endTimecode");
      if (!out || *out < 0 || *out >= info.getDuration()) return std::nullopt;
      range.out = static_cast<int32_t>(*out);
    }
    return range;
  }

  static std::string extensionOf(const std::string& source) {
    const std::string name = fs::path(source).filename().string();
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
  }

  static void setDefaultAudio(TRVTrimmer& job, TRVFileInfo& info) {
    int32_t channel = 0;
    for (int32_t t = 0; t < tools::deliveredAudioTracks(info); ++t) {
      std::array<int32_t, kLabelSlots> labels{};
      const int32_t count = info.getChannelsInTrack(t);
      for (int32_t j = 0; j < count; ++j, ++channel)
        if (j < kLabelSlots) labels[static_cast<size_t>(j)] = info.getChannelType(channel);
      job.setAudioTrack(t, count, labels.data(), info.getEndianness(), info.getAudioBitsPerSample(), 0);
    }
    for (int32_t i = 0; i < info.getAudioChannels(); ++i) job.setAudioRoute(i, i);
  }

  static bool soundSettingsFitNoTrack(TRVFileInfo& info, const std::string& settings) {
    const tools::SourceAudio source{info.getAudioChannels(), info.getEndianness(), info.getAudioBitsPerSample()};
    return tools::trimAudioSettingsFitNoTrack(tools::readSettingsText(settings), source);
  }

  static void applySettings(TRVTrimmer& job, TRVFileInfo& info, const std::string& settings) {
    const tools::AudioJobSetters setters = tools::settersOf(job);
    const tools::SourceAudio source{info.getAudioChannels(), info.getEndianness(), info.getAudioBitsPerSample()};
    if (const auto failure = tools::applyTrimAudioSettings(setters, tools::readSettingsText(settings), source))
      std::cout << "can not read file with settings " << *failure << "\n" << std::flush;
  }
};

}  // namespace

int main(int argc, char** argv) { return vorlan::tools::runTool<TrimApp>(argc, argv); }
