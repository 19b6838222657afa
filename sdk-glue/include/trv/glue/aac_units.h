#pragma once
// The numbering a reader gives the access units of a coded sound sample
// (metadata key 6 beside the buffer map): the 0-based unit of its track each
// buffer holds (-1 for the PCM buffer), and the samples of its track's first
// unit in the sample that come before the frame; in the frame where a track's
// sound begins inside it (the end of a leading empty edit), one entry more
// per buffer after those pairs: the samples of silence the frame has before
// that buffer's sound.
#include <algorithm>
#include <cstdint>

#include "trv/sample.h"

namespace trv {

struct AacUnitNumbers {
  const int32_t* entries = nullptr;
  const int32_t* silence = nullptr;  // null when the frame has no such entries
  int32_t buffers = 0;
  bool numbered() const { return entries != nullptr; }
  int32_t unit(int32_t buffer) const { return buffer >= 0 && buffer < buffers ? entries[1 + 2 * buffer] : -1; }
  int32_t lead(int32_t buffer) const { return buffer >= 0 && buffer < buffers ? entries[2 + 2 * buffer] : 0; }
  int32_t silenceBefore(int32_t buffer) const {
    return silence != nullptr && buffer >= 0 && buffer < buffers ? std::max(silence[buffer], 0) : 0;
  }
};

// Empty (not numbered) when the sample carries no numbering.
inline AacUnitNumbers aacUnitNumbers(TRVDataSample* audio) {
  AacUnitNumbers numbers;
  const auto* entries = static_cast<const int32_t*>(audio->getMetadata(kMetaAacUnits));
  const int32_t bytes = audio->getMetadataSize(kMetaAacUnits);
  if (entries == nullptr || bytes < 4) return numbers;
  numbers.entries = entries;
  numbers.buffers = std::clamp(std::min(entries[0], audio->getBufferCount()), 0, (bytes / 4 - 1) / 2);
  const int64_t count = entries[0];
  if (count > 0 && count <= kAacBufferMapEntries && bytes / 4 >= 1 + 3 * count) numbers.silence = entries + 1 + 2 * count;
  return numbers;
}

}  // namespace trv
