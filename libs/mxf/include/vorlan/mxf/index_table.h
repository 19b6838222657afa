#pragma once
// Index table segments (ST 377-1 clause 11): constant-size (CBE) segments
// with an edit unit byte count, variable-size (VBE) segments with index
// entries, delta entries for the elements of an edit unit, slices and
// PosTables. Entries are stored flat: slice offsets and PosTable entries of
// every entry in one array each.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vorlan/mxf/types.h"
#include "vorlan/mxf/ul.h"

namespace vorlan::mxf {

// 06.0e.2b.34.02.53.01.01.0d.01.02.01.01.10.01.00
extern const UL kIndexTableSegmentKey;

// Index entry flags (ST 377-1 table 18).
inline constexpr uint8_t kIndexRandomAccess = 0x80;
inline constexpr uint8_t kIndexSequenceHeader = 0x40;
inline constexpr uint8_t kIndexForwardPrediction = 0x20;
inline constexpr uint8_t kIndexBackwardPrediction = 0x10;

struct DeltaEntry {
  int8_t posTableIndex = 0;
  uint8_t slice = 0;
  uint32_t elementDelta = 0;
  friend bool operator==(const DeltaEntry&, const DeltaEntry&) = default;
};

struct IndexEntry {
  int8_t temporalOffset = 0;
  int8_t keyFrameOffset = 0;
  uint8_t flags = 0;
  uint64_t streamOffset = 0;
  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

struct IndexTableSegment {
  Uuid instanceId{};
  Rational editRate;
  int64_t startPosition = 0;
  int64_t duration = 0;
  uint32_t editUnitByteCount = 0;
  uint32_t indexSid = 0;
  uint32_t bodySid = 0;
  uint8_t sliceCount = 0;
  uint8_t posTableCount = 0;
  std::vector<DeltaEntry> deltaEntries;
  std::vector<IndexEntry> entries;
  std::vector<uint32_t> sliceOffsets;  // sliceCount per entry
  std::vector<Rational> posTable;      // posTableCount per entry

  // Where the first index entry starts, counted from the first byte of the
  // segment's value, and the size of each entry (0 when there are none);
  // set when a segment is read, for in-place updates of entries.
  uint64_t entriesOffset = 0;
  uint32_t entryLength = 0;

  // The size of one index entry for this segment's slice and PosTable counts.
  uint32_t indexEntrySize() const { return 11u + 4u * sliceCount + 8u * posTableCount; }
  // Adds an entry with its slice offsets and PosTable entries.
  void addEntry(const IndexEntry& entry, const uint32_t* slices = nullptr, const Rational* pos = nullptr);
};

// Parses a segment value. Raises mxf::Error for damaged items, arrays whose
// counts exceed the value, or slice/PosTable counts that disagree with the
// entry size.
IndexTableSegment parseIndexTableSegment(const uint8_t* value, size_t size);

class File;
// Reads the index segments of [offset, offset + byteCount) in a file (fill
// items between them are skipped); their entriesOffset is a file offset.
std::vector<IndexTableSegment> readIndexSegments(File& file, uint64_t offset, uint64_t byteCount);

// The value of a segment (a local set with the static tags of the register).
// Raises mxf::Error when the entries exceed what one segment can hold.
std::vector<uint8_t> indexTableSegmentValue(const IndexTableSegment& segment);

// Most entries one segment can hold for an entry size: the entry array is one
// local-set item with a 16-bit length.
size_t maxEntriesPerSegment(uint32_t entrySize);

}  // namespace vorlan::mxf
