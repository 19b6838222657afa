#pragma once
// The Avid dialect of header metadata: Avid's private items on the baseline
// sets (project edit rate, mob attributes, the picture and sound descriptor
// extensions), the AAF data definitions and the indirect values of tagged
// values.
#include <cstdint>
#include <string_view>
#include <vector>

#include "vorlan/mxf/data_model.h"
#include "vorlan/mxf/header_metadata.h"
#include "vorlan/mxf/ul.h"

namespace vorlan::mxf {

// Registers the Avid items in a data model (once per model). Their keys are
// Avid's own; the primer gives them dynamic tags.
void registerAvidExtensions(DataModel& model);

// The AAF legacy data definitions of picture and sound and the SMPTE time
// code data definition, as Avid files store them.
extern const UL kAvidPictureDataDefinition;
extern const UL kAvidSoundDataDefinition;
extern const UL kAvidTimecodeDataDefinition;

// Indirect values (big-endian mark, type identifier in AUID byte order,
// value): the 32-bit integer form (21 bytes) and the UTF-16 string form
// with a terminating zero.
std::vector<uint8_t> avidIndirectInt32(int32_t value);
std::vector<uint8_t> avidIndirectString(std::u16string_view value);

// A tagged value named name with an indirect value (TaggedValue set).
MetadataSet& addTaggedValue(HeaderMetadata& header, std::u16string_view name, std::vector<uint8_t> indirect);
// A tagged value list ("__AttributeList") whose children are further
// tagged values, appended with appendAttribute.
MetadataSet& addAttributeList(HeaderMetadata& header, std::u16string_view name);
MetadataSet& appendAttribute(MetadataSet& list, std::u16string_view name, int32_t value);

}  // namespace vorlan::mxf
