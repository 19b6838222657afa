#include "vorlan/mxf/partition.h"

#include <algorithm>
#include <array>

#include "vorlan/mxf/byte_reader.h"
#include "vorlan/mxf/byte_writer.h"
#include "vorlan/mxf/rip.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/file.h"

namespace vorlan::mxf {
namespace {

// 06.0e.2b.34.02.05.01.vv.0d.01.02.01.01.kind.status.00
constexpr std::array<uint8_t, 13> kPackKeyPrefix = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01,
                                                    0x01, 0x0D, 0x01, 0x02, 0x01, 0x01};

// The first eleven bytes of a pack key never occur in a run-in.
constexpr size_t kRunInSignatureSize = 11;

// Limit on a header pack value: the fixed part and a generous essence batch.
constexpr uint64_t kMaxPackValue = kPartitionPackFixedSize + 8 + 16 * 1024;

// Reads of partition packs (and of the KLV headers between them) fetch about
// a pack's size, not a whole block; the file's own size is restored after.
constexpr size_t kPackRead = 512;
struct ShortReads {
  File& file;
  const size_t before = file.shortRead();
  ~ShortReads() { file.setShortRead(before); }
};

bool validKind(uint8_t b) { return b >= 0x02 && b <= 0x04; }
bool validStatus(uint8_t b) { return b >= 0x01 && b <= 0x04; }

}  // namespace

bool PartitionPack::isClosed() const {
  return status == PartitionStatus::ClosedIncomplete || status == PartitionStatus::ClosedComplete;
}

bool PartitionPack::isComplete() const {
  return status == PartitionStatus::OpenComplete || status == PartitionStatus::ClosedComplete;
}

bool isPartitionPackKey(const UL& key) {
  for (size_t i = 0; i < kPackKeyPrefix.size(); ++i)
    if (i != 7 && key[i] != kPackKeyPrefix[i]) return false;
  return validKind(key[13]) && validStatus(key[14]) && key[15] == 0x00;
}

bool isHeaderPartitionKey(const UL& key) {
  return isPartitionPackKey(key) && key[13] == static_cast<uint8_t>(PartitionKind::Header);
}

UL partitionPackKey(PartitionKind kind, PartitionStatus status) {
  UL key;
  std::copy(kPackKeyPrefix.begin(), kPackKeyPrefix.end(), key.bytes.begin());
  key.bytes[13] = static_cast<uint8_t>(kind);
  key.bytes[14] = static_cast<uint8_t>(status);
  return key;
}

PartitionPack parsePartitionPack(const UL& key, const uint8_t* value, size_t size) {
  if (!isPartitionPackKey(key)) throw Error("not a partition pack key: " + key.toString());
  if (size < kPartitionPackFixedSize) throw Error("partition pack too short");
  PartitionPack pack;
  pack.kind = static_cast<PartitionKind>(key[13]);
  pack.status = static_cast<PartitionStatus>(key[14]);
  ByteReader in(value, size);
  pack.majorVersion = in.u16();
  pack.minorVersion = in.u16();
  pack.kagSize = in.u32();
  pack.thisPartition = in.u64();
  pack.previousPartition = in.u64();
  pack.footerPartition = in.u64();
  pack.headerByteCount = in.u64();
  pack.indexByteCount = in.u64();
  pack.indexSid = in.u32();
  pack.bodyOffset = in.u64();
  pack.bodySid = in.u32();
  pack.operationalPattern = in.ul();
  const uint32_t count = in.u32();
  const uint32_t itemSize = in.u32();
  if (count > 0 && itemSize != 16) throw Error("essence container batch with items of " + std::to_string(itemSize) + " bytes");
  if (count > in.remaining() / 16) throw Error("essence container batch runs past the partition pack");
  pack.essenceContainers.reserve(count);
  for (uint32_t i = 0; i < count; ++i) pack.essenceContainers.push_back(in.ul());
  return pack;
}

std::vector<uint8_t> partitionPackValue(const PartitionPack& p) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.u16(p.majorVersion);
  w.u16(p.minorVersion);
  w.u32(p.kagSize);
  w.u64(p.thisPartition);
  w.u64(p.previousPartition);
  w.u64(p.footerPartition);
  w.u64(p.headerByteCount);
  w.u64(p.indexByteCount);
  w.u32(p.indexSid);
  w.u64(p.bodyOffset);
  w.u32(p.bodySid);
  w.ul(p.operationalPattern);
  w.u32(static_cast<uint32_t>(p.essenceContainers.size()));
  w.u32(16);
  for (const UL& ul : p.essenceContainers) w.ul(ul);
  return out;
}

