#include "editor_settings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

#include "picture_names.h"
#include "trv/glue/timecode.h"
#include "vorlan/tools/timecode.h"

namespace vorlan::metadata {
namespace {

constexpr char kListSeparator = ':';
constexpr char kTimecodeSeparator = '-';

// A value failing its check.
struct BadValue {};

// The parts of a list value, read from the left: each is the text up to the
// next separator; a part the value lacks is empty.
class Parts {
 public:
  Parts(std::string text, char separator) : rest_(std::move(text)), separator_(separator) {}

  std::string next() {
    const size_t at = rest_.find(separator_);
    std::string part = rest_.substr(0, at);
    rest_ = at == std::string::npos ? std::string() : rest_.substr(at + 1);
    return part;
  }
  int32_t nextInteger();
  float nextReal();
  bool nextFlag() { return nextInteger() != 0; }

 private:
  std::string rest_;
  char separator_;
};

// Decimal text to a 32-bit integer: leading white space, a sign and digits;
// reading stops at the first other character.
int32_t integerOf(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max())
    throw BadValue{};
  return static_cast<int32_t>(value);
}

float realOf(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const float value = std::strtof(begin, &end);
  if (end == begin || errno == ERANGE) throw BadValue{};
  return value;
}

int32_t Parts::nextInteger() { return integerOf(next()); }
float Parts::nextReal() { return realOf(next()); }

// A two-part value: the text before the first separator and all after it.
std::pair<std::string, std::string> splitTwo(const std::string& value) {
  const size_t at = value.find(kListSeparator);
  if (at == std::string::npos) throw BadValue{};
  return {value.substr(0, at), value.substr(at + 1)};
}

int32_t lightLevel(Parts& parts) {
  const int32_t level = parts.nextInteger();
  if (level < 0 || level > 0xFFFF) throw BadValue{};
  return level;
}

using S = MetadataEditorSettings;
using Handler = std::function<void(S&, const std::string&)>;

void takeFieldDominance(S& s, const std::string& v) {
  Parts p(v, kListSeparator);
  s.layoutScanType = scanTypeFromName(p.next());
  s.layoutDominance = fieldDominanceFromName(p.next());
  s.layoutStorage = fieldStorageFromName(p.next());
}

void takeColorPrimaries(S& s, const std::string& v) {
  Parts p(v, kListSeparator);
  s.colorDescriptionPresent = p.nextFlag();
  s.primariesCode = colorPrimariesFromName(p.next());
  s.transferCode = transferCharacteristicsFromName(p.next());
  s.matrixCode = matrixCoefficientsFromName(p.next());
}

void takeGamma(S& s, const std::string& v) {
  const auto [flag, real] = splitTwo(v);
  s.gammaFlag = integerOf(flag) != 0;
  s.gammaValue = realOf(real);
  if (s.gammaFlag && !gammaFits(s.gammaValue)) throw BadValue{};
}

void takeScreenPadding(S& s, const std::string& v) {
  Parts p(v, kListSeparator);
  s.paddingFlag = p.nextFlag();
  s.paddingLeft = p.nextInteger();
  s.paddingRight = p.nextInteger();
  s.paddingTop = p.nextInteger();
  s.paddingBottom = p.nextInteger();
}

void takeApertureDimensions(S& s, const std::string& v) {
  Parts p(v, kListSeparator);
  s.apertureFlag = p.nextFlag();
  for (float& value : s.apertureValues) {
    value = p.nextReal();
    if (s.apertureFlag && !apertureFits(value)) throw BadValue{};
  }
}

void takeCropLength(S& s, const std::string& v) {
  s.cropGiven = true;
  Parts p(v, kListSeparator);
  s.cropStart = p.nextInteger();
  s.cropEnd = p.nextInteger();
}

void takeName(S& s, const std::string& v) {
  Parts p(v, kListSeparator);
  s.nameText = p.next();
  s.nameValue = p.nextInteger();
}

void takeHdrColor(S& s, const std::string& v) {
  s.hdrColorGiven = true;
  Parts p(v, kListSeparator);
  s.masteringPreset = p.nextInteger();
  s.masteringMinLuminance = p.nextReal();
  s.masteringMaxLuminance = p.nextReal();
  int32_t units = 0;
  if (!luminanceUnits(s.masteringMinLuminance, units) || !luminanceUnits(s.masteringMaxLuminance, units))
    throw BadValue{};
}

void takeLightLevel(S& s, const std::string& v) {
  s.lightLevelGiven = true;
  Parts p(v, kListSeparator);
  s.lightLevelPresent = p.nextInteger() != 0;
  s.maxContentLightLevel = lightLevel(p);
  s.maxFrameAverageLightLevel = lightLevel(p);
}

void takeStartTimecode(S& s, const std::string& v) {
  s.startTimecodeGiven = true;
  Parts p(v, kTimecodeSeparator);
  s.startTimecodeFrames = p.nextInteger();
  s.startTimecodeDropFlag = tools::dropFrameFromText(p.next());
}

void takeTrackName(S& s, const std::string& v) {
  const auto [track, name] = splitTwo(v);
  s.trackNames[integerOf(track)] = name;
}

void takeTrackIndex(S& s, const std::string& v) {
  const auto [track, index] = splitTwo(v);
  s.trackIndexes[integerOf(track)] = integerOf(index);
}

void takeAudioLabels(S& s, const std::string& v) {
  Parts p(v, kListSeparator);
  const int32_t track = p.nextInteger();
  const int32_t count = p.nextInteger();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t label = p.nextInteger();
    std::vector<int32_t>& labels = s.audioLabelLists[track];
    if (labels.size() >= kMaxLabelsPerTrack) throw BadValue{};
    labels.push_back(label);
  }
}

