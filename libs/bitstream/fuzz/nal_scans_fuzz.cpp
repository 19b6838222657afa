// The NAL scans, the configuration-record conversion and the picture size
// read from a record and a first sample, fed anything.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vorlan/bitstream/h264_picture_size.h"
#include "vorlan/bitstream/nal_scans.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto length = static_cast<uint32_t>(size);
  vorlan::bitstream::containsIdrSlice(data, length);
  vorlan::bitstream::countSliceUnits(data, length);
  std::vector<uint8_t> out;
  vorlan::bitstream::avccToAnnexB(data, length, out);
  // The first byte splits the rest into a record and a sample.
  if (size > 1) {
    const uint32_t split = std::min<uint32_t>(data[0] * 4u, length - 1);
    vorlan::bitstream::h264ProgressivePictureSize(data + 1, split, data + 1 + split, length - 1 - split);
  }
  return 0;
}
