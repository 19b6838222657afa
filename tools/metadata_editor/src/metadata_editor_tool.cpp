// vorlan_metadata_editor: what a media file says about itself (colour, field
// order, rate, aspect, AFD, tape name, tracks, languages, HDR, time code)
// changed in place by the engine's metadata editor job, from the options or
// from a preset file. Standard error carries the source path; the exit status
// is the job's result.
#include <deque>
#include <iostream>
#include <string>
#include <vector>

#include "edit_job_support.h"
#include "editor_settings.h"
#include "metadata_preset.h"
#include "picture_names.h"
#include "trv/core.h"
#include "trv/file_info.h"
#include "trv/jobs.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/tools/engine_binding.h"
#include "vorlan/tools/job_callback.h"
#include "vorlan/tools/orn_cmd_app.h"

namespace {

using namespace vorlan;
using metadata::MetadataEditorSettings;
using tools::OptionKind;

constexpr tools::OptionRow kOptions[] = {
    tools::kHelpOption,
    {OptionKind::Value, "source", "s", "source file path", true},
    {OptionKind::Value, "preset", "preset", "preset path for metadata"},
    {OptionKind::Value, "aspectRatio", "aspectRatio", "aspectRatio"},
    {OptionKind::Value, "fieldDominance", "fieldDominance", "fieldDominance"},
    {OptionKind::Value, "frameRate", "frameRate", "frameRate"},
    {OptionKind::Value, "colorRange", "colorRange", "colorRange"},
    {OptionKind::Value, "afd", "afd", "afd"},
    {OptionKind::Value, "tapeId", "tapeId", "tapeId"},
    {OptionKind::Value, "ccLine", "ccLine", "ccLine"},
    {OptionKind::Value, "timecodeTrack", "timecodeTrack", "timecodeTrack"},
    {OptionKind::Value, "trackName", "trackName", "trackName", false, true},
    {OptionKind::Value, "gamma", "gamma", "gamma"},
    {OptionKind::Value, "colorPrimaries", "colorPrimaries", "colorPrimaries"},
    {OptionKind::Value, "screenPadding", "screenPadding", "screenPadding"},
    {OptionKind::Value, "apertureDimensions", "apertureDimensions", "apertureDimensions"},
    {OptionKind::Value, "trackIndex", "trackIndex", "trackIndex", false, true},
    {OptionKind::Value, "audioLabels", "audioLabels", "audioLabels", false, true},
    {OptionKind::Value, "startTimecode", "startTimecode", "startTimecode"},
    {OptionKind::Value, "cropLength", "cropLength", "cropLength"},
    {OptionKind::Value, "name", "name", "name"},
    {OptionKind::Value, "HDRColor", "HDRColor", "HDRColor"},
    {OptionKind::Value, "HDRLightLevel", "HDRLightLevel", "HDRLightLevel"},
    {OptionKind::Value, "audioLanguage", "audioLanguage", "audioLanguage"},
};

constexpr uint16_t kUnsetPrimary = 0xFFFF;

// The preset's settings sent to the editor job; the texts stay here until
// the job has ended.
class EditorTarget final : public metadata::PresetTarget {
 public:
  explicit EditorTarget(TRVMetadataEditor& editor) : editor_(editor) {}
  void setFieldLayout(int32_t code) override { editor_.setFieldLayout(code); }
  void setStartTimecode(int32_t frames, int32_t drop, int32_t rate) override {
    if (!metadata::startTimecodeFits(frames, drop, rate)) throw metadata::PresetFailure("start_TC out of range");
    editor_.setStartTimecode(frames, drop, rate);
  }
  void setTapeName(const std::string& name) override { editor_.setTapeName(kept(name)); }
  void setFrameRate(int32_t numerator, int32_t denominator) override { editor_.setFrameRate(numerator, denominator); }
  void setScreenPadding(bool present, int32_t left, int32_t right, int32_t top, int32_t bottom) override {
    editor_.setScreenPadding(present, left, right, top, bottom);
  }
  void setPixelAspectRatio(int32_t code) override { editor_.setPixelAspectRatio(code); }
  void setColorDescription(bool present, int32_t primaries, int32_t transfer, int32_t matrix) override {
    editor_.setColorDescription(present, primaries, transfer, matrix);
  }
  void setColorRange(int32_t range) override { editor_.setColorRange(range); }
  void setGamma(bool present, float gamma) override { editor_.setGamma(present, gamma); }
  void setAudioLabels(int32_t track, const std::vector<int32_t>& labels) override {
    editor_.setAudioLabels(track, static_cast<int32_t>(labels.size()), labels.data());
  }
  void setAudioLanguage(int32_t track, const std::string& language, bool isoCode) override {
    editor_.setAudioLanguage(track, kept(language), isoCode);
  }
  void setTrackName(int32_t track, const std::string& name) override { editor_.setTrackName(track, kept(name)); }
  void setTrackOrder(int32_t track, int32_t index) override { editor_.setTrackOrder(track, index); }