std::vector<uint8_t> partitionPackKlv(const PartitionPack& pack, size_t lengthSize) {
  const std::vector<uint8_t> value = partitionPackValue(pack);
  std::vector<uint8_t> out;
  appendKl(out, partitionPackKey(pack.kind, pack.status), value.size(), lengthSize);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

PartitionAt readPartitionAt(File& file, uint64_t offset) {
  file.seek(offset);
  PartitionAt at;
  at.klv = readKlvHeader(file);
  if (!isPartitionPackKey(at.klv.key)) throw Error("no partition pack at offset " + std::to_string(offset));
  const std::vector<uint8_t> value = readKlvValue(file, at.klv, kMaxPackValue);
  at.pack = parsePartitionPack(at.klv.key, value.data(), value.size());
  return at;
}

void updatePartitionPack(File& file, const PartitionPack& pack, uint64_t runIn) {
  const PartitionAt old = readPartitionAt(file, runIn + pack.thisPartition);
  const std::vector<uint8_t> value = partitionPackValue(pack);
  if (value.size() != old.klv.length) throw Error("the new partition pack does not fit the old one's place");
  std::vector<uint8_t> klv;
  appendKl(klv, partitionPackKey(pack.kind, pack.status), value.size(), old.klv.lengthSize);
  if (klv.size() != 16u + old.klv.lengthSize) throw Error("the new partition pack length does not fit");
  klv.insert(klv.end(), value.begin(), value.end());
  file.seek(old.klv.keyOffset);
  file.write(klv.data(), klv.size());
}

std::vector<PartitionAt> readAllPartitions(File& file, uint64_t runIn, bool useRip) {
  // A long file has hundreds of partitions: each pack is read alone, by a
  // read of about its size rather than of a whole block.
  ShortReads restore{file};
  file.setShortRead(kPackRead);
  std::vector<PartitionAt> out;
  const uint64_t size = file.size();
  std::vector<RipEntry> rip;
  try {
    if (useRip) rip = readRip(file);
  } catch (const Error&) {
    rip.clear();
  }
  if (!rip.empty()) {
    uint64_t last = 0;
    for (const RipEntry& e : rip) {
      if (!out.empty() && e.offset <= last) throw Error("random index pack offsets out of order");
      if (e.offset >= size) throw Error("random index pack points past the end of the file");
      out.push_back(readPartitionAt(file, runIn + e.offset));
      last = e.offset;
    }
    return out;
  }
  // Without a RIP: from the footer back along the previous-partition offsets.
  const PartitionAt header = readPartitionAt(file, runIn);
  uint64_t at = header.pack.footerPartition;
  std::vector<PartitionAt> backwards;
  if (at != 0) {
    for (;;) {
      if (at >= size || backwards.size() > size / 100) throw Error("partition offsets point outside the file or loop");
      PartitionAt p = readPartitionAt(file, runIn + at);
      const uint64_t previous = p.pack.previousPartition;
      backwards.push_back(std::move(p));
      if (previous == 0) break;
      if (previous >= at) throw Error("partition offsets loop");
      at = previous;
    }
  }
  out.push_back(header);
  for (auto it = backwards.rbegin(); it != backwards.rend(); ++it) out.push_back(*it);
  return out;
}

std::vector<PartitionAt> scanPartitions(File& file, uint64_t runIn) {
  ShortReads restore{file};
  file.setShortRead(kPackRead);
  std::vector<PartitionAt> out;
  out.push_back(readPartitionAt(file, runIn));
  const uint64_t size = file.size();
  // Every step moves past a whole KLV: the walk ends.
  for (uint64_t at = out.back().klv.endOffset(); at < size;) {
    KlvHeader klv;
    try {
      file.seek(at);
      klv = readKlvHeader(file);
      if (equalIgnoringVersion(klv.key, kRipKey)) break;
      if (isPartitionPackKey(klv.key)) {
        // A partition whose header metadata or index segments run past the
        // end is one the writer has not finished: the walk ends before it.
        PartitionAt p = readPartitionAt(file, at);
        partitionLayout(file, p);
        out.push_back(std::move(p));
      }
    } catch (const Error&) {
      break;
    }
    at = klv.endOffset();
  }
  return out;
}

PartitionLayout partitionLayout(File& file, const PartitionAt& partition) {
  const uint64_t size = file.size();
  auto afterFill = [&](uint64_t at) {
    if (at >= size) return size;
    file.seek(at);
    const KlvHeader klv = readNextNonFillHeader(file);
    return klv.keyOffset;
  };
  PartitionLayout layout;
  layout.headerOffset = partition.pack.headerByteCount ? afterFill(partition.klv.endOffset()) : partition.klv.endOffset();
  if (partition.pack.headerByteCount > size - layout.headerOffset) throw Error("header metadata runs past the end of the file");
  const uint64_t afterHeader = layout.headerOffset + partition.pack.headerByteCount;
  layout.indexOffset = partition.pack.indexByteCount ? afterFill(afterHeader) : afterHeader;
  if (partition.pack.indexByteCount > size - layout.indexOffset) throw Error("index segments run past the end of the file");
  const uint64_t afterIndex = layout.indexOffset + partition.pack.indexByteCount;
  layout.essenceOffset = partition.pack.bodySid ? afterFill(afterIndex) : afterIndex;
  return layout;
}

HeaderPartition readHeaderPartition(File& file) {
  // Look for the pack key within the largest run-in allowed.
  std::vector<uint8_t> start(static_cast<size_t>(kMaxRunIn + kRunInSignatureSize));
  file.seek(0);
  start.resize(file.read(start.data(), start.size()));
  const auto found = std::search(start.begin(), start.end(), kPackKeyPrefix.begin(),
                                 kPackKeyPrefix.begin() + kRunInSignatureSize);
  if (found == start.end()) throw Error("no header partition pack in " + file.path().string());

  HeaderPartition header;
  header.runIn = static_cast<uint64_t>(found - start.begin());
  file.seek(header.runIn);
  header.klv = readKlvHeader(file);
  if (!isHeaderPartitionKey(header.klv.key))
    throw Error("file does not start with a header partition pack: " + header.klv.key.toString());
  const std::vector<uint8_t> value = readKlvValue(file, header.klv, kMaxPackValue);
  header.pack = parsePartitionPack(header.klv.key, value.data(), value.size());
  return header;
}

}  // namespace vorlan::mxf
