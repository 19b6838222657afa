// vorlan_transcoder: one source file becomes one target file in another
// codec, container, size and colour space through one engine transcode job.
// The result is one JSON object on standard error,
// {"errorCode":<code>,"filepath":"<target>"}, and the exit status.
#include <Poco/Exception.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "audio_settings_file.h"
#include "edit_job_support.h"
#include "report_text.h"
#include "transcode_settings.h"
#include "trv/core.h"
#include "trv/file_info.h"
#include "trv/glue/field_order.h"
#include "trv/jobs.h"
#include "trv/logger.h"
#include "vorlan/common/app_data_folder.h"
#include "vorlan/common/rename_without_replacing.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/tools/codec_models.h"
#include "vorlan/tools/container_models.h"
#include "vorlan/tools/engine_binding.h"
#include "vorlan/tools/job_callback.h"
#include "vorlan/tools/name_template.h"
#include "vorlan/tools/orn_cmd_app.h"
#include "vorlan/tools/picture_models.h"
#include "vorlan/tools/source_tracks.h"

namespace {

using namespace vorlan;
namespace fs = std::filesystem;
using tools::OptionKind;

constexpr int32_t kCodecH264 = 13;
constexpr int32_t kCodecAvcIntra = 6;
// Compared with the id of the wrapper the user named, so they must stay equal to the container
// model's ids.
constexpr int32_t kWrapperMovKind = 0, kWrapperMp4Kind = 1, kWrapperOp1aKind = 2, kWrapperDppKind = 3,
                  kWrapperOpAtomKind = 4;
// The options route0 to route16, both ends included.
constexpr int32_t kRouteOptions = 17;

// Shorthand for a value option without the trailing flags; undefined after the table so the short
// name does not reach other code.
#define VALUE(name, shortName, help) {OptionKind::Value, name, shortName, help}
constexpr tools::OptionRow kOptions[] = {
    tools::kHelpOption,
    {OptionKind::Value, "source", "s", "source file path", true},
    VALUE("targetDirectory", "td", "target directory path"),
    VALUE("codec", "codec", "codec"),
    VALUE("quality", "quality", "quality"),
    VALUE("wrapper", "wrapper", "wrapper"),
    VALUE("filenamePattern", "filenamePattern", "filenamePattern path"),
    VALUE("width", "width", "target resolution"),
    VALUE("height", "height", "target resolution"),
    VALUE("resolution", "resolution", "target resolution"),
    VALUE("gopsize", "gopsize", "gopsize for target"),
    VALUE("profile", "profile", "profile for target"),
    VALUE("bitrate", "bitrate", "profile for target"),
    VALUE("audioSettings", "audioSettings", "audioSettings"),
    VALUE("audioCodec", "audioCodec", "audioCodec for target"),
    VALUE("audioTrackType", "audioTrackType", "audio track type"),
    VALUE("colorSpace", "colorSpace", "colorSpace for target"),
    VALUE("tapeName", "tapeName", "tapeName for target"),
    {OptionKind::Value, "root", "root", "root for target", true},
    {OptionKind::Flag, "debug", "d", "log debug information"},
    VALUE("safeArea", "safeArea", "safeArea"),
    VALUE("location", "location", "location"),
    VALUE("fontSize", "fontSize", "fontSize"),
    VALUE("textColor", "textColor", "textColor"),
    VALUE("backgroundColor", "backgroundColor", "backgroundColor"),
    VALUE("timecodeSource", "timecodeSource", "timecodeSource"),
    VALUE("override", "override", "override"),
    {OptionKind::Flag, "burns", "burns", "burns"},
    {OptionKind::Flag, "rebuildDirectoryTree", "rebuildDirectoryTree", "copy file"},
    {OptionKind::Value, "channelCount", "channelCount", "channelCount path", false, true},
    {OptionKind::Value, "audioExport", "audioExport", "audioExport", false, true},
    VALUE("route0", "route0", "route0"), VALUE("route1", "route1", "route1"), VALUE("route2", "route2", "route2"),
    VALUE("route3", "route3", "route3"), VALUE("route4", "route4", "route4"), VALUE("route5", "route5", "route5"),
    VALUE("route6", "route6", "route6"), VALUE("route7", "route7", "route7"), VALUE("route8", "route8", "route8"),
    VALUE("route9", "route9", "route9"), VALUE("route10", "route10", "route10"),
    VALUE("route11", "route11", "route11"), VALUE("route12", "route12", "route12"),
    VALUE("route13", "route13", "route13"), VALUE("route14", "route14", "route14"),
    VALUE("route15", "route15", "route15"), VALUE("route16", "route16", "route16"),
    VALUE("lut", "lut", "lut enabled"),
    VALUE("lutPath", "lutPath", "lutPath enabled"),
};
#undef VALUE
// Stops the build when a row is added or dropped without its count being changed here: 33 rows
// plus 17 routes.
static_assert(std::size(kOptions) == 33 + kRouteOptions, "the fifty options");

// Engine objects are given back through their own release call, not with delete.
template <typename T>
struct Releaser {
  void operator()(T* object) const {
    if (object) object->release();
  }
};
template <typename T>
using Held = std::unique_ptr<T, Releaser<T>>;

// Thrown to end a run early with a report already written.
struct EarlyEnd {
  // Not derived from std::exception, so a handler for that type lets it pass up to main.
  ToolExitCode code;
};

class TranscodeApp final : public tools::OrnCmdApp {
 public:
  TranscodeApp() : OrnCmdApp(kOptions) {}

