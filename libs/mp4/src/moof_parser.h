#pragma once
// The parse of one top-level "moof" into the file's fragment records, from
// the bytes of whichever reader holds them: the file's own while its boxes
// are walked in order, or a reader's positioned reads for a walk of part of
// the file beside others.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vorlan::mp4 {

class CachedReaderBase;
class MP4File;
struct FragmentRecords;

// The bytes of one "moof" at their file positions, a block at a time: a
// moof of usual size is parsed from one read, together with the header of
// the box after it; a larger one is read block by block as its boxes are
// reached, so memory never follows a size it claims.
class MoofBytes {
 public:
  // Through the file's reader (where it holds them, or copied).
  MoofBytes(MP4File& file, uint64_t end, std::vector<uint8_t>& scratch);
  // By positioned reads of reader only (its position and what it holds stay
  // as they are); the bytes from heldStart on are already in held.
  MoofBytes(CachedReaderBase& reader, uint64_t end, std::vector<uint8_t>& scratch, const uint8_t* held,
            uint64_t heldStart, size_t heldLength);
  // count bytes at position (position + count <= the moof's end).
  const uint8_t* at(uint64_t position, size_t count);

  static constexpr size_t kBlock = 65536;
  static constexpr size_t kNextHeader = 16;

 private:
  void fill(uint64_t position, size_t count);

  MP4File* file_ = nullptr;
  CachedReaderBase* reader_ = nullptr;
  uint64_t end_;
  std::vector<uint8_t>& scratch_;
  const uint8_t* bytes_ = nullptr;
  uint64_t start_ = 0;
  size_t length_ = 0;
};

// Reads the boxes of one moof (start, its payload from..to) into records;
// charge(n) counts the objects made (boxes and entries) and raises when they
// pass the file's budget. A moof that cannot be read raises MP4Error and
// leaves none of its records.
void ParseMoof(MoofBytes& bytes, FragmentRecords& records, const std::function<void(uint64_t)>& charge,
               uint64_t start, uint64_t from, uint64_t to);

}  // namespace vorlan::mp4
