/*
 * Describes the AS-11 and UK DPP descriptive frameworks as extensions of the data model and reads
 * their items from metadata sets. Short tables per framework are expanded into flat item rows,
 * with each item key computed from the item's place in its table. The register functions enter the
 * chosen rows into a DataModel. The reading functions use the same rows to reject unknown item
 * names, and fall back to a default when a set lacks the item.
 */
#include "vorlan/mxf/dm_frameworks.h"

#include "vorlan/mxf/error.h"

namespace vorlan::mxf {
namespace {

// Item keys: the framework's prefix, the item's number in byte 15 (AS-11)
// or byte 14 (UK DPP), counted from 1 in table order.
UL itemKey(const UL& prefix, int byte, int number) {
  UL key = prefix;
  // The third AS-11 core row, AS11EpisodeTitleNumber, gets 0x03 in byte 15. One byte holds the
  // number, so a table can have at most 255 rows before the numbers wrap to 0.
  key.bytes[byte] = static_cast<uint8_t>(number);
  return key;
}

const UL kAs11CoreItem{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x07, 0x01, 0x0b, 0x01, 0x01, 0x00}};
const UL kAs11SegItem{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x07, 0x01, 0x0b, 0x02, 0x01, 0x00}};
const UL kDppItem{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x0d, 0x0c, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00}};

struct NamedType {
  const char* name;
  ValueType type;
  bool required;
  // Returned by frameworkNumber when the set lacks the item; the text, rational and timestamp
  // functions ignore it.
  int64_t absent = 0;
};

namespace rows {
using enum ValueType;

// Row order determines the keys: a row inserted in the middle or removed changes the key of each
// row after it, so new rows belong at the end.
const NamedType kAs11Core[] = {
    {"AS11SeriesTitle", Utf16String, true},          {"AS11ProgrammeTitle", Utf16String, true},
    {"AS11EpisodeTitleNumber", Utf16String, true},   {"AS11ShimName", Utf16String, true},
    {"AS11AudioTrackLayout", UInt8, true},           {"AS11PrimaryAudioLanguage", Utf16String, true},
    {"AS11ClosedCaptionsPresent", Boolean, true},    {"AS11ClosedCaptionsType", UInt8, false, 255},
    {"AS11ClosedCaptionsLanguage", Utf16String, false}, {"AS11ShimVersion", Version, true},
};

const NamedType kAs11Segmentation[] = {{"AS11PartNumber", UInt16, true}, {"AS11PartTotal", UInt16, true}};

// DPPPictureRatio is the ninth row and so has 0x09 in byte 14. An absent value of -1 lies outside
// what UInt8 and Boolean can hold, which lets a caller tell a missing item from a stored 0;
// DPPFPAPass names none and reads as 0 when missing.
const NamedType kDpp[] = {
    {"DPPProductionNumber", Utf16String, true},      {"DPPSynopsis", Utf16String, true},
    {"DPPOriginator", Utf16String, true},            {"DPPCopyrightYear", UInt16, true},
    {"DPPOtherIdentifier", Utf16String, false},      {"DPPOtherIdentifierType", Utf16String, false},
    {"DPPGenre", Utf16String, false},                {"DPPDistributor", Utf16String, false},
    {"DPPPictureRatio", Rational, false},            {"DPP3D", Boolean, true},
    {"DPP3DType", UInt8, false, -1},                     {"DPPProductPlacement", Boolean, false, -1},
    {"DPPFPAPass", UInt8, false},                    {"DPPFPAManufacturer", Utf16String, false},
    {"DPPFPAVersion", Utf16String, false},           {"DPPVideoComments", Utf16String, false},
    {"DPPSecondaryAudioLanguage", Utf16String, true}, {"DPPTertiaryAudioLanguage", Utf16String, true},
    {"DPPAudioLoudnessStandard", UInt8, true},       {"DPPAudioComments", Utf16String, false},
    {"DPPLineUpStart", Int64, true},                 {"DPPIdentClockStart", Int64, true},
    {"DPPTotalNumberOfParts", UInt16, true},         {"DPPTotalProgrammeDuration", Int64, true},
    {"DPPAudioDescriptionPresent", Boolean, true},   {"DPPAudioDescriptionType", UInt8, false, -1},
    {"DPPOpenCaptionsPresent", Boolean, true},       {"DPPOpenCaptionsType", UInt8, false, -1},
    {"DPPOpenCaptionsLanguage", Utf16String, false}, {"DPPSigningPresent", UInt8, true},
    {"DPPSignLanguage", UInt8, false, -1},               {"DPPCompletionDate", Timestamp, true},
    {"DPPTextlessElementsExist", Boolean, false},    {"DPPProgrammeHasText", Boolean, false},
    {"DPPProgrammeTextLanguage", Utf16String, false}, {"DPPContactEmail", Utf16String, true},
    {"DPPContactTelephoneNumber", Utf16String, true},
};

}  // namespace rows

