#pragma once
// The sound tracks of a source that a job can take. A file info lists the
// tracks its reader cannot deliver after these, with no channels.
#include <cstdint>

#include "trv/file_info.h"

namespace vorlan::tools {

// The most target channels a job makes. Every target channel is a track or
// a part of one that the job declares, a route it sets and a slot the
// engine's audio stage keeps: a count far beyond any delivery (2147483647)
// would have a tool declare tracks until memory runs out, and one below
// zero reaches the audio stage as a count near the 32-bit unsigned limit.
inline constexpr int32_t kMaxTargetChannels = 1024;

inline int32_t deliveredAudioTracks(TRVFileInfo& info) {
  int32_t tracks = 0;
  while (tracks < info.getAudioTracks() && info.getChannelsInTrack(tracks) > 0) ++tracks;
  return tracks;
}

}  // namespace vorlan::tools
