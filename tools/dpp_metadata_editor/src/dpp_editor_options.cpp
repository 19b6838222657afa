#include "dpp_editor_options.h"

#include <cstdint>

#include "vorlan/common/text_encoding.h"

namespace vorlan::dpp {
namespace {

using tools::OptionKind;
using tools::OptionRow;

#define DPP_OPTION(name) OptionRow{OptionKind::Value, name, name, name}
constexpr OptionRow kRows[] = {
    tools::kHelpOption,
    {OptionKind::Value, "source", "source", "source", true},
    {OptionKind::Value, "root", "root", "root", true},
    {OptionKind::Value, "targetDirectory", "targetDirectory", "targetDirectory", true},
    {OptionKind::Flag, "override", "override", "override if file exists"},
    {OptionKind::Flag, "makeCopy", "makeCopy", "copy file"},
    DPP_OPTION("seriesTitle"), DPP_OPTION("programmeTitle"), DPP_OPTION("episodeTitle"),
    DPP_OPTION("audioTrackLayout"), DPP_OPTION("primaryAudioLanguage"), DPP_OPTION("ccPresent"),
    DPP_OPTION("ccType"), DPP_OPTION("ccLanguage"), DPP_OPTION("productionNumber"), DPP_OPTION("synopsis"),
    DPP_OPTION("originator"), DPP_OPTION("copyrightYear"), DPP_OPTION("otherIdentifier"),
    DPP_OPTION("otherIdentifierType"), DPP_OPTION("genre"), DPP_OPTION("distributor"), DPP_OPTION("pictureRatio"),
    DPP_OPTION("is3D"), DPP_OPTION("3DType"), DPP_OPTION("productPlacement"), DPP_OPTION("FPAPass"),
    DPP_OPTION("FPAManufacturer"), DPP_OPTION("FPAVersion"), DPP_OPTION("videoComments"),
    DPP_OPTION("secondaryAudioLanguage"), DPP_OPTION("tertiaryAudioLanguage"), DPP_OPTION("audioLoudnessStandard"),
    DPP_OPTION("audioComments"), DPP_OPTION("lineUpStart"), DPP_OPTION("identClockStart"),
    DPP_OPTION("totalNumberOfParts"), DPP_OPTION("totalProgrammeDuration"), DPP_OPTION("audioDescriptionPresent"),
    DPP_OPTION("audioDescriptionType"), DPP_OPTION("openCaptionsPresent"), DPP_OPTION("openCaptionsType"),
    DPP_OPTION("openCaptionsLanguage"), DPP_OPTION("signingPresent"), DPP_OPTION("signLanguage"),
    DPP_OPTION("completionYear"), DPP_OPTION("completionMonth"), DPP_OPTION("completionDay"),
    DPP_OPTION("completionHour"), DPP_OPTION("completionMinute"), DPP_OPTION("completionSecond"),
    DPP_OPTION("completionMSecond"), DPP_OPTION("haveTextlessElements"), DPP_OPTION("textlessElementsExist"),
    DPP_OPTION("programmeHasText"), DPP_OPTION("programmeTextLanguage"), DPP_OPTION("contactEmail"),
    DPP_OPTION("contactTelephoneNumber"), DPP_OPTION("afd"),
};
#undef DPP_OPTION
static_assert(std::size(kRows) == 6 + 53);

enum class Value {
  Text,         // the text as it is
  Placeholder,  // the text with the source's values put in for placeholders
  Integer,      // a 32-bit integer
  Low16,        // the integer's low 16 bits
  Frames32,     // an unsigned frame count
  Frames64,     // a 64-bit frame count
};

struct Applied {
  const char* option;
  Value value;
  void (TRVDPPInfoEditor::*text)(const wchar_t*) = nullptr;
  void (TRVDPPInfoEditor::*number)(int32_t) = nullptr;
  void (TRVDPPInfoEditor::*frames32)(uint32_t) = nullptr;
  void (TRVDPPInfoEditor::*frames64)(int64_t) = nullptr;
};

using E = TRVDPPInfoEditor;
constexpr Applied text(const char* o, void (E::*s)(const wchar_t*), Value v = Value::Text) { return {o, v, s}; }
constexpr Applied placeholder(const char* o, void (E::*s)(const wchar_t*)) { return {o, Value::Placeholder, s}; }
constexpr Applied number(const char* o, void (E::*s)(int32_t), Value v = Value::Integer) {
  return {o, v, nullptr, s};
}

// The order in which the editor is given the values.
constexpr Applied kApplied[] = {
    placeholder("episodeTitle", &E::setEpisodeTitleNumber),
    placeholder("seriesTitle", &E::setSeriesTitle),
    placeholder("programmeTitle", &E::setProgrammeTitle),
    placeholder("synopsis", &E::setSynopsis),
    number("audioTrackLayout", &E::setAudioTrackLayout),
    text("primaryAudioLanguage", &E::setPrimaryAudioLanguage),
    number("ccPresent", &E::setClosedCaptionsPresent),
    number("ccType", &E::setClosedCaptionsType),
    text("ccLanguage", &E::setClosedCaptionsLanguage),
    placeholder("productionNumber", &E::setProductionNumber),
    text("originator", &E::setOriginator),
    number("copyrightYear", &E::setCopyrightYear),
    text("otherIdentifier", &E::setOtherIdentifier),
    text("otherIdentifierType", &E::setOtherIdentifierType),
    text("genre", &E::setGenre),
    text("distributor", &E::setDistributor),
    number("pictureRatio", &E::setPictureRatio),
    number("is3D", &E::set3D),
    number("3DType", &E::set3DType),
    number("productPlacement", &E::setProductPlacement),
    number("FPAPass", &E::setFPAPass),
    text("FPAManufacturer", &E::setFPAManufacturer),
    text("FPAVersion", &E::setFPAVersion),
    text("videoComments", &E::setVideoComments),
    text("secondaryAudioLanguage", &E::setSecondaryAudioLanguage),
    text("tertiaryAudioLanguage", &E::setTertiaryAudioLanguage),
    number("audioLoudnessStandard", &E::setAudioLoudnessStandard),
    text("audioComments", &E::setAudioComments),
    {"lineUpStart", Value::Frames32, nullptr, nullptr, &E::setLineUpStart},
    {"identClockStart", Value::Frames32, nullptr, nullptr, &E::setIdentClockStart},
    number("totalNumberOfParts", &E::setTotalNumberOfParts, Value::Low16),
    // Applied as the frame count it is, beside the number of parts.
    {"totalProgrammeDuration", Value::Frames64, nullptr, nullptr, nullptr, &E::setTotalProgrammeDuration},
    number("audioDescriptionPresent", &E::setAudioDescriptionPresent),
    number("audioDescriptionType", &E::setAudioDescriptionType),
    number("openCaptionsPresent", &E::setOpenCaptionsPresent),
    number("openCaptionsType", &E::setOpenCaptionsType),
    text("openCaptionsLanguage", &E::setOpenCaptionsLanguage),
    number("signingPresent", &E::setSigningPresent),
    number("signLanguage", &E::setSignLanguage),
    number("completionYear", &E::setCompletionYear),
    number("completionMonth", &E::setCompletionMonth),
    number("completionDay", &E::setCompletionDay),
    number("completionHour", &E::setCompletionHour),
    number("completionMinute", &E::setCompletionMinute),
    number("completionSecond", &E::setCompletionSecond),
    number("completionMSecond", &E::setCompletionQmsec),
    number("haveTextlessElements", &E::setTextlessElementsExistPresent),
    number("textlessElementsExist", &E::setTextlessElementsExist),
    number("programmeHasText", &E::setProgrammeHasText),
    text("programmeTextLanguage", &E::setProgrammeTextLanguage),
    text("contactEmail", &E::setContactEmail),
    text("contactTelephoneNumber", &E::setContactTelephoneNumber),
    number("afd", &E::setAFD),
};
static_assert(std::size(kApplied) == 53);

// The values each integer option's item can hold; options not named take
// every 32-bit integer (the flags, the picture ratio's two halves, and the
// number of parts, whose low 16 bits are meant). A value outside its range
// would be written as another one.
struct Range {
  const char* option;
  int64_t low, high;
};
constexpr int64_t kByteOrNone = -1;  // -1 is the record's "none" of the coded bytes
constexpr Range kRanges[] = {
    {"audioTrackLayout", kByteOrNone, 0xFF}, {"ccType", kByteOrNone, 0xFF},
    {"copyrightYear", 0, 0xFFFF},             {"3DType", kByteOrNone, 0xFF},
    {"FPAPass", kByteOrNone, 0xFF},           {"audioLoudnessStandard", kByteOrNone, 0xFF},
    {"lineUpStart", 0, INT32_MAX},            {"identClockStart", 0, INT32_MAX},
    {"totalProgrammeDuration", 0, INT32_MAX}, {"audioDescriptionType", kByteOrNone, 0xFF},
    {"openCaptionsType", kByteOrNone, 0xFF},  {"signingPresent", kByteOrNone, 0xFF},
    {"signLanguage", kByteOrNone, 0xFF},      {"completionYear", INT16_MIN, INT16_MAX},
    {"completionMonth", 0, 0xFF},             {"completionDay", 0, 0xFF},
    {"completionHour", 0, 0xFF},              {"completionMinute", 0, 0xFF},
    {"completionSecond", 0, 0xFF},            {"completionMSecond", 0, 0xFF},
    {"afd", 0, 15},
};

void replaceFirst(std::wstring& text, const wchar_t* placeholder, const wchar_t* value) {
  const std::wstring key(placeholder);
  const size_t at = text.find(key);
  if (at != std::wstring::npos) text.replace(at, key.size(), value ? value : L"");
}

}  // namespace

std::span<const tools::OptionRow> editorOptionRows() { return kRows; }

std::wstring expandPlaceholders(std::wstring text, TRVDPPInfo& source) {
  replaceFirst(text, L"[series_title]", source.getSeriesTitle());
  replaceFirst(text, L"[programme_title]", source.getProgrammeTitle());
  replaceFirst(text, L"[episode_title]", source.getEpisodeTitleNumber());
  replaceFirst(text, L"[production_number]", source.getProductionNumber());
  replaceFirst(text, L"[synopsis]", source.getSynopsis());
  return text;
}

std::optional<std::string> unfitOption(const GivenOptions& given) {
  for (const Range& r : kRanges) {
    if (!given.has(r.option)) continue;
    const int64_t value = given.integer(r.option);
    if (value < r.low || value > r.high) return r.option;
  }
  return std::nullopt;
}

std::optional<std::string> positionBeforeStart(const GivenOptions& given, int64_t firstFrame) {
  for (const char* option : {"lineUpStart", "identClockStart"})
    if (given.has(option) && given.integer(option) < firstFrame) return option;
  return std::nullopt;
}

void applyGivenOptions(const GivenOptions& given, TRVDPPInfo& source, TRVDPPInfoEditor& editor) {
  for (const Applied& a : kApplied) {
    if (!given.has(a.option)) continue;
    switch (a.value) {
      case Value::Text:
        (editor.*a.text)(fromUtf8(given.text(a.option)).c_str());
        break;
      case Value::Placeholder:
        (editor.*a.text)(expandPlaceholders(fromUtf8(given.text(a.option)), source).c_str());
        break;
      case Value::Integer:
        (editor.*a.number)(given.integer(a.option));
        break;
      case Value::Low16:
        (editor.*a.number)(static_cast<uint16_t>(given.integer(a.option)));
        break;
      case Value::Frames32:
        (editor.*a.frames32)(static_cast<uint32_t>(given.integer(a.option)));
        break;
      case Value::Frames64:
        (editor.*a.frames64)(given.integer(a.option));
        break;
    }
  }
}

}  // namespace vorlan::dpp
