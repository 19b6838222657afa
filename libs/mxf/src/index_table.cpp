#include "vorlan/mxf/index_table.h"

#include <algorithm>

#include "vorlan/mxf/byte_reader.h"
#include "vorlan/mxf/byte_writer.h"
#include "vorlan/mxf/data_model.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/klv.h"

namespace vorlan::mxf {
namespace {

// The static tags of the segment's items, from the register tables.
struct Tags {
  uint16_t instanceId, editRate, start, duration, byteCount, indexSid, bodySid, slices, posTables, deltas, entries;
};

const Tags& tags() {
  static const Tags t = [] {
    const DataModel& m = baselineModel();
    const SetDef& s = m.set("IndexTableSegment");
    auto tag = [&](const char* name) {
      const ItemDef* d = m.findItem(s, name);
      if (!d || d->localTag == 0) throw Error(std::string("no static tag for ") + name);
      return d->localTag;
    };
    return Tags{tag("InstanceID"),    tag("IndexEditRate"),   tag("IndexStartPosition"), tag("IndexDuration"),
                tag("EditUnitByteCount"), tag("IndexStreamID"), tag("EssenceStreamID"),    tag("SliceCount"),
                tag("PositionTableCount"), tag("DeltaEntryArray"), tag("IndexEntryArray")};
  }();
  return t;
}

constexpr size_t kDeltaEntrySize = 6;

}  // namespace

const UL kIndexTableSegmentKey{{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00}};

void IndexTableSegment::addEntry(const IndexEntry& entry, const uint32_t* slices, const Rational* pos) {
  entries.push_back(entry);
  for (uint8_t i = 0; i < sliceCount; ++i) sliceOffsets.push_back(slices ? slices[i] : 0);
  for (uint8_t i = 0; i < posTableCount; ++i) posTable.push_back(pos ? pos[i] : Rational{});
}

size_t maxEntriesPerSegment(uint32_t entrySize) { return (0xffff - 8) / entrySize; }

IndexTableSegment parseIndexTableSegment(const uint8_t* value, size_t size) {
  const Tags& t = tags();
  IndexTableSegment seg;
  ByteReader in(value, size);
  const uint8_t* entryBytes = nullptr;
  size_t entryBytesSize = 0;
  size_t entryBytesAt = 0;
  while (in.remaining() > 0) {
    const uint16_t tag = in.u16();
    const uint16_t length = in.u16();
    const size_t at = in.position();
    const uint8_t* bytes = in.take(length);
    ByteReader item(bytes, length);
    if (tag == t.instanceId && length == 16) {
      std::copy(bytes, bytes + 16, seg.instanceId.begin());
    } else if (tag == t.editRate) {
      seg.editRate.numerator = static_cast<int32_t>(item.u32());
      seg.editRate.denominator = static_cast<int32_t>(item.u32());
    } else if (tag == t.start) {
      seg.startPosition = static_cast<int64_t>(item.u64());
    } else if (tag == t.duration) {
      seg.duration = static_cast<int64_t>(item.u64());
    } else if (tag == t.byteCount) {
      seg.editUnitByteCount = item.u32();
    } else if (tag == t.indexSid) {
      seg.indexSid = item.u32();
    } else if (tag == t.bodySid) {
      seg.bodySid = item.u32();
    } else if (tag == t.slices) {
      seg.sliceCount = item.u8();
    } else if (tag == t.posTables) {
      seg.posTableCount = item.u8();
    } else if (tag == t.deltas) {
      const uint32_t count = item.u32();
      const uint32_t elementSize = item.u32();
      if (count > 0 && elementSize != kDeltaEntrySize) throw Error("delta entries of " + std::to_string(elementSize) + " bytes");
      if (count > item.remaining() / kDeltaEntrySize) throw Error("delta entry count runs past its item");
      for (uint32_t i = 0; i < count; ++i) {
        DeltaEntry d;
        d.posTableIndex = static_cast<int8_t>(item.u8());
        d.slice = item.u8();
        d.elementDelta = item.u32();
        seg.deltaEntries.push_back(d);
      }
    } else if (tag == t.entries) {
      entryBytes = bytes;
      entryBytesSize = length;
      entryBytesAt = at;
    }
  }
  if (entryBytes) {
    ByteReader item(entryBytes, entryBytesSize);
    const uint32_t count = item.u32();
    const uint32_t entrySize = item.u32();
    seg.entriesOffset = entryBytesAt + 8;
    seg.entryLength = entrySize;
    if (count > 0) {
      if (entrySize != seg.indexEntrySize())
        throw Error("index entries of " + std::to_string(entrySize) + " bytes for " + std::to_string(seg.sliceCount) +
                    " slices and " + std::to_string(seg.posTableCount) + " PosTable entries");
      if (count > item.remaining() / entrySize) throw Error("index entry count runs past its item");
    }
    seg.entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      IndexEntry e;
      e.temporalOffset = static_cast<int8_t>(item.u8());
      e.keyFrameOffset = static_cast<int8_t>(item.u8());
      e.flags = item.u8();
      e.streamOffset = item.u64();
      seg.entries.push_back(e);
      for (uint8_t s = 0; s < seg.sliceCount; ++s) seg.sliceOffsets.push_back(item.u32());
      for (uint8_t p = 0; p < seg.posTableCount; ++p) {
        Rational r;
        r.numerator = static_cast<int32_t>(item.u32());
        r.denominator = static_cast<int32_t>(item.u32());
        seg.posTable.push_back(r);
      }
    }
  }
  for (const DeltaEntry& d : seg.deltaEntries)
    if (seg.sliceCount > 0 && d.slice > seg.sliceCount) throw Error("delta entry names a slice beyond the slice count");
  return seg;
}