 private:
  const char* kept(const std::string& text) { return texts_.emplace_back(text).c_str(); }

  TRVMetadataEditor& editor_;
  std::deque<std::string> texts_;
};

metadata::PresetSource presetSourceOf(TRVFileInfo& info) {
  metadata::PresetSource source;
  source.timecodeRate = info.getTcTimebase();
  source.interlaced = info.isInterlaced() != 0;
  source.wrapperKind = info.getWrapper();
  source.colorPrimaries = info.getColorPrimaries();
  source.transferCharacteristics = info.getTransferCharacteristics();
  source.matrixCoefficients = info.getMatrixCoefficients();
  const int32_t tracks = info.getAudioTracks();
  for (int32_t t = 0; t < tracks; ++t) source.channelsPerTrack.push_back(info.getChannelsInTrack(t));
  return source;
}

class MetadataEditorApp final : public tools::OrnCmdApp {
 public:
  MetadataEditorApp() : OrnCmdApp(kOptions) {}

  // Each value is checked as it comes; one that fails ends the tool before
  // anything is loaded.
  std::optional<ToolExitCode> optionOccurred(const std::string& name, const std::string& value) override {
    if (metadata::takeOption(settings_, name, value)) return std::nullopt;
    return kExitWrongParams;
  }

  ToolExitCode main(const std::vector<std::string>&) override {
    const tools::SharedCore core = tools::loadSharedCore(engineLogFile());
    if (!core) return kExitCannotLoadCore;
    const std::string source = text("source");
    std::optional<ToolExitCode> failure;
    tools::EngineHeld<TRVFileInfo> info = tools::describeSource(*core, source, failure);
    if (!info) return *failure;
    if (settings_.presetPath.empty() && settings_.startTimecodeGiven &&
        !metadata::startTimecodeFits(settings_.startTimecodeFrames, settings_.startTimecodeDropFlag,
                                     info->getTcTimebase())) {
      std::cerr << source << std::flush;
      return kExitWrongParams;
    }

    tools::JobCompletion completion;
    TRVMetadataEditor* made = nullptr;
    const TRVStatus status = core->createMetadataEditor(&made, fromUtf8(source).c_str(), completion.callback());
    tools::EngineHeld<TRVMetadataEditor> editor(made);
    if (!editor) {
      std::cerr << source << std::flush;
      return kExitEngineErrorBase + static_cast<ToolExitCode>(status != 0 ? status : 3);
    }
    EditorTarget target(*editor);
    if (!settings_.presetPath.empty()) {
      try {
        metadata::sendPreset(metadata::readPresetFile(settings_.presetPath), presetSourceOf(*info), target);
      } catch (const metadata::PresetFailure& e) {
        if (*e.what()) std::cout << e.what() << std::endl;
        return kExitCannotParsePreset;
      }
    } else {
      sendSettings(*editor, *info);
    }
    completion.reset();
    editor->start();
    const ToolExitCode result = completion.wait();
    std::cerr << source << std::flush;
    return result;
  }

