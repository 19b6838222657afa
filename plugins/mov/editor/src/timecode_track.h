// A time-code track for a file that has none: its 'trak' box from the box
// model and a small media-data area ('wide', 'mdat' and one frame count per
// frame) for a given place in the file.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vorlan::moveditor {

struct TimecodeTrackSpec {
  uint32_t trackId = 0;
  uint32_t rateNumerator = 0, rateDenominator = 0;
  uint32_t samples = 0;       // frames of essence
  uint32_t startOffset = 0;   // frames before the first shown one
  uint32_t duration = 0;      // frames shown
  uint32_t startFrame = 0;    // the first frame's time code as a frame count
  bool dropFrame = false;
  uint32_t movieTimeScale = 0;
  uint32_t creationTime = 0;
};

struct TimecodeTrack {
  std::vector<uint8_t> trak;   // the whole 'trak' box
  std::vector<uint8_t> media;  // written at mediaAt
  uint64_t mediaAt = 0;
};

// Bytes the media-data area takes.
inline uint64_t timecodeMediaSize(uint32_t samples) { return uint64_t(samples) * 4 + 16; }

// nullopt when the description gives no track (no rate, no frames).
std::optional<TimecodeTrack> buildTimecodeTrack(const TimecodeTrackSpec& spec, uint64_t mediaAt);

}  // namespace vorlan::moveditor
