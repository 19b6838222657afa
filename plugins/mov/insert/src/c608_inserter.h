#pragma once
// New CEA-608 pairs written into a "c608" caption track in place. The
// frames' pairs are gathered first; at the end every sample whose frames
// read differently is rebuilt as "cdat" and "cdt2" boxes holding its frames'
// pairs, and the track's chunks are re-packed with the new sample sizes. No
// chunk moves and nothing is written unless every rebuilt chunk fits its
// old bytes, so a refused insert leaves the file as it was; what the writes
// replace is kept in the insert's undo journal first.
#include <cstdint>
#include <string>
#include <vector>

#include "trv/glue/file_reader.h"
#include "vorlan/common/journaled_file.h"
#include "vorlan/mp4/mp4_file.h"
#include "vorlan/mp4/mp4_track.h"

namespace vorlan::movinsert {

class C608Inserter {
 public:
  // The caption track's frames from frame first (0-based, of the video
  // track's frame line) on are replaced; reader is open on the target,
  // which every write reaches through target (both outlive the inserter).
  C608Inserter(vorlan::mp4::MP4File& file, uint32_t captionTrackId, vorlan::mp4::MP4Track& video,
               trv::FileReader& reader, uint32_t first, vorlan::JournaledFile& target);

  // The next frame's pairs: field 1 in bytes 0 and 1, field 2 in 2 and 3.
  void add(const uint8_t pairs[4]);
  // Plans and writes the new samples; false (with error() telling why)
  // when they cannot be placed or written.
  bool finish();
  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& text);

  vorlan::mp4::MP4File& file_;
  uint32_t trackId_;
  vorlan::mp4::MP4Track& video_;
  trv::FileReader& reader_;
  vorlan::JournaledFile& target_;
  uint32_t first_;
  std::vector<uint32_t> frames_;  // a<<24 | b<<16 | c<<8 | d per frame
  std::string error_;
};

// The first field-1 and field-2 pairs of a caption packet's CDP (0x80 0x80
// for a field without one) in pairs[0..3].
void cdpCea608Pairs(const uint8_t* cdp, int32_t size, uint8_t pairs[4]);

}  // namespace vorlan::movinsert
