// The NAL scans and the configuration-record conversion, fed anything.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vorlan/bitstream/nal_scans.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto length = static_cast<uint32_t>(size);
  vorlan::bitstream::containsIdrSlice(data, length);
  vorlan::bitstream::countSliceUnits(data, length);
  std::vector<uint8_t> out;
  vorlan::bitstream::avccToAnnexB(data, length, out);
  return 0;
}
