#pragma once
// The one index table of an OP1a file (IndexSID 1, BodySID 2): a constant
// edit unit size (CBE) when every element is constant size, else one entry
// per content package (VBE) with delta entries, slices and PosTables, cut
// into segments that fit a local-set item.
#include <cstdint>
#include <map>
#include <vector>

#include "vorlan/mxf/index_table.h"
#include "vorlan/mxf/ul.h"

namespace vorlan::op1a {

inline constexpr uint32_t kIndexSid = 1;
inline constexpr uint32_t kBodySid = 2;

struct IndexRecord {
  int8_t temporalOffset = 0;
  int8_t keyFrameOffset = 0;
  uint8_t flags = 0;
  mxf::Rational position{0, 1};
};

class IndexTable {
 public:
  explicit IndexTable(mxf::Rational editRate) : editRate_(editRate) {}

  // picture: the element is the picture (its constant-size flag is kept);
  // positioned: a picture needs temporal reordering, other elements a
  // PosTable entry.
  void declareElement(uint32_t elementIndex, bool constantSize, bool picture, bool positioned);
  // The system item, element 0, before every other element.
  void declareSystemItem();
  void layout();

  void addRecord(uint32_t elementIndex, int64_t editUnit, const IndexRecord& record);
  // One content package: its byte count and its elements' sizes in order.
  void addEntry(uint64_t packageSize, const std::vector<uint32_t>& sizes);

  bool isCbe() const { return cbe_; }
  bool pictureConstantSize() const { return pictureConstantSize_; }
  // The picture element's index (0 when none was declared).
  uint32_t pictureElement() const;
  // Before the first entry: the picture is indexed per frame after all, and
  // the table becomes VBE.
  void makePictureVariable();
  int64_t unitsIndexed() const { return unitsIndexed_; }
  uint64_t streamOffset() const { return streamOffset_; }
  bool hasPendingEntries() const;
  bool hasWrittenSegments() const { return !written_.empty(); }

  // The segments for a partition, as KLVs with 4-byte lengths. CBE: the one
  // segment once more than one edit unit is indexed (IndexDuration 0 while
  // not final). VBE: the pending segments, which then count as written.
  std::vector<uint8_t> takeSegments(bool final);
  // Every written VBE segment again, for the footer: one KLV per segment, so
  // that each can be followed by fill to the KAG.
  std::vector<std::vector<uint8_t>> footerSegments() const;

 private:
  struct Element {
    uint32_t elementIndex = 0;
    bool picture = false, constantSize = true, positioned = false;
    uint8_t slice = 0;
    int8_t posTableIndex = 0;
    std::map<int64_t, IndexRecord> records;
  };

  mxf::IndexTableSegment newSegment() const;
  size_t maxEntries() const;
  static void appendSegment(std::vector<uint8_t>& out, const mxf::IndexTableSegment& segment);

  mxf::Rational editRate_;
  std::vector<Element> elements_;
  bool cbe_ = true;
  bool pictureConstantSize_ = true;
  uint8_t sliceCount_ = 0, posTableCount_ = 0;
  std::vector<mxf::DeltaEntry> deltas_;
  bool deltasBuilt_ = false;
  mxf::IndexTableSegment cbeSegment_;
  std::vector<mxf::IndexTableSegment> pending_, written_;
  int64_t unitsIndexed_ = 0;
  uint64_t streamOffset_ = 0;
};

}  // namespace vorlan::op1a
