#pragma once
// A "c608" caption track turned into four CEA-608 bytes per video frame
// (field-1 pair, field-2 pair), read whole when the file is opened.
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorlan::mp4 {
class MP4File;
}

namespace vorlan::mov {

class MOV608CCReader {
 public:
  // The video frame is frameTicks units of a videoScale time scale; caption
  // times are mapped through both time scales to the nearest frame, and a
  // sample's pairs follow those of earlier samples that still run there.
  // Raises MP4Error when the track cannot be read.
  MOV608CCReader(mp4::MP4File& file, int32_t trackId, uint32_t frameTicks, uint32_t videoScale);
  uint32_t getTrackId() const { return trackId_; }
  // The four bytes of a 1-based frame key; zero bytes read as 0x80.
  void read(int32_t frameKey, uint8_t out[4]) const;
  // Whether a frame key lies where a sample the track lists but the file
  // does not hold (a file cut short, a damaged table) would have put its
  // pairs: from that sample's frame up to where the next sample begins.
  bool lost(int32_t frameKey) const;

 private:
  std::unordered_map<int32_t, uint32_t> frames_;
  std::vector<std::pair<int64_t, int64_t>> lost_;  // [first key, end key), in order
  uint32_t trackId_;
};

}  // namespace vorlan::mov