 private:
  void sendSettings(TRVMetadataEditor& editor, TRVFileInfo& info) {
    const MetadataEditorSettings& s = settings_;
    if (has("aspectRatio")) {
      const bool fourByThree = text("aspectRatio") == "4x3";
      editor.setAspectRatio(fourByThree ? 4 : 16, fourByThree ? 3 : 9);
      editor.setPixelAspectRatio(fourByThree ? 7 : 10);
    }
    const int32_t layout =
        metadata::fieldLayoutFromOptions(info.getWrapper(), s.layoutScanType, s.layoutDominance, s.layoutStorage);
    if (layout != -1) editor.setFieldLayout(layout);
    if (s.rateNumerator != -1 && s.rateDenominator != -1) editor.setFrameRate(s.rateNumerator, s.rateDenominator);
    if (s.colorRangeValue != -1) editor.setColorRange(s.colorRangeValue);
    if (s.afdValue != -1) editor.setAfd(s.afdValue);
    if (s.tapeIdGiven) editor.setTapeName(s.tapeIdText.c_str());
    if (s.ccLineValue != -1) editor.setCaptionLine(s.ccLineValue);
    if (s.timecodeTrackValue != -1) editor.setTimecodeTrack(s.timecodeTrackValue);
    for (const auto& [track, name] : s.trackNames) editor.setTrackName(track, name.c_str());
    if (s.gammaFlag) editor.setGamma(true, s.gammaValue);
    if (s.colorDescriptionPresent) editor.setColorDescription(true, s.primariesCode, s.transferCode, s.matrixCode);
    if (s.paddingFlag)
      editor.setScreenPadding(true, s.paddingLeft, s.paddingRight, s.paddingTop, s.paddingBottom);
    if (s.apertureFlag) {
      const auto& a = s.apertureValues;
      editor.setApertureDimensions(true, a[0], a[1], a[2], a[3], a[4], a[5]);
    }
    for (const auto& [track, index] : s.trackIndexes) editor.setTrackOrder(track, index);
    for (const auto& [track, labels] : s.audioLabelLists)
      editor.setAudioLabels(track, static_cast<int32_t>(labels.size()), labels.data());
    if (s.startTimecodeGiven)
      editor.setStartTimecode(s.startTimecodeFrames, s.startTimecodeDropFlag, info.getTcTimebase());
    if (s.cropGiven) editor.setCropRange(s.cropStart, s.cropEnd);
    if (!s.nameText.empty() && s.nameValue != -1) editor.setRestripeEntry(s.nameText.c_str(), s.nameValue);
    if (s.hdrColorGiven) sendMasteringDisplay(editor);
    if (s.lightLevelGiven)
      editor.setContentLightLevel(s.lightLevelPresent, static_cast<uint16_t>(s.maxContentLightLevel),
                                  static_cast<uint16_t>(s.maxFrameAverageLightLevel));
    for (const auto& [track, language] : s.audioLanguages)
      editor.setAudioLanguage(track, language.first.c_str(), language.second);
  }

  // Luminances go in units of 0.0001 cd/m²; the option check made sure they fit.
  void sendMasteringDisplay(TRVMetadataEditor& editor) const {
    int32_t minimum = 0, maximum = 0;
    metadata::luminanceUnits(settings_.masteringMinLuminance, minimum);
    metadata::luminanceUnits(settings_.masteringMaxLuminance, maximum);
    editor.setMasteringDisplay(settings_.masteringPreset, minimum, maximum, kUnsetPrimary, kUnsetPrimary,
                               kUnsetPrimary, kUnsetPrimary, kUnsetPrimary, kUnsetPrimary, kUnsetPrimary,
                               kUnsetPrimary);
  }

  MetadataEditorSettings settings_;
};

}  // namespace

int main(int argc, char** argv) { return vorlan::tools::runTool<MetadataEditorApp>(argc, argv); }
