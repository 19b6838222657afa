#pragma once
// How the values of a time-code track count the video's frames. A track
// that counts fewer frames a second than the video (25 beside 50 or 100
// frames a second) has each of its values last a whole number of video
// frames; one that counts more (50 beside 25) has a whole number of its
// values in each video frame (vorlan/mp4/timecode_start.h). The file info
// and the reader both turn its values into video frames with these.
#include <cstdint>

#include "movie_description.h"
#include "vorlan/mp4/timecode_start.h"

namespace vorlan::mov {

// Where the frame of time-code sample `sample` + 1 lies among the
// `multiple` frames of its value: 0 unless the track has one sample a
// frame and its value changes before `multiple` samples have passed (none
// for a sample before the track's first).
uint32_t timecodePhase(MovieDescription& d, int64_t sample, uint32_t multiple);

// The 4-byte value of a time-code sample; false when there is none.
bool readTimecodeValue(MovieDescription& d, uint32_t sampleId, uint32_t* value);

}  // namespace vorlan::mov