template <size_t N>
void addRows(std::vector<FrameworkItemRow>& rows, const char* set, const NamedType (&items)[N], const UL& prefix,
             int byte) {
  for (size_t i = 0; i < N; ++i)
    rows.push_back({set, items[i].name, itemKey(prefix, byte, static_cast<int>(i + 1)), items[i].type, items[i].required,
                    items[i].absent});
}

// Works in the order of the given names, not of the tables, so a parent must come earlier in the
// list or be in the model already. Each set is registered before its items, which need it as
// owner. A name without a row is passed over silently.
void registerSets(DataModel& model, std::initializer_list<const char*> sets) {
  for (const char* name : sets) {
    for (const FrameworkSetRow& s : frameworkSets())
      if (std::string_view(s.name) == name) model.registerSet(s.name, s.key, s.parent);
    // These items have no fixed local tag, hence the 0: findItemByTag never returns them, and they
    // are found by name or key.
    for (const FrameworkItemRow& item : frameworkItems())
      if (std::string_view(item.set) == name) model.registerItem(item.set, item.name, item.key, 0, item.type, !item.required);
  }
}

}  // namespace

const UL kAs11CoreScheme{{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x07, 0x01, 0x0b, 0x01, 0x00, 0x00}};
const UL kAs11SegmentationScheme{{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x07, 0x01, 0x0b, 0x02, 0x00, 0x00}};
const UL kDppScheme{{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0d, 0x0c, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00}};

// The segmentation framework has no items of its own and serves as the parent of the AS-11 one,
// which therefore passes isA for both it and DescriptiveFramework. The model must already hold
// DescriptiveFramework.
const std::vector<FrameworkSetRow>& frameworkSets() {
  static const std::vector<FrameworkSetRow> rows = {
      {kAs11CoreFramework, {{0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x07, 0x01, 0x0b, 0x01, 0x01, 0x00}}, "DescriptiveFramework"},
      {kSegmentationFramework, {{0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x07, 0x01, 0x01, 0x01, 0x01, 0x00}}, "DescriptiveFramework"},
      {kAs11SegmentationFramework, {{0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x07, 0x01, 0x0b, 0x02, 0x01, 0x00}}, kSegmentationFramework},
      {kDppFramework, {{0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x0c, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00}}, "DescriptiveFramework"},
  };
  return rows;
}

const std::vector<FrameworkItemRow>& frameworkItems() {
  // The lambda fills the table once, on the first call. Numbering starts again at 1 in each
  // addRows call, so the order of the three calls does not affect the keys.
  static const std::vector<FrameworkItemRow> rows = [] {
    std::vector<FrameworkItemRow> out;
    addRows(out, kAs11CoreFramework, rows::kAs11Core, kAs11CoreItem, 15);
    addRows(out, kAs11SegmentationFramework, rows::kAs11Segmentation, kAs11SegItem, 15);
    addRows(out, kDppFramework, rows::kDpp, kDppItem, 14);
    return out;
  }();
  return rows;
}

// Searches all frameworks together and takes the first match, so item names must be unique across
// them.
const FrameworkItemRow& frameworkRow(std::string_view item) {
  for (const FrameworkItemRow& row : frameworkItems())
    if (item == row.name) return row;
  throw Error("no framework item " + std::string(item));
}

std::u16string frameworkText(const MetadataSet& set, std::string_view item) {
  // Called only for its throw: a misspelt name fails here instead of passing for an absent item.
  frameworkRow(item);
  return set.has(item) ? set.getString(item) : std::u16string();
}

// Int64 items use the signed getter and the rest the unsigned one. When missing,
// AS11ClosedCaptionsType gives 255, DPP3DType gives -1, and a row without an absent value gives 0.
int64_t frameworkNumber(const MetadataSet& set, std::string_view item) {
  const FrameworkItemRow& row = frameworkRow(item);
  if (!set.has(item)) return row.absent;
  return row.type == ValueType::Int64 ? set.getInt(item) : static_cast<int64_t>(set.getUInt(item));
}

Rational frameworkRational(const MetadataSet& set, std::string_view item) {
  frameworkRow(item);
  // The default suits DPPPictureRatio, the one Rational item in the tables.
  return set.has(item) ? set.getRational(item) : Rational{16, 9};
}

Timestamp frameworkTimestamp(const MetadataSet& set, std::string_view item) {
  frameworkRow(item);
  // A caller that must tell this default from a stored value has to ask set.has first.
  return set.has(item) ? set.getTimestamp(item) : Timestamp{2016, 1, 1, 0, 0, 0, 0};
}

// The segmentation framework precedes its AS-11 child because registerSet needs the parent. A
// second call on the same model throws, as the sets are then defined twice.
void registerAS11Extensions(DataModel& model) {
  registerSets(model, {kAs11CoreFramework, kSegmentationFramework, kAs11SegmentationFramework});
}

void registerDPPExtensions(DataModel& model) { registerSets(model, {kDppFramework}); }

}  // namespace vorlan::mxf
