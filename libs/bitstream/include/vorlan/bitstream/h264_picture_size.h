#pragma once
// The size of the first picture an H.264 decoder gives for an MP4/MOV track,
// read from its decoder configuration record (avcC) and its first sample when
// they settle it without decoding: a progressive stream (frame_mbs_only_flag
// set, no picture-structure timing that could flag the picture as fields)
// whose first sample is an IDR picture coded with the record's parameter sets.
#include <cstdint>
#include <optional>

namespace vorlan::bitstream {

struct H264PictureSize {
  int32_t width = 0, height = 0;
};

// The picture's width and height after the stream's cropping, as FFmpeg's
// decoder gives them; nothing when only decoding can tell (interlaced or
// field-flagged streams, left cropping, parameter sets in the sample, a first
// sample without an IDR slice, layouts and depths outside 4:2:0 and 4:2:2 at
// 8 to 10 bits, anything the readers cannot follow).
std::optional<H264PictureSize> h264ProgressivePictureSize(const uint8_t* avcC, uint32_t avcCLength,
                                                          const uint8_t* sample, uint32_t sampleLength);

}  // namespace vorlan::bitstream