std::vector<IndexTableSegment> readIndexSegments(File& file, uint64_t offset, uint64_t byteCount) {
  std::vector<IndexTableSegment> out;
  if (byteCount > file.size() || offset > file.size() - byteCount) throw Error("index segments run past the end of the file");
  const uint64_t end = offset + byteCount;
  file.seek(offset);
  while (file.tell() < end) {
    const KlvHeader klv = readKlvHeader(file);
    if (klv.endOffset() > end) throw Error("index segment runs past its partition's index");
    if (equalIgnoringVersion(klv.key, kIndexTableSegmentKey)) {
      const std::vector<uint8_t> value = readKlvValue(file, klv, byteCount);
      IndexTableSegment seg = parseIndexTableSegment(value.data(), value.size());
      seg.entriesOffset += klv.valueOffset();
      out.push_back(std::move(seg));
    }
    skipKlvValue(file, klv);
  }
  return out;
}

std::vector<uint8_t> indexTableSegmentValue(const IndexTableSegment& seg) {
  const Tags& t = tags();
  const uint32_t entrySize = seg.indexEntrySize();
  if (seg.entries.size() > maxEntriesPerSegment(entrySize)) throw Error("too many index entries for one segment");
  if (seg.deltaEntries.size() > (0xffff - 8) / kDeltaEntrySize) throw Error("too many delta entries for one segment");
  if (seg.sliceOffsets.size() != seg.entries.size() * seg.sliceCount ||
      seg.posTable.size() != seg.entries.size() * seg.posTableCount)
    throw Error("index entries without their slice offsets or PosTable entries");
  std::vector<uint8_t> out;
  out.reserve(128 + seg.entries.size() * entrySize);
  ByteWriter w(out);
  auto item = [&](uint16_t tag, uint16_t length) {
    w.u16(tag);
    w.u16(length);
  };
  item(t.instanceId, 16);
  w.bytes(seg.instanceId.data(), 16);
  item(t.editRate, 8);
  w.u32(static_cast<uint32_t>(seg.editRate.numerator));
  w.u32(static_cast<uint32_t>(seg.editRate.denominator));
  item(t.start, 8);
  w.u64(static_cast<uint64_t>(seg.startPosition));
  item(t.duration, 8);
  w.u64(static_cast<uint64_t>(seg.duration));
  item(t.byteCount, 4);
  w.u32(seg.editUnitByteCount);
  item(t.indexSid, 4);
  w.u32(seg.indexSid);
  item(t.bodySid, 4);
  w.u32(seg.bodySid);
  item(t.slices, 1);
  w.u8(seg.sliceCount);
  item(t.posTables, 1);
  w.u8(seg.posTableCount);
  if (!seg.deltaEntries.empty()) {
    item(t.deltas, static_cast<uint16_t>(8 + kDeltaEntrySize * seg.deltaEntries.size()));
    w.u32(static_cast<uint32_t>(seg.deltaEntries.size()));
    w.u32(kDeltaEntrySize);
    for (const DeltaEntry& d : seg.deltaEntries) {
      w.u8(static_cast<uint8_t>(d.posTableIndex));
      w.u8(d.slice);
      w.u32(d.elementDelta);
    }
  }
  if (!seg.entries.empty()) {
    item(t.entries, static_cast<uint16_t>(8 + entrySize * seg.entries.size()));
    w.u32(static_cast<uint32_t>(seg.entries.size()));
    w.u32(entrySize);
    for (size_t i = 0; i < seg.entries.size(); ++i) {
      const IndexEntry& e = seg.entries[i];
      w.u8(static_cast<uint8_t>(e.temporalOffset));
      w.u8(static_cast<uint8_t>(e.keyFrameOffset));
      w.u8(e.flags);
      w.u64(e.streamOffset);
      for (uint8_t s = 0; s < seg.sliceCount; ++s) w.u32(seg.sliceOffsets[i * seg.sliceCount + s]);
      for (uint8_t p = 0; p < seg.posTableCount; ++p) {
        const Rational& r = seg.posTable[i * seg.posTableCount + p];
        w.u32(static_cast<uint32_t>(r.numerator));
        w.u32(static_cast<uint32_t>(r.denominator));
      }
    }
  }
  return out;
}

}  // namespace vorlan::mxf