  // An EarlyEnd already has its JSON report written, so just its code is returned. Other
  // exceptions print their text in place of the report and end with kExitFailed.
  ToolExitCode main(const std::vector<std::string>&) override {
    debug("main");
    try {
      return transcode();
    } catch (const EarlyEnd& end) {
      return end.code;
    } catch (const Poco::Exception& e) {
      std::cerr << e.name() << "\n" << e.displayText() << "\n" << std::flush;
    } catch (const std::exception& e) {
      std::cerr << e.what() << std::flush;
    }
    return kExitFailed;
  }

 private:
  // Hands the code back so that a caller can write the report and return in one statement.
  ToolExitCode report(const std::string& path, ToolExitCode code) const {
    // A name's bytes that are no UTF-8 go as the server reads them back to
    // the very bytes, not as their Latin-1 spelling (another name).
    std::cerr << "{\"errorCode\":" << code << ",\"filepath\":" << fileinfo::jsonString(path, StrayBytes::lowSurrogates)
              << "}" << std::flush;
    return code;
  }
  // For helpers that cannot return an exit code themselves. The throw unwinds transcode, which
  // releases the job on the way.
  [[noreturn]] void endWith(const std::string& path, ToolExitCode code) const { throw EarlyEnd{report(path, code)}; }

  // An option that was not given and one given as empty look the same to the caller.
  std::string optionalText(const std::string& key) const { return has(key) ? text(key) : std::string(); }
  // Other spellings such as "True" or "1" count as false.
  bool exactlyTrue(const std::string& key) const { return has(key) && text(key) == "true"; }

  // The log is opened, appended to and closed for each line, so lines already written survive if
  // the run breaks off later. A folder that cannot be made costs the log line, not the run.
  void debug(const std::string& line) const {
    if (!flagGiven("debug")) return;
    // The product folder may not exist yet in a new home.
    std::error_code ignored;
    fs::create_directories(appDataFolder(), ignored);
    std::ofstream(appDataFolder() + "/debug.txt", std::ios::app | std::ios::binary) << line << "\n";
  }

