#pragma once
// The samples that movie fragments add to a track.
#include <cstdint>
#include <optional>
#include <vector>

namespace vorlan::mp4 {

class MP4Atom;
class MP4File;

struct FragmentSample {
  uint64_t offset = 0;
  uint32_t size = 0;
  uint32_t duration = 0;
  int32_t composition = 0;
  bool sync = true;
  // The "tfdt" decode time of a fragment's first sample of the track.
  std::optional<uint64_t> decodeTime;
};

// The atom of a top-level "moof", which reads its boxes into records of its
// own (it has no child atoms).
MP4Atom* CreateFragmentAtom();

// Appends the samples of the file's movie fragments to its tracks (nothing
// for a file without "moov.mvex").
void IndexFragments(MP4File& file);

}  // namespace vorlan::mp4
