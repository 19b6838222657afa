#pragma once
// One OP-Atom track file: the header partition with the header metadata
// filled to 0x40020, one clip-wrapped essence element whose value starts at
// 0x60000, a footer partition with the index on the 0x20000 grid and the
// random index pack. Written under a temporary name; the clip puts it in
// place once every file of the clip is complete.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "track_formats.h"
#include "track_params.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/header_metadata.h"
#include "vorlan/mxf/index_table.h"
#include "vorlan/mxf/partition.h"

namespace vorlan::opatom {

inline constexpr uint64_t kHeaderEnd = 0x40020;
inline constexpr uint64_t kEssenceValueStart = 0x60000;
inline constexpr uint32_t kBodyKag = 0x20000;

// The temporary name the clip's file `base` + `suffix` is written under
// beside its final name. A long clip name is cut so that the name fits; the
// suffix, which tells the clip's files apart, stays whole.
std::filesystem::path temporaryName(const std::filesystem::path& base, std::string_view suffix);

// A fill item of exactly size bytes (at least 25) with a 9-byte length.
void appendFillItem(std::vector<uint8_t>& out, uint64_t size);
// The size of the fill that takes position to the next KAG boundary counted
// from base: 0, or room for at least one fill item.
uint64_t kagFill(uint64_t position, uint64_t base, uint32_t kag);

// Whether a header of this many bytes fits before 0x40020.
bool headerFits(size_t headerBytes);

class TrackFile {
 public:
  TrackFile(const TrackParams& params, const mxf::UL& operationalPattern);
  ~TrackFile();

  // Creates the temporary file and writes everything up to the essence
  // value. Raises mxf::Error on any failure.
  void open(const std::vector<uint8_t>& headerBytes);
  // Appends one frame (one channel's samples for sound). Raises mxf::Error
  // when the write fails; the counters are then unchanged.
  void write(const uint8_t* data, size_t size, int32_t temporalOffset, int32_t keyFrameOffset, uint8_t flags);
  // The same for a frame that is size bytes of another open file from
  // offset, copied from file to file.
  void copy(int descriptor, uint64_t offset, size_t size, int32_t temporalOffset, int32_t keyFrameOffset, uint8_t flags);
  // Patches the essence length, writes the footer with the index and the
  // random index pack. indexPosition is known from here on.
  void writeFooter();
  // Writes the final header in place and the final partition packs, and
  // closes the file.
  void close(const std::vector<uint8_t>& headerBytes);
  // Removes the temporary file (a failed clip).
  void discard();

  const TrackProgress& progress() const { return progress_; }
  const TrackParams& params() const { return params_; }
  bool opened() const { return file_ != nullptr; }

 private:
  void fillTo(uint64_t position);
  // Throws when a constant-size picture is not the size of the frames before it.
  void checkPictureSize(size_t size) const;
  // Counts a frame of size bytes just written: its index entry, the totals.
  void account(size_t size, int32_t temporalOffset, int32_t keyFrameOffset, uint8_t flags);
  void writeHeaderMetadata(const std::vector<uint8_t>& headerBytes);
  // The fields every index segment of the track shares (a constant-size
  // track's whole index).
  mxf::IndexTableSegment indexBase() const;
  // Writes the index at the file's position, a segment at a time.
  void writeIndex();

  TrackParams params_;
  TrackFormat format_;
  mxf::UL op_;
  std::filesystem::path temporary_;
  std::unique_ptr<mxf::File> file_;
  TrackProgress progress_;
  // The index entries of the frames written, as many a piece as one
  // segment holds: each piece is taken whole into its segment, and a long
  // clip's entries grow by pieces, not by copies of them all.
  std::vector<std::vector<mxf::IndexEntry>> entryPieces_;
  std::vector<mxf::PartitionPack> partitions_;
};

}  // namespace vorlan::opatom
