#pragma once
// What one track file of a clip is made from, and what it has written.
#include <cstdint>
#include <filesystem>
#include <string>

#include "essence_types.h"
#include "vorlan/mxf/types.h"
#include "vorlan/mxf/ul.h"

namespace vorlan::opatom {

struct StartTimecode {
  int32_t hours = 0, minutes = 0, seconds = 0, frames = 0, dropFrame = 0;
};

struct TrackParams {
  int32_t essenceType = 0;
  TrackKind kind = TrackKind::None;
  int32_t clipTrackIndex = 0;  // TrackID in every package, pictures first
  int32_t kindIndex = 0;       // among pictures or sounds, from 1
  mxf::Rational editRate;
  StartTimecode start;
  int32_t width = 0, height = 0, depth = 8, interlaced = 0;
  int32_t bitRate = 0;       // the MPEG-2 long GOP track
  int32_t resolutionId = 0;  // the VC-3 track
  int32_t bytesPerSample = 3;  // the PCM track
  std::filesystem::path file;       // the final name of the track file
  std::filesystem::path temporary;  // its name until the clip is complete
};

// Counters of a track file and where its footer's index went.
struct TrackProgress {
  uint64_t framesWritten = 0;  // samples for sound
  uint64_t bytesWritten = 0;
  uint64_t essenceKeyPosition = 0;
  uint64_t indexPosition = 0;
};

}  // namespace vorlan::opatom
