#pragma once
// ST 377-4 multichannel audio labels of the OP1a metadata editor: the
// requested channel label codes and spoken language of each sound track,
// compared with what the file holds and, where they differ, written as new
// channel and soundfield-group label sub-descriptors.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vorlan/mxf/header_metadata.h"

class TRVFileInfo;

namespace vorlan::op1aedit {

struct LabelRequests {
  std::map<int32_t, std::vector<int32_t>> labels;  // by sound track, one code per channel
  std::map<int32_t, std::string> languages;        // by sound track
};

// The registered label of a channel code, or false for a code without one.
bool channelLabel(int32_t code, mxf::UL& label, std::u16string& tag);
// The soundfield group of a whole track's codes, or false.
bool soundfieldGroup(const std::vector<int32_t>& codes, mxf::UL& label, std::u16string& tag);

// Relabels the sound descriptors (in the order of the file info's sound
// tracks) whose request differs from what the file info reports.
void relabelAudioChannels(mxf::HeaderMetadata& header, const std::vector<mxf::MetadataSet*>& soundDescriptors,
                          LabelRequests& requests, TRVFileInfo& info);

}  // namespace vorlan::op1aedit
