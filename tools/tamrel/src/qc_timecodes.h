#pragma once
// The file entry of a QC job: the start time code and the time code of the
// first frame after the file, each followed by ":" and the rate text
// ("10:00:00:00:25/1", "01:00:00;00:30000/1001").
#include <cstdint>
#include <string>

#include "tamrel_client.h"
#include "trv/file_info.h"

namespace vorlan::qc {

struct MediaTiming {
  int32_t startFrames = 0;  // the start time code as a frame count
  bool dropFrame = false;
  int32_t timebase = 0;  // time-code frames per second
  int32_t duration = 0;  // frames
  int32_t rateNumerator = 0;
  int32_t rateDenominator = 0;
  bool interlaced = false;
};

inline MediaTiming mediaTimingOf(TRVFileInfo& info) {
  return {info.getTimecode(),       info.getDropFlag() != 0,      info.getTimebase(),     info.getDuration(),
          info.getRateNumerator(), info.getRateDenominator(), info.isInterlaced() != 0};
}

// Path and full path the source, report structure "1".
TamrelFileEntry fileEntryOf(const std::string& source, const MediaTiming& timing);

}  // namespace vorlan::qc
