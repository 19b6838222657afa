#pragma once
// Channel types and spoken language of one sound track from its ST 377-4
// MCA label sub-descriptors.
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "vorlan/mxf/header_metadata.h"

namespace vorlan::op1a {

struct TrackLabels {
  std::vector<int32_t> channelTypes;  // one per channel, -2 when unlabelled
  std::string language;
};

// soundfieldGroups collects the link ids of the accepted soundfield groups
// (across tracks, as channel labels refer to them by id).
TrackLabels readTrackLabels(const mxf::MetadataSet& descriptor, int32_t channels, std::set<mxf::Uuid>& soundfieldGroups);

}  // namespace vorlan::op1a
