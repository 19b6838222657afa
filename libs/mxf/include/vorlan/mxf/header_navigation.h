#pragma once
// Walking the structural metadata: the sets a reference array names and the
// packages of the content storage.
#include <vector>

#include "vorlan/mxf/header_metadata.h"

namespace vorlan::mxf {

// The sets an item's reference array names, without those that are not
// there (an absent item gives none).
std::vector<MetadataSet*> referencedSets(const MetadataSet& set, const char* item);
// The preface's content storage; null without one.
MetadataSet* contentStorage(HeaderMetadata& header);
// The packages of the preface's content storage, in order.
std::vector<MetadataSet*> contentPackages(HeaderMetadata& header);

}  // namespace vorlan::mxf
