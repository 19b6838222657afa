/*
 * Packs the caption pairs into one 32-bit word per frame key while constructing, so later lookups
 * need no file access. The same walk notes the key ranges of missing samples.
 */
#include "caption_608_reader.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "vorlan/mp4/c608_track.h"

namespace vorlan::mov {

MOV608CCReader::MOV608CCReader(mp4::MP4File& file, int32_t trackId, uint32_t frameTicks, uint32_t videoScale)
    : trackId_(static_cast<uint32_t>(trackId)) {
  mp4::walkC608Track(file, trackId_, frameTicks, videoScale,
                     [&](uint32_t, int64_t base, int64_t, const uint8_t* bytes, uint32_t size) {
                       // A missing sample's range stays open at INT64_MAX until the next sample's
                       // first key closes it.
                       if (!lost_.empty() && lost_.back().second == INT64_MAX) lost_.back().second = base;
                       if (bytes == nullptr) {
                         lost_.emplace_back(base, INT64_MAX);
                         return;
                       }
                       mp4::forEachC608Pair(bytes, size, [&](int field, uint32_t k, uint32_t a, uint32_t b) {
                         const int32_t key = static_cast<int32_t>(base + k);
                         // Field 1 fills the upper two bytes, field 2 the lower two.
                         frames_[key] += field == 1 ? (a << 24) + (b << 16) : (a << 8) + b;
                       });
                     });
}

void MOV608CCReader::read(int32_t frameKey, uint8_t out[4]) const {
  const auto it = frames_.find(frameKey);
  const uint32_t v = it == frames_.end() ? 0 : it->second;
  for (int i = 0; i < 4; ++i) {
    const uint8_t b = static_cast<uint8_t>(v >> (24 - 8 * i));
    out[i] = b == 0 ? 0x80 : b;
  }
}

bool MOV608CCReader::lost(int32_t frameKey) const {
  // INT64_MAX makes a range starting exactly at frameKey count as begun, so the range before
  // "after" is the last candidate.
  const auto after = std::upper_bound(lost_.begin(), lost_.end(), std::pair<int64_t, int64_t>(frameKey, INT64_MAX));
  return after != lost_.begin() && frameKey < std::prev(after)->second;
}

}  // namespace vorlan::mov