  ToolExitCode transcode() {
    core_ = tools::loadSharedCore(engineLogFile());
    if (!core_) return report("", kExitCannotLoadCore);
    debug("core is created");
    const std::string source = text("source");
    const std::string targetDirectory = text("targetDirectory");
    TRVLogger* logger = nullptr;
    if (core_->getLogger(&logger) == 0 && logger) logger->setLevel(1);
    logger_.reset(logger);

    const auto wrapper = Orn::Lib::wrapperFromName(text("wrapper"));
    const int32_t container = wrapper->getId();
    const int32_t codec = Orn::codecFromName(text("codec"))->getId();
    const int32_t quality = transcoder::qualityForCodec(codec, text("quality"));
    const std::string pattern = text("filenamePattern");
    const std::string gopSize = optionalText("gopsize"), profile = optionalText("profile"),
                      bitrate = optionalText("bitrate"), audioCodec = optionalText("audioCodec");
    const std::string root = text("root");
    const bool override = exactlyTrue("override");
    const std::string audioSettings = optionalText("audioSettings"), colorSpace = optionalText("colorSpace"),
                      resolution = optionalText("resolution");
    const bool lut = exactlyTrue("lut");
    const std::string lutPath = optionalText("lutPath");
    debug("params is read");
    for (const auto& [label, value] : {std::pair<const char*, std::string>{"source: ", source},
                                       {"quality: ", std::to_string(quality)}, {"wrapper: ", std::to_string(container)},
                                       {"codec: ", std::to_string(codec)}, {"gopSize: ", gopSize},
                                       {"profile: ", profile}, {"audioCodec: ", audioCodec}, {"root: ", root},
                                       {"resolution: ", resolution}})
      debug(label + value);

    const std::string sourceFolder = fs::path(source).parent_path().string();
    TRVFileInfo* made = nullptr;
    const TRVStatus infoStatus = core_->createFileInfo(&made, fromUtf8(source).c_str());
    info_.reset(made);
    if (!info_) return report(source, kExitEngineErrorBase + static_cast<ToolExitCode>(infoStatus ? infoStatus : 1));
    TRVFileInfo& info = *info_;
    debug("get source info");

    int32_t width = info.getWidth(), height = info.getHeight();
    if (has("width") && has("height")) width = transcoder::parseDecimal(text("width")), height = transcoder::parseDecimal(text("height"));
    int32_t channels = info.getAudioChannels();
    if (has("channelCount") && text("channelCount") != "asSource" && !text("channelCount").empty())
      channels = transcoder::parseDecimal(text("channelCount"));
    if (channels < 0 || channels > tools::kMaxTargetChannels) return report("", kExitWrongParams);
    // AVC-Intra is made for MXF only: OP1a, DPP OP1a and Avid's OP-Atom.
    if (codec == kCodecAvcIntra && container != kWrapperOp1aKind && container != kWrapperDppKind &&
        container != kWrapperOpAtomKind)
      return report("", kExitWrongParams);
    const tools::NameTemplate names = tools::NameTemplate::forSource(source, &info, sourceFolder);

    std::shared_ptr<Orn::Resolution> size;
    if (codec != kCodecH264) {
      if (resolution == "as source") {
        width = info.getWidth(), height = info.getHeight();
      } else {
        // A size no model knows cannot be made.
        size = Orn::resolutionFromName(resolution);
        if (!size) return report("", kExitWrongParams);
        width = size->getWidth(), height = size->getHeight();
      }
    }
    debug("height: " + std::to_string(height));
    debug("width: " + std::to_string(width));

    const std::optional<std::string> name = names.expandTargetName(pattern);
    if (!name) return report("", kExitWrongParams);
    // Sound tracks asked for that the source has too few channels to fill
    // would give a target without sound: the transcode is refused before
    // anything is written, not passed for done.
    if (!audioSettings.empty() && transcoder::audioSettingsFitNoTrack(audioSettings, info.getAudioChannels())) {
      std::cout << tools::settingsFitNoTrackText(audioSettings, info.getAudioChannels()) << std::flush;
      return report(source, kExitWrongParams);
    }
    const std::string extension = wrapper->getExtension();
    const std::string folder =
        transcoder::targetFolder(targetDirectory, sourceFolder, root, flagGiven("rebuildDirectoryTree"));
    fs::create_directories(folder);
    const std::string target = folder + "/" + *name + (extension.empty() ? "" : "." + extension);
    debug("target path built" + target);
    if (tools::targetInTheWay(target, override)) {
      debug("file exists");
      return report("", kExitFileExists);
    }

    int32_t pixelFormat = info.getColorSpace();
    if (codec == kCodecH264) {
      pixelFormat = 0;
    } else if (codec == kCodecAvcIntra) {
      pixelFormat = 2;
    } else if (!colorSpace.empty()) {
      const auto space = Orn::colorSpaceFromName(colorSpace);
      if (!space) return report("", kExitWrongParams);
      pixelFormat = space->getId();
    }
    debug("targetColorSpace " + std::to_string(pixelFormat));

    tools::JobCompletion completion;
    debug("callback is done");
    const int32_t processors = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    const int32_t threads = std::min(processors, height > 1080 ? 8 : 4);
    // An existing target is not removed: the engine puts the new one over
    // it once complete, or it is set aside and comes back when the job fails.
    // A source transcoded into its own name (a sequence's or clip's folder)
    // is read where the old target is set aside.
    tools::ReplacedTarget previous(target, container, source);
    TRVTranscoder* job = nullptr;
    const TRVStatus jobStatus =
        core_->createTranscoder(&job, completion.callback(), container, codec, pixelFormat,
                                info.getAudioBitsPerSample(), channels, fromUtf8(previous.source()).c_str(),
                                fromUtf8(target).c_str(), threads, flagGiven("burns") || lut);
    const Held<TRVTranscoder> held(job);
    if (!job) return report(source, kExitEngineErrorBase + static_cast<ToolExitCode>(jobStatus ? jobStatus : 1));
    debug("transcoder is created");

    if (codec != kCodecH264) job->setCodec(quality, codec, 0);
    // An interlaced target keeps the source's field order: the fields are
    // coded as they stand, so the first shown must stay the first.
    const int32_t sourceScan = trv::sourceInterlaceCode(info.isInterlaced(), info.getFieldDominance());
    const int32_t interlaced = !size ? sourceScan : !size->isInterlaced() ? 0 : sourceScan != 0 ? sourceScan : 1;
    if (width != 0 && height != 0) {
      job->setOutputSize(width, height, interlaced);
    } else {
      job->setOutputSize(info.getWidth(), info.getHeight(), interlaced);
    }
    if (container == kWrapperMovKind || container == kWrapperMp4Kind) {
      job->setPixelAspectRatio(3);
    } else {
      job->setAspectRatio(16, 9);
      job->setAfd(2);
    }
    job->setFrameRate(info.getRateNumerator(), info.getRateDenominator());
    job->setDataTrack(info.getCaptions());
    job->setTapeName(names.expand(text("tapeName")).c_str());
    // The source's time code counts video frames, also beside a slower
    // time-code track: it runs on, and wraps at a day, at the video's rate.
    job->setTimecode(info.getTimebase(), static_cast<uint32_t>(info.getTimecode()), info.getDropFlag());
    if (flagGiven("burns")) addBurnIn(*job, info);
    // A LUT asked for and not taken (no file, or no table in it) ends the run:
    // the target would go out without it.
    if (lut) {
      const TRVStatus taken = job->setLutPath(fromUtf8(lutPath).c_str());
      if (taken != kStatusOk) endWith(target, kExitEngineErrorBase + static_cast<ToolExitCode>(taken));
    }
    if (codec == kCodecH264) {
      const int32_t profileCode = profile == "main" ? 77 : profile == "high" ? 100 : 66;
      job->setLongGopH264(profileCode, 0, transcoder::parseDecimal(bitrate));
    }
    debug("transcoder params setup done");
    setUpAudio(*job, info, audioSettings, codec == kCodecH264 && audioCodec == "AAC", channels);
    debug("audio routing is setup done");

    completion.reset();
    job->start(0, static_cast<uint32_t>(info.getDuration()));
    debug("transcoder started");
    ToolExitCode result = completion.wait();
    if (result == kExitOk) previous.keepNew();
    if (result == kExitOk && !flagGiven("rebuildDirectoryTree") && container == kWrapperOpAtomKind)
      result = gatherOpAtom(target, targetDirectory, override);
    report(target, result);
    debug("get res " + std::to_string(result));
    debug("clean info");
    debug("clean transcoder");
    debug("clean callback");
    return result;
  }

