#pragma once
// The metadata preset file: a JSON object whose keys say what to change.
// sendPreset turns it into editor calls in a fixed order; a preset that
// cannot be read or applied throws PresetFailure (the tool ends with 21).
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlan::metadata {

// A preset that cannot be applied. The text is empty for the failures the
// tool reports without a message.
class PresetFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the preset reader needs to know of the source file.
struct PresetSource {
  int32_t timecodeRate = 0;  // the time code's frames per second
  bool interlaced = false;
  int32_t wrapperKind = -1;
  int32_t colorPrimaries = 0;
  int32_t transferCharacteristics = 0;
  int32_t matrixCoefficients = 0;
  std::vector<int32_t> channelsPerTrack;
};

// The editor settings a preset can send, in the editor's terms.
class PresetTarget {
 public:
  virtual ~PresetTarget() = default;
  virtual void setFieldLayout(int32_t code) = 0;
  virtual void setStartTimecode(int32_t frames, int32_t dropFlag, int32_t rate) = 0;
  virtual void setTapeName(const std::string& name) = 0;
  virtual void setFrameRate(int32_t numerator, int32_t denominator) = 0;
  virtual void setScreenPadding(bool present, int32_t left, int32_t right, int32_t top, int32_t bottom) = 0;
  virtual void setPixelAspectRatio(int32_t code) = 0;
  virtual void setColorDescription(bool present, int32_t primaries, int32_t transfer, int32_t matrix) = 0;
  virtual void setColorRange(int32_t range) = 0;
  virtual void setGamma(bool present, float gamma) = 0;
  virtual void setAudioLabels(int32_t track, const std::vector<int32_t>& labels) = 0;
  virtual void setAudioLanguage(int32_t track, const std::string& language, bool isoCode) = 0;
  virtual void setTrackName(int32_t track, const std::string& name) = 0;
  virtual void setTrackOrder(int32_t track, int32_t index) = 0;
};

// Reads the preset text and sends its settings. Throws PresetFailure.
void sendPreset(const std::string& json, const PresetSource& source, PresetTarget& target);

// The text of the preset file; throws PresetFailure without a message when
// it cannot be read.
std::string readPresetFile(const std::string& path);

}  // namespace vorlan::metadata
