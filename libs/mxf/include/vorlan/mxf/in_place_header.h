#pragma once
// The header metadata of an existing file's header partition, opened for an
// in-place edit: read with the AS-11 and UK DPP frameworks known, changed in
// memory, then measured and written back over its old place (closed with a
// fill item at its old end). Nothing is written when it does not fit, only
// the bytes that differ are written, and a write that fails part-way puts the
// old bytes back. A copy of the header metadata in a later partition that
// held the same sets as the header partition's gets the new sets too (each
// in its own room, all measured before any byte is written); a copy that
// differed (a closed footer of an open header, say) is left as it is.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "vorlan/mxf/data_model.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/header_metadata.h"
#include "vorlan/mxf/partition.h"
#include "vorlan/mxf/ul.h"

namespace vorlan::mxf {

class InPlaceHeader {
 public:
  // Opens path for update and reads the header metadata that follows the
  // header partition pack. Raises mxf::Error when the file cannot be opened,
  // the first KLV after the pack is not the primer pack, or the header
  // metadata cannot be read.
  explicit InPlaceHeader(const std::filesystem::path& path);
  InPlaceHeader(const InPlaceHeader&) = delete;
  InPlaceHeader& operator=(const InPlaceHeader&) = delete;

  HeaderMetadata& metadata() { return *header_; }
  const HeaderPartition& partition() const { return partition_; }
  File& file() { return *file_; }
  // The region [start, end): the primer pack's key to the end of the header
  // byte count.
  uint64_t start() const { return start_; }
  uint64_t end() const { return end_; }

  // The header metadata as it would be written now, without the closing fill.
  std::vector<uint8_t> bytes() const;
  // Whether bytes() fits the region and every copy's (exactly, or with a
  // fill item with a 4-byte length: 20 bytes or more behind it).
  bool fits() const;
  // Writes the region's new bytes; false, before any byte changes, when they
  // do not fit. Raises mxf::Error when a write fails (the old bytes are then
  // written back, so the file stays as it was unless that fails as well).
  bool write();
  // Writes back the old bytes of the last write(), for an edit of several
  // files one of whose later writes failed; true when every byte is back
  // (or there was none to put back).
  bool putBack();

 private:
  std::unique_ptr<File> file_;
  const DataModel& model_;  // the AS-11 and UK DPP frameworks known, made once for every edit
  std::unique_ptr<HeaderMetadata> header_;
  HeaderPartition partition_;
  struct Region {
    uint64_t start, end;
    UL fillKey;
  };
  // The header partition's region first, then the copies that match it.
  std::vector<Region> regions_;
  uint64_t start_ = 0, end_ = 0;
  // The bytes a write changed, with the old ones to put back.
  struct Change {
    uint64_t at;
    std::vector<uint8_t> bytes, old;
  };
  std::vector<Change> written_;  // by the last write()
};

}  // namespace vorlan::mxf
