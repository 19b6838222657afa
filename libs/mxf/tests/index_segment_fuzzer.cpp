// Index table segments from arbitrary bytes: every outcome is a segment or
// mxf::Error, never a read outside the input; a segment that is read writes
// back to a value that reads to the same segment.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vorlan/mxf/data_model.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/index_table.h"

namespace {

bool sameSegment(const vorlan::mxf::IndexTableSegment& a, const vorlan::mxf::IndexTableSegment& b) {
  return a.instanceId == b.instanceId && a.editRate.numerator == b.editRate.numerator &&
         a.editRate.denominator == b.editRate.denominator && a.startPosition == b.startPosition &&
         a.duration == b.duration && a.editUnitByteCount == b.editUnitByteCount && a.indexSid == b.indexSid &&
         a.bodySid == b.bodySid && a.sliceCount == b.sliceCount && a.posTableCount == b.posTableCount &&
         a.deltaEntries == b.deltaEntries && a.entries == b.entries && a.sliceOffsets == b.sliceOffsets &&
         a.posTable == b.posTable;
}

// The static tags of the segment's items (InstanceID from its parent) and
// one unknown tag.
std::vector<uint16_t> segmentTags() {
  const vorlan::mxf::DataModel& model = vorlan::mxf::baselineModel();
  std::vector<uint16_t> tags{0x7f00};
  for (const vorlan::mxf::SetDef* s = &model.set("IndexTableSegment"); s; s = s->parent)
    for (const vorlan::mxf::ItemDef* item : s->items) tags.push_back(item->localTag);
  return tags;
}

// Most inputs should reach the items, not stop at the tag test: after a
// leading 1, each item is a tag chosen by one byte, a one-byte length and
// that many bytes.
std::vector<uint8_t> segmentValue(const uint8_t* data, size_t size) {
  static const std::vector<uint16_t> tags = segmentTags();
  if (size == 0 || data[0] != 1) return {data, data + size};
  std::vector<uint8_t> out;
  for (size_t at = 1; at + 2 <= size;) {
    const uint16_t tag = tags[data[at] % tags.size()];
    const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
    out.insert(out.end(), {static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag), 0, static_cast<uint8_t>(length)});
    out.insert(out.end(), data + at + 2, data + at + 2 + length);
    at += 2 + length;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlan::mxf;
  const std::vector<uint8_t> value = segmentValue(data, size);
  IndexTableSegment seg;
  try {
    seg = parseIndexTableSegment(value.data(), value.size());
  } catch (const Error&) {
    return 0;
  }
  if (!seg.entries.empty() && seg.entryLength != seg.indexEntrySize()) std::abort();
  if (seg.sliceOffsets.size() != seg.entries.size() * seg.sliceCount ||
      seg.posTable.size() != seg.entries.size() * seg.posTableCount)
    std::abort();
  std::vector<uint8_t> bytes;
  try {
    bytes = indexTableSegmentValue(seg);
  } catch (const Error&) {
    return 0;  // more entries than one written segment may hold
  }
  const IndexTableSegment again = parseIndexTableSegment(bytes.data(), bytes.size());
  if (!sameSegment(seg, again)) std::abort();
  return 0;
}
