#pragma once
// The sound tracks of a source that a job can take. A file info lists the
// tracks its reader cannot deliver after these, with no channels.
#include <cstdint>

#include "trv/file_info.h"

namespace vorlan::tools {

inline int32_t deliveredAudioTracks(TRVFileInfo& info) {
  int32_t tracks = 0;
  while (tracks < info.getAudioTracks() && info.getChannelsInTrack(tracks) > 0) ++tracks;
  return tracks;
}

}  // namespace vorlan::tools
