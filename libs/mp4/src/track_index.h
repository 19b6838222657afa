#pragma once
// Cumulative indexes over a track's sample tables. Each answers what a walk
// of its table from the start would answer; a cursor makes sequential
// look-ups constant time.
#include <cstdint>
#include <vector>

namespace vorlan::mp4 {

// Non-decreasing run boundaries; finds the first run whose boundary passes x.
template <typename Bound>
class RunIndex {
 public:
  std::vector<Bound> bounds;
  // First j with bounds[j] > x, or bounds.size().
  size_t FirstAbove(uint64_t x) const;
  // First j with bounds[j] >= x, or bounds.size().
  size_t FirstAtLeast(uint64_t x) const { return x == 0 ? 0 : FirstAbove(x - 1); }

 private:
  mutable size_t cursor_ = 0;
};

struct TrackIndexes {
  // stts: run j holds samples [sttsEnd.bounds[j - 1], sttsEnd.bounds[j])
  // (from 1 for the first) and the times [sttsTimeEnd.bounds[j - 1],
  // sttsTimeEnd.bounds[j]) (from 0).
  RunIndex<uint64_t> sttsEnd;
  RunIndex<uint64_t> sttsTimeEnd;
  uint64_t SttsFirst(size_t j) const { return j == 0 ? 1 : sttsEnd.bounds[j - 1]; }
  uint64_t SttsElapsed(size_t j) const { return j == 0 ? 0 : sttsTimeEnd.bounds[j - 1]; }
  // ctts: run j holds samples [cttsEnd.bounds[j - 1], cttsEnd.bounds[j]).
  RunIndex<uint64_t> cttsEnd;
  uint64_t CttsFirst(size_t j) const { return j == 0 ? 1 : cttsEnd.bounds[j - 1]; }
  // stsc: running maximum of the first samples and of the first chunks
  // (32-bit numbers in the table).
  RunIndex<uint32_t> stscFirstSampleMax;
  RunIndex<uint32_t> stscFirstChunkMax;
  // Sum of the sizes (times bytes per PCM frame) of the samples before
  // index k * kSizeStep; the last entry is the sum of them all.
  static constexpr uint32_t kSizeStep = 32;
  std::vector<uint64_t> sizeSteps;
  uint64_t sizeTotal = 0;
  // The last sum of sizes asked for, [sumFrom, sumTo): the samples of a
  // chunk read in order each add one size to it.
  mutable uint32_t sumFrom = 0, sumTo = 0;
  mutable uint64_t sum = 0;
  // The last sample placed (offset 0: none).
  struct Place {
    uint32_t sampleId = 0, size = 0, toEnd = 0;
    uint64_t offset = 0;
  };
  mutable Place lastPlace;
  // stss numbers ascend: binary search answers like the ordered scan.
  bool stssAscending = true;
};

}  // namespace vorlan::mp4
