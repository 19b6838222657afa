#pragma once
// The parameter sets of an H.264 decoder configuration record (the MP4 and
// QuickTime "avcC" box): the size of its samples' NAL length fields, then
// its sequence and picture parameter sets, each a NAL unit.
#include <cstdint>
#include <optional>
#include <vector>

namespace vorlan::bitstream {

struct NalSpan {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
};

struct AvcParameterSets {
  uint32_t nalLengthSize = 0;
  std::vector<NalSpan> sps, pps;  // in record order, pointing into the record
};

// The record's sets (the five bytes of version, profile, level and length
// size, then the SPS count in the low five bits and the SPS, then the PPS
// count and the PPS); none when a count or a set lies past its end.
std::optional<AvcParameterSets> readAvcParameterSets(const uint8_t* record, uint32_t length);

}  // namespace vorlan::bitstream
