#include "index_table.h"

#include "vorlan/mxf/error.h"
#include "vorlan/mxf/header_metadata.h"
#include "vorlan/mxf/klv.h"

namespace vorlan::op1a {

void IndexTable::declareElement(uint32_t elementIndex, bool constantSize, bool picture, bool positioned) {
  Element e;
  e.elementIndex = elementIndex;
  e.constantSize = constantSize;
  e.picture = picture;
  e.positioned = positioned;
  elements_.push_back(e);
  if (!constantSize) cbe_ = false;
  if (picture) pictureConstantSize_ = constantSize;
}

uint32_t IndexTable::pictureElement() const {
  for (const Element& e : elements_)
    if (e.picture) return e.elementIndex;
  return 0;
}

void IndexTable::makePictureVariable() {
  if (unitsIndexed_ != 0) throw mxf::Error("the index kind changes after its first entry");
  for (Element& e : elements_)
    if (e.picture) e.constantSize = false;
  cbe_ = false;
  pictureConstantSize_ = false;
  layout();
}

void IndexTable::declareSystemItem() {
  Element e;
  e.elementIndex = 0;
  elements_.insert(elements_.begin(), e);
}

void IndexTable::layout() {
  uint8_t slices = 0, posTables = 0;
  for (size_t i = 0; i < elements_.size(); ++i) {
    Element& e = elements_[i];
    if (i > 0 && !elements_[i - 1].constantSize) ++slices;
    if (e.positioned) e.posTableIndex = e.picture ? -1 : static_cast<int8_t>(++posTables);
    e.slice = slices;
  }
  sliceCount_ = slices;
  posTableCount_ = posTables;
  cbeSegment_ = newSegment();
}

mxf::IndexTableSegment IndexTable::newSegment() const {
  mxf::IndexTableSegment s;
  s.instanceId = mxf::randomUuid();
  s.editRate = editRate_;
  s.startPosition = unitsIndexed_;
  s.indexSid = kIndexSid;
  s.bodySid = kBodySid;
  s.sliceCount = sliceCount_;
  s.posTableCount = posTableCount_;
  return s;
}

// A segment holds whole steps of 250 entries below 65 000 bytes less room
// for its other items.
size_t IndexTable::maxEntries() const {
  const size_t entry = 11u + 4u * sliceCount_ + 8u * posTableCount_;
  const size_t limit = 65000 - 30 * entry;
  size_t k = 0;
  while (250 * entry * (k + 2) < limit) ++k;
  return 250 * (k + 1);
}

void IndexTable::addRecord(uint32_t elementIndex, int64_t editUnit, const IndexRecord& record) {
  for (Element& e : elements_)
    if (e.elementIndex == elementIndex) e.records[editUnit] = record;
}

void IndexTable::addEntry(uint64_t packageSize, const std::vector<uint32_t>& sizes) {
  if (sizes.size() != elements_.size()) throw mxf::Error("a content package without every indexed element");
  if (!deltasBuilt_) {
    deltasBuilt_ = true;
    uint32_t offset = 0;
    uint8_t slice = 0;
    for (size_t i = 0; i < elements_.size(); ++i) {
      if (elements_[i].slice != slice) {
        slice = elements_[i].slice;
        offset = 0;
      }
      deltas_.push_back({elements_[i].posTableIndex, elements_[i].slice, offset});
      offset += sizes[i];
    }
    if (deltas_.size() == 1 && deltas_[0] == mxf::DeltaEntry{} && cbe_) deltas_.clear();
    cbeSegment_.deltaEntries = deltas_;
  }
  if (cbe_) {
    if (cbeSegment_.editUnitByteCount == 0) cbeSegment_.editUnitByteCount = static_cast<uint32_t>(packageSize);
    // A constant-size index describes every edit unit only while they keep
    // the first one's size.
    if (packageSize != cbeSegment_.editUnitByteCount)
      throw mxf::Error("an edit unit of " + std::to_string(packageSize) + " bytes in a constant-size index of " +
                       std::to_string(cbeSegment_.editUnitByteCount));
    ++cbeSegment_.duration;
  } else {
    mxf::IndexEntry entry;
    std::vector<uint32_t> sliceOffsets;
    std::vector<mxf::Rational> positions;
    bool haveRecord = false;
    uint8_t slice = 0;
    uint32_t before = 0;
    for (size_t i = 0; i < elements_.size(); ++i) {
      Element& e = elements_[i];
      IndexRecord record;
      auto found = e.records.find(unitsIndexed_);
      if (found != e.records.end()) {
        record = found->second;
        e.records.erase(found);
      }
      // The first element with a record gives the entry's offsets and flags.
      const bool empty = record.temporalOffset == 0 && record.keyFrameOffset == 0 && record.flags == 0 &&
                         record.position.numerator == 0;
      if (!haveRecord && !empty) {
        entry.temporalOffset = record.temporalOffset;
        entry.keyFrameOffset = record.keyFrameOffset;
        entry.flags = record.flags;
        haveRecord = true;
      }
      if (e.posTableIndex > 0) positions.push_back(record.position);
      if (e.slice != slice) {
        sliceOffsets.push_back(before);
        slice = e.slice;
      }
      before += sizes[i];
    }
    entry.streamOffset = streamOffset_;
    if (pending_.empty() || pending_.back().entries.size() >= maxEntries()) {
      pending_.push_back(newSegment());
      pending_.back().deltaEntries = deltas_;
    }
    mxf::IndexTableSegment& seg = pending_.back();
    sliceOffsets.resize(sliceCount_);
    positions.resize(posTableCount_);
    seg.addEntry(entry, sliceOffsets.data(), positions.data());
    ++seg.duration;
  }
  ++unitsIndexed_;
  streamOffset_ += packageSize;
}

bool IndexTable::hasPendingEntries() const {
  return cbe_ || (!pending_.empty() && pending_.front().duration > 0);
}

void IndexTable::appendSegment(std::vector<uint8_t>& out, const mxf::IndexTableSegment& segment) {
  const std::vector<uint8_t> value = mxf::indexTableSegmentValue(segment);
  mxf::appendKl(out, mxf::kIndexTableSegmentKey, value.size(), 4);
  out.insert(out.end(), value.begin(), value.end());
}

std::vector<uint8_t> IndexTable::takeSegments(bool final) {
  std::vector<uint8_t> out;
  if (cbe_) {
    if (unitsIndexed_ > 1) {
      mxf::IndexTableSegment seg = cbeSegment_;
      if (!final) seg.duration = 0;
      appendSegment(out, seg);
    }
    return out;
  }
  for (mxf::IndexTableSegment& seg : pending_) {
    if (seg.duration == 0) continue;
    appendSegment(out, seg);
    written_.push_back(std::move(seg));
  }
  pending_.clear();
  return out;
}

std::vector<std::vector<uint8_t>> IndexTable::footerSegments() const {
  std::vector<std::vector<uint8_t>> out;
  for (const mxf::IndexTableSegment& seg : written_) appendSegment(out.emplace_back(), seg);
  return out;
}

}  // namespace vorlan::op1a
