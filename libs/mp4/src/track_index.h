#pragma once
// Cumulative indexes over a track's sample tables. Each answers what a walk
// of its table from the start would answer; a cursor makes sequential
// look-ups constant time.
#include <cstdint>
#include <vector>

namespace vorlan::mp4 {

// Non-decreasing run boundaries; finds the first run whose boundary passes x.
class RunIndex {
 public:
  std::vector<uint64_t> bounds;
  // First j with bounds[j] > x, or bounds.size().
  size_t FirstAbove(uint64_t x) const;
  // First j with bounds[j] >= x, or bounds.size().
  size_t FirstAtLeast(uint64_t x) const;

 private:
  mutable size_t cursor_ = 0;
};

struct TrackIndexes {
  // stts: run j holds samples [sttsFirst[j], sttsEnd.bounds[j]) starting at sttsElapsed[j];
  // sttsTimeEnd.bounds[j] = sttsElapsed[j] + the run's span.
  std::vector<uint64_t> sttsFirst;
  RunIndex sttsEnd;
  std::vector<uint64_t> sttsElapsed;
  RunIndex sttsTimeEnd;
  // ctts: run j holds samples [cttsFirst[j], cttsEnd.bounds[j]).
  std::vector<uint64_t> cttsFirst;
  RunIndex cttsEnd;
  // stsc: running maximum of the first samples and of the first chunks.
  RunIndex stscFirstSampleMax;
  RunIndex stscFirstChunkMax;
  // Sum of the sizes (times bytes per PCM frame) of the samples before index i.
  std::vector<uint64_t> sizePrefix;
  // stss numbers ascend: binary search answers like the ordered scan.
  bool stssAscending = true;
};

}  // namespace vorlan::mp4
