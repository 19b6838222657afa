#include "avc_units.h"

namespace trv::avci {
namespace {

// The position of the next 00 00 01 at or after from; size when none.
size_t nextStartCode(const uint8_t* p, size_t size, size_t from) {
  for (size_t i = from; i + 2 < size; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) return i;
  return size;
}

void putLength(std::vector<uint8_t>& out, uint32_t length) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(length >> shift));
}

}  // namespace

std::vector<uint8_t> toLengthPrefixed(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size + 64);
  size_t code = nextStartCode(data, size, 0);
  while (code < size) {
    const size_t begin = code + 3;
    code = nextStartCode(data, size, begin);
    size_t end = code;
    while (end > begin && data[end - 1] == 0 && code < size) --end;
    if (end == begin) continue;
    putLength(out, uint32_t(end - begin));
    out.insert(out.end(), data + begin, data + end);
  }
  return out;
}

std::vector<uint8_t> buildAvcDecoderConfig(const uint8_t* units, size_t size) {
  std::vector<uint8_t> sequenceSets, pictureSets;
  const uint8_t* firstSequenceSet = nullptr;
  int sequenceCount = 0, pictureCount = 0;
  for (size_t at = 0; at + 4 < size;) {
    const size_t length = size_t(units[at]) << 24 | size_t(units[at + 1]) << 16 | size_t(units[at + 2]) << 8 | units[at + 3];
    const uint8_t* unit = units + at + 4;
    at += 4;
    if (length == 0 || length > size - at) break;
    at += length;
    const int type = unit[0] & 0x1F;
    if ((type != 7 && type != 8) || length > 0xFFFF) continue;
    if (type == 7 && length < 4) continue;
    std::vector<uint8_t>& list = type == 7 ? sequenceSets : pictureSets;
    list.push_back(uint8_t(length >> 8));
    list.push_back(uint8_t(length));
    list.insert(list.end(), unit, unit + length);
    if (type == 7 && firstSequenceSet == nullptr) firstSequenceSet = unit;
    ++(type == 7 ? sequenceCount : pictureCount);
  }
  // The record counts 31 sequence sets and 255 picture sets at the most.
  if (firstSequenceSet == nullptr || sequenceCount > 31 || pictureCount > 255) return {};
  std::vector<uint8_t> record = {1, firstSequenceSet[1], firstSequenceSet[2], firstSequenceSet[3], 0xFF,
                                 uint8_t(0xE0 | sequenceCount)};
  record.insert(record.end(), sequenceSets.begin(), sequenceSets.end());
  record.push_back(uint8_t(pictureCount));
  record.insert(record.end(), pictureSets.begin(), pictureSets.end());
  return record;
}

}  // namespace trv::avci
