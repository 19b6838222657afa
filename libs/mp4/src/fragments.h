#pragma once
// The samples that movie fragments add to a track.
#include <cstddef>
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

// One "trun": its flags and fields, and its entries' words (one word for
// each field its flags name, per entry) in the records' word list.
struct RunRecord {
  uint32_t flags = 0;
  bool signedOffsets = false;
  uint32_t dataOffset = 0, firstFlags = 0;
  uint32_t count = 0;  // entries the box holds, or the claimed count of a run without entry fields
  size_t firstWord = 0;
};

// One "traf": the start of its "moof", its "tfhd" fields, its "tfdt" time
// and its runs.
struct TrafRecord {
  uint64_t moofStart = 0;
  uint32_t trackId = 0, flags = 0;
  uint64_t baseDataOffset = 0;
  uint32_t duration = 0, size = 0, sampleFlags = 0;
  std::optional<uint64_t> decodeTime;
  size_t firstRun = 0, runs = 0;
};

// What the top-level "moof" boxes of a file hold, one list for them all
// (a movie may have tens of thousands), in file order.
struct FragmentRecords {
  std::vector<TrafRecord> trafs;
  std::vector<RunRecord> runs;
  std::vector<uint32_t> words;
  std::vector<uint8_t> scratch;  // the bytes of the moof being read
  bool spanTried = false;        // the file's first run of fragments was offered to ReadFragmentSpan
};

// The words of one "trun" entry: one for each field its flags name.
uint32_t RunEntryWords(uint32_t trunFlags);

// The atom of a top-level "moof", which reads its boxes into the file's
// fragment records (it has no child atoms).
MP4Atom* CreateFragmentAtom();

// At the file's first top-level "moof" (position): reads the run of
// top-level "moof" and "mdat" boxes from there in parts side by side, split
// where the file's "mfra" index names fragments, into the file's records,
// just as the walk of the file's boxes would read them one by one; answers
// where that walk goes on. Where the parts do not join up, a box is not one
// of those, or anything cannot be read, nothing is kept and position is
// answered: the walk reads them itself (and meets any error there).
uint64_t ReadFragmentSpan(MP4File& file, uint64_t position);

// Appends the samples of the file's movie fragments to its tracks (nothing
// for a file without "moov.mvex").
void IndexFragments(MP4File& file);

}  // namespace vorlan::mp4