  void addBurnIn(TRVTranscoder& job, TRVFileInfo& info) {
    const int32_t position = transcoder::burnInPositionFromName(text("location"));
    const int32_t safeArea = integer("safeArea", 95);
    // Without the option the size follows the source's height, not the target's: a source of 1080
    // lines gives 14.
    const int32_t fontSize = integer("fontSize", transcoder::defaultFontSize(info.getHeight()));
    const uint32_t textColor = transcoder::burnInColorFromName(text("textColor", "white"));
    const uint32_t background = transcoder::burnInColorFromName(text("backgroundColor", "black"));
    // Set before the item is added, since the callback reads the mode when it writes a frame's
    // text.
    transcoder::setBurnInMode(text("timecodeSource", "frame"));
    // The info serves as the callback's context. It is owned by the app object and the job by a
    // local in transcode, so it outlives the job.
    job.addBurnInItem(transcoder::burnInTimecodeText, &info, position, safeArea, fontSize, textColor, background,
                      "Inconsolata.fnf");
  }

  void setUpAudio(TRVTranscoder& job, TRVFileInfo& info, const std::string& settings, bool aac, int32_t channels) {
    // A settings file replaces the track type and route options altogether.
    if (!settings.empty()) {
      // A failure is printed but does not end the run: the job goes on with the routes and tracks
      // applied before it.
      if (const auto failure = transcoder::readAudioSettings(job, settings, info))
        std::cout << "can not read file with settings " << *failure << "\n" << std::flush;
      return;
    }
    // A track type no layout has cannot be divided into tracks.
    if (!transcoder::setupAudioTracks(job, text("audioTrackType", "mono"), info, aac, channels))
      endWith("", kExitWrongParams);
    // Each target channel gets a route. With 4 target channels, 2 source channels and no route
    // options, targets 0 and 1 take sources 0 and 1, and targets 2 and 3 get the silence code.
    for (int32_t i = 0; i < channels; ++i) {
      const std::string key = "route" + std::to_string(i);
      job.setAudioRoute(i, transcoder::routeSource(i, has(key) ? std::optional(text(key)) : std::nullopt,
                                                   info.getAudioChannels()));
    }
  }

