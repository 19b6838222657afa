#include "vorlan/bitstream/avc_config.h"

namespace vorlan::bitstream {

std::optional<AvcParameterSets> readAvcParameterSets(const uint8_t* record, uint32_t length) {
  if (record == nullptr || length < 5) return std::nullopt;
  AvcParameterSets sets;
  sets.nalLengthSize = (record[4] & 3u) + 1;
  uint32_t at = 5;
  for (std::vector<NalSpan>* list : {&sets.sps, &sets.pps}) {
    if (at >= length) return std::nullopt;
    const uint32_t count = list == &sets.sps ? (record[at] & 0x1Fu) : record[at];
    ++at;
    for (uint32_t i = 0; i < count; ++i) {
      if (length - at < 2) return std::nullopt;
      const uint32_t size = (uint32_t{record[at]} << 8) | record[at + 1];
      at += 2;
      if (length - at < size) return std::nullopt;
      list->push_back({record + at, size});
      at += size;
    }
  }
  return sets;
}

}  // namespace vorlan::bitstream
