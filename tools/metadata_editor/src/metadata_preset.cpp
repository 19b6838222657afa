#include "metadata_preset.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <fstream>
#include <sstream>

#include "audio_language_codes.h"
#include "editor_settings.h"
#include "picture_names.h"
#include "vorlan/tools/picture_models.h"
#include "vorlan/tools/timecode.h"

namespace vorlan::metadata {
namespace {

using Poco::Dynamic::Var;
using Poco::JSON::Object;

constexpr int32_t kLastFrameRateIndex = 10;

bool numeric(const Var& value) { return value.isNumeric() || value.isBoolean(); }

int32_t integer(const Var& value) { return value.convert<int32_t>(); }

// The value of a key that is converted whatever its kind; the fallback when
// the key is absent.
int32_t integerOr(const Object& preset, const std::string& key, int32_t fallback) {
  return preset.has(key) ? integer(preset.get(key)) : fallback;
}

class PresetReader {
 public:
  PresetReader(const Object& preset, const PresetSource& source, PresetTarget& target)
      : preset_(preset), source_(source), target_(target) {}

  void run() {
    if (typed("dominance", numeric)) target_.setFieldLayout(integer(preset_.get("dominance")));
    if (typed("start_TC", isText)) startTimecode();
    if (typed("tapeID", isText)) target_.setTapeName(preset_.get("tapeID").toString());
    if (typed("frameRates", numeric)) frameRate();
    if (typed("clap", numeric)) screenPadding();
    if (preset_.has("pixelAspectRatio")) target_.setPixelAspectRatio(integer(preset_.get("pixelAspectRatio")));
    colorDescription();
    if (preset_.has("range")) target_.setColorRange(integer(preset_.get("range")));
    if (preset_.has("gammaPresent")) gamma();
    if (preset_.has("labels")) labels();
    if (preset_.has("tracks")) tracks();
  }

 private:
  static bool isText(const Var& value) { return value.isString(); }

  bool typed(const std::string& key, bool (*kind)(const Var&)) const {
    return preset_.has(key) && kind(preset_.get(key));
  }

  void startTimecode() {
    const std::string text = preset_.get("start_TC").toString();
    const int32_t frames = tools::timecodeTextToFrames(text, source_.timecodeRate);
    if (frames == -1) throw PresetFailure("");
    target_.setStartTimecode(frames, tools::isDropFrameTimecode(text) ? 1 : 0, source_.timecodeRate);
  }

  void frameRate() {
    const int32_t index = integer(preset_.get("frameRates"));
    if (index < 0 || index > kLastFrameRateIndex) throw PresetFailure("frameRates out of range");
    const auto rate = Orn::createFrameRate(index);
    int32_t shift = source_.interlaced ? 1 : 0;
    if (typed("fiel", numeric)) {
      const int32_t field = integer(preset_.get("fiel"));
      if (field < 0 || field > 1) throw PresetFailure("fiel out of range");
      const int32_t stored = integerOr(preset_, "dominanceStored", 0);
      const int32_t order = integerOr(preset_, "displayOrder", 0);
      target_.setFieldLayout(fieldLayoutFromPreset(field, source_.wrapperKind, order, stored));
      shift = field;
    }
    target_.setFrameRate(rate->getNumerator() >> shift, rate->getDenominator());
  }

  void screenPadding() {
    const bool present = integer(preset_.get("clap")) != 0;
    const int32_t left = integerOr(preset_, "leftClap", 0);
    const int32_t right = integerOr(preset_, "rightClap", 0);
    const int32_t top = integerOr(preset_, "topClap", 0);
    const int32_t bottom = integerOr(preset_, "bottomClap", 0);
    target_.setScreenPadding(present, left, right, top, bottom);
  }

  void colorDescription() {
    const int32_t primaries = integerOr(preset_, "colorPrimaries", source_.colorPrimaries);
    const int32_t transfer = integerOr(preset_, "transferCharacteristics", source_.transferCharacteristics);
    const int32_t matrix = integerOr(preset_, "matrixCoefficients", source_.matrixCoefficients);
    if (primaries == source_.colorPrimaries && transfer == source_.transferCharacteristics &&
        matrix == source_.matrixCoefficients)
      return;
    const bool present = primaries != -1 && transfer != -1 && matrix != -1;
    target_.setColorDescription(present, primaries, transfer, matrix);
  }

  void gamma() {
    const bool present = preset_.get("gammaPresent").convert<bool>();
    const float value = preset_.has("gamma") ? preset_.get("gamma").convert<float>() : 0.0f;
    if (present && !gammaFits(value)) throw PresetFailure("gamma out of range");
    target_.setGamma(present, value);
  }

  // One label per channel of the source, track by track; channels past the
  // list's end get -1.
  void labels() {
    const Poco::JSON::Array::Ptr list = preset_.getArray("labels");
    if (!list) throw PresetFailure("labels is not an array");
    std::vector<int32_t> all;
    for (size_t i = 0; i < list->size(); ++i) {
      const Var element = list->get(static_cast<unsigned>(i));
      all.push_back(numeric(element) ? integer(element) : -1);
    }
    size_t offset = 0;
    for (size_t track = 0; track < source_.channelsPerTrack.size(); ++track) {
      const int32_t channels = source_.channelsPerTrack[track];
      if (channels < 0 || static_cast<size_t>(channels) > kMaxLabelsPerTrack)
        throw PresetFailure("channel count out of range");
      std::vector<int32_t> labels(static_cast<size_t>(channels), -1);
      for (size_t c = 0; c < labels.size() && offset + c < all.size(); ++c) labels[c] = all[offset + c];
      target_.setAudioLabels(static_cast<int32_t>(track), labels);
      offset += labels.size();
    }
  }

  void tracks() {
    const Poco::JSON::Array::Ptr list = preset_.getArray("tracks");
    if (!list) throw PresetFailure("tracks is not an array");
    for (size_t i = 0; i < list->size(); ++i) {
      const Object::Ptr element = list->getObject(static_cast<unsigned>(i));
      if (!element) throw PresetFailure("a track is not an object");
      const auto track = static_cast<int32_t>(i);
      if (element->has("languageTag") && element->has("iso")) {
        const int32_t iso = integer(element->get("iso"));
        const int32_t tag = integer(element->get("languageTag"));
        target_.setAudioLanguage(track, audioLanguageText(iso, tag), iso != 0);
      }
      if (element->has("name")) target_.setTrackName(track, element->get("name").toString());
      if (element->has("newIndex")) target_.setTrackOrder(track, integer(element->get("newIndex")));
    }
  }

  const Object& preset_;
  const PresetSource& source_;
  PresetTarget& target_;
};

}  // namespace

void sendPreset(const std::string& json, const PresetSource& source, PresetTarget& target) {
  try {
    Poco::JSON::Parser parser;
    const Var root = parser.parse(json);
    if (root.type() != typeid(Object::Ptr)) throw PresetFailure("the preset is not a JSON object");
    const Object::Ptr preset = root.extract<Object::Ptr>();
    PresetReader(*preset, source, target).run();
  } catch (const PresetFailure&) {
    throw;
  } catch (const Poco::Exception& e) {
    throw PresetFailure(e.displayText());
  } catch (const std::exception& e) {
    throw PresetFailure(e.what());
  }
}

std::string readPresetFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw PresetFailure("");
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) throw PresetFailure("");
  return text.str();
}

}  // namespace vorlan::metadata