void takeAudioLanguage(S& s, const std::string& v) {
  Parts p(v, kListSeparator);
  const int32_t track = p.nextInteger();
  std::string language = p.next();
  const bool flag = p.nextFlag();
  s.audioLanguages[track] = {std::move(language), flag};
}

const std::map<std::string, Handler>& handlers() {
  static const std::map<std::string, Handler> table = {
      {"preset", [](S& s, const std::string& v) { s.presetPath = v; }},
      {"tapeId",
       [](S& s, const std::string& v) {
         s.tapeIdGiven = true;
         s.tapeIdText = v;
       }},
      {"afd", [](S& s, const std::string& v) { s.afdValue = integerOf(v); }},
      {"ccLine", [](S& s, const std::string& v) { s.ccLineValue = integerOf(v); }},
      {"colorRange", [](S& s, const std::string& v) { s.colorRangeValue = integerOf(v); }},
      {"timecodeTrack", [](S& s, const std::string& v) { s.timecodeTrackValue = integerOf(v); }},
      {"frameRate", [](S& s, const std::string& v) { frameRateRatioFromName(v, s.rateNumerator, s.rateDenominator); }},
      {"fieldDominance", takeFieldDominance},
      {"colorPrimaries", takeColorPrimaries},
      {"gamma", takeGamma},
      {"screenPadding", takeScreenPadding},
      {"apertureDimensions", takeApertureDimensions},
      {"cropLength", takeCropLength},
      {"name", takeName},
      {"HDRColor", takeHdrColor},
      {"HDRLightLevel", takeLightLevel},
      {"startTimecode", takeStartTimecode},
      {"trackName", takeTrackName},
      {"trackIndex", takeTrackIndex},
      {"audioLabels", takeAudioLabels},
      {"audioLanguage", takeAudioLanguage},
  };
  return table;
}

}  // namespace

bool takeOption(MetadataEditorSettings& settings, const std::string& name, const std::string& value) {
  const auto handler = handlers().find(name);
  if (handler == handlers().end()) return true;
  try {
    handler->second(settings, value);
    return true;
  } catch (const BadValue&) {
    return false;
  }
}

bool gammaFits(double gamma) { return std::isfinite(gamma) && gamma >= -32768.0 && gamma < 32768.0; }

bool apertureFits(double dimension) { return std::isfinite(dimension) && dimension >= 0.0 && dimension < 65536.0; }

bool luminanceUnits(double candelas, int32_t& units) {
  const double scaled = std::round(candelas * 10000.0);
  if (!std::isfinite(scaled) || scaled < std::numeric_limits<int32_t>::min() ||
      scaled > std::numeric_limits<int32_t>::max())
    return false;
  units = static_cast<int32_t>(scaled);
  return true;
}

bool startTimecodeFits(int32_t frames, int32_t dropFlag, int32_t rate) {
  if (rate <= 0) return true;
  const bool drop = dropFlag == 1;
  if (drop && !trv::rateHasDropFrame(rate)) return false;
  return frames < trv::framesPerDay(rate, drop);
}

}  // namespace vorlan::metadata