  // An OP-Atom job writes its clip into a folder at the target path; its
  // files move up into the target directory and the folder goes once it is
  // empty. A file of the same name there is replaced only with override,
  // and then in one step (the rename puts the new file over it). Without
  // override, when any of the clip's names is taken no file moves: the clip
  // stays whole in its folder and the run fails with 11. A move that fails
  // otherwise leaves that file in the folder and fails the run with 4. The
  // folder is never removed with anything in it, so no new file is lost.
  static ToolExitCode gatherOpAtom(const std::string& target, const std::string& targetDirectory, bool override) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(target)) files.push_back(entry.path());
    const auto destinationOf = [&](const fs::path& file) { return fs::path(targetDirectory) / file.filename(); };
    if (!override) {
      bool taken = false;
      for (const fs::path& file : files) {
        std::error_code unreadable;
        if (fs::symlink_status(destinationOf(file), unreadable).type() == fs::file_type::not_found) continue;
        std::cout << "cannot move " << file.string() << ": " << destinationOf(file).string() << " exists\n";
        taken = true;
      }
      if (taken) {
        std::cout << "the clip's files stay in " << target << "\n" << std::flush;
        return kExitFileExists;
      }
    }
    ToolExitCode result = kExitOk;
    for (const fs::path& file : files) {
      const fs::path destination = destinationOf(file);
      std::error_code failed;
      if (override) {
        fs::rename(file, destination, failed);
      } else if (const int error = renameWithoutReplacing(file.string(), destination.string()); error != 0) {
        failed = std::error_code(error, std::generic_category());
      }
      if (!failed) continue;
      std::cout << "cannot move " << file.string() << " to " << destination.string() << ": " << failed.message()
                << "\n";
      if (result == kExitOk) result = failed == std::errc::file_exists ? kExitFileExists : kExitFailed;
    }
    std::error_code notEmpty;
    fs::remove(target, notEmpty);
    if (result != kExitOk) std::cout << "the clip's files not moved stay in " << target << "\n";
    std::cout << std::flush;
    return result;
  }

  // Members are destroyed in reverse order, so the file info and the logger are released while the
  // core that made them is still loaded. Keep the core first.
  tools::SharedCore core_;
  Held<TRVLogger> logger_;
  Held<TRVFileInfo> info_;
};

}  // namespace

int main(int argc, char** argv) { return tools::runTool<TranscodeApp>(argc, argv); }
