#pragma once
// The metadata editor's changes as its options give them: each option's text
// is checked and stored as it comes, in command-line order. -1 (or false)
// stands for "not given"; the tool sends only what differs from it.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vorlan::metadata {

// The most labels one property record carries for a track.
inline constexpr size_t kMaxLabelsPerTrack = 510;

struct MetadataEditorSettings {
  std::string presetPath;
  int32_t layoutScanType = -1;
  int32_t layoutDominance = -1;
  int32_t layoutStorage = -1;
  int32_t rateNumerator = -1;
  int32_t rateDenominator = -1;
  int32_t colorRangeValue = -1;
  int32_t afdValue = -1;
  bool tapeIdGiven = false;
  std::string tapeIdText;
  int32_t timecodeTrackValue = -1;
  int32_t ccLineValue = -1;
  bool gammaFlag = false;
  float gammaValue = 0;
  bool colorDescriptionPresent = false;
  int32_t primariesCode = -1;
  int32_t transferCode = -1;
  int32_t matrixCode = -1;
  bool paddingFlag = false;
  int32_t paddingLeft = -1, paddingRight = -1, paddingTop = -1, paddingBottom = -1;
  bool apertureFlag = false;
  std::array<float, 6> apertureValues{-1, -1, -1, -1, -1, -1};
  bool startTimecodeGiven = false;
  int32_t startTimecodeFrames = 0;
  int32_t startTimecodeDropFlag = 0;
  bool cropGiven = false;
  int32_t cropStart = 0, cropEnd = 0;
  std::string nameText;
  int32_t nameValue = -1;
  bool hdrColorGiven = false;
  int32_t masteringPreset = -1;
  double masteringMinLuminance = -1.0;  // cd/m²
  double masteringMaxLuminance = -1.0;
  bool lightLevelGiven = false;
  bool lightLevelPresent = false;
  int32_t maxContentLightLevel = -1;
  int32_t maxFrameAverageLightLevel = -1;
  std::map<int32_t, std::string> trackNames;
  std::map<int32_t, int32_t> trackIndexes;
  std::map<int32_t, std::vector<int32_t>> audioLabelLists;
  std::map<int32_t, std::pair<std::string, bool>> audioLanguages;
};

// Takes one occurrence of an option into the settings. False when its value
// fails a check: a number part empty, not a number or out of range, a
// two-part value without its separator, more labels for a track than one
// record holds, a light level outside 16 bits, a gamma or aperture its
// field cannot hold. Options that are not setting options ("source",
// "aspectRatio", "help") are left alone and give true.
bool takeOption(MetadataEditorSettings& settings, const std::string& name, const std::string& value);

// Whether a gamma fits the signed 16.16 value the file stores it as, and an
// aperture dimension the unsigned 16.16 one: a number past the field, below
// an aperture's 0 or no finite number at all would be written wrapped.
bool gammaFits(double gamma);
bool apertureFits(double dimension);

// A luminance in cd/m² in the engine's unit of 0.0001 cd/m², rounded; false
// when it does not fit 32 bits.
bool luminanceUnits(double candelas, int32_t& units);

// Whether a start time code names a frame of one day at the file's
// time-code rate, drop-frame counted (flag 1) only at a rate that has drop
// frame (29.97, 59.94): anything else would be written as a time code no
// reader takes. A rate that is not known (0) bounds nothing.
bool startTimecodeFits(int32_t frames, int32_t dropFlag, int32_t rate);

}  // namespace vorlan::metadata
