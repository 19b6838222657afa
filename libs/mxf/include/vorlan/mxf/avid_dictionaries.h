#pragma once
// The meta-dictionary (class, property and type definitions) and the
// default dictionary (data, container, codec and tagged-value definitions)
// of Avid-dialect headers, built from one table.
#include <cstddef>

#include "vorlan/mxf/data_model.h"
#include "vorlan/mxf/header_metadata.h"

namespace vorlan::mxf {

// Registers the definition sets and their items (registerAvidExtensions
// calls it).
void registerAvidDictionarySets(DataModel& model);

struct AvidDictionaryCounts {
  size_t classes = 0, properties = 0, types = 0;
  size_t taggedValueDefinitions = 0, dataDefinitions = 0, containerDefinitions = 0, codecDefinitions = 0;
};
AvidDictionaryCounts avidDictionaryCounts();

// Adds the MetaDictionary set with every definition; each property's
// identifier is given its tag in the primer first (fixed tags as the table
// has them, the others dynamic), and its LocalIdentification is that tag.
// References between definitions are resolved to instance ids.
MetadataSet& buildAvidMetaDictionary(HeaderMetadata& header);
// Adds the default Dictionary (after the meta-dictionary, whose class
// definitions the codec definitions name) and makes it the preface's.
MetadataSet& attachAvidDictionary(HeaderMetadata& header, MetadataSet& preface);

// The filtered read of an Avid header: the meta-dictionary and the
// dictionary (with every definition below them) are dropped once read, and
// the preface no longer names a dictionary; the packages and descriptors
// stay as they were read.
void dropAvidDictionaries(HeaderMetadata& header);
// The same from the file, faster: the definition sets are passed over
// unparsed rather than read and dropped. As HeaderMetadata::read(File&, …).
uint64_t readAvidHeaderWithoutDictionaries(HeaderMetadata& header, File& file, uint64_t packEnd,
                                           uint64_t headerByteCount);

}  // namespace vorlan::mxf
