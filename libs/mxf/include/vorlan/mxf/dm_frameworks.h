#pragma once
// The AMWA AS-11 and UK DPP descriptive metadata frameworks: the AS-11 core
// framework, the segmentation frameworks and the UK DPP framework, added to a
// data model so that header metadata reads, keeps and writes them like the
// baseline sets. Items have dynamic local tags.
#include <cstdint>
#include <string_view>
#include <vector>

#include "vorlan/mxf/data_model.h"
#include "vorlan/mxf/header_metadata.h"

namespace vorlan::mxf {

// Set names as registered.
inline constexpr const char* kAs11CoreFramework = "AS11Fw";
inline constexpr const char* kSegmentationFramework = "DMSegFw";
inline constexpr const char* kAs11SegmentationFramework = "AS11SegFw";
inline constexpr const char* kDppFramework = "DPPFw";

// Registers AS11Fw with its ten items, DMSegFw and AS11SegFw with its two.
void registerAS11Extensions(DataModel& model);
// Registers DPPFw with its 37 items.
void registerDPPExtensions(DataModel& model);

// One framework item: its set, name, key, type, and whether the framework
// requires it.
struct FrameworkItemRow {
  const char* set;
  const char* name;
  UL key;
  ValueType type;
  bool required;
  int64_t absent;  // what a number's getter answers when the set lacks the item
};
struct FrameworkSetRow {
  const char* name;
  UL key;
  const char* parent;
};
// The framework tables (for checks against the registers).
const std::vector<FrameworkSetRow>& frameworkSets();
const std::vector<FrameworkItemRow>& frameworkItems();

// Typed reads of framework items that answer the framework's value for an
// absent item: empty text, the table's number, 16/9 for DPPPictureRatio,
// 2016-01-01 00:00:00 for DPPCompletionDate. Raise mxf::Error for a name the
// frameworks do not define or a stored value that does not fit its type.
std::u16string frameworkText(const MetadataSet& set, std::string_view item);
int64_t frameworkNumber(const MetadataSet& set, std::string_view item);
Rational frameworkRational(const MetadataSet& set, std::string_view item);
Timestamp frameworkTimestamp(const MetadataSet& set, std::string_view item);

// Descriptive metadata scheme labels for the Preface's DMSchemes.
extern const UL kAs11CoreScheme;
extern const UL kAs11SegmentationScheme;
extern const UL kDppScheme;

}  // namespace vorlan::mxf
