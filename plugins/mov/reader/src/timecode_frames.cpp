#include "timecode_frames.h"

namespace vorlan::mov {

uint32_t timecodePhase(MovieDescription& d, int64_t sample, uint32_t multiple) {
  uint32_t first = 0, next = 0;
  if (multiple < 2 || sample < 0 || sample + multiple > UINT32_MAX) return 0;
  const auto id = static_cast<uint32_t>(sample) + 1;
  if (!readTimecodeValue(d, id, &first)) return 0;
  for (uint32_t j = 1; j < multiple; ++j) {
    if (!readTimecodeValue(d, id + j, &next)) return 0;
    if (next != first) return multiple - j;
  }
  return 0;
}

bool readTimecodeValue(MovieDescription& d, uint32_t sampleId, uint32_t* value) {
  uint8_t bytes[4] = {};
  uint32_t size = 4;
  if (d.timecodeTrackId <= 0 || !d.readSample(d.timecodeTrackId, bytes, &size, sampleId) || size != 4) return false;
  *value = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  return true;
}

}  // namespace vorlan::mov
