#include "vorlan/mxf/partition.h"

#include <algorithm>
#include <array>

#include "vorlan/mxf/byte_reader.h"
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
  if (!isPartitionPackKey(header.klv.key) || header.klv.key[13] != static_cast<uint8_t>(PartitionKind::Header))
    throw Error("file does not start with a header partition pack: " + header.klv.key.toString());
  const std::vector<uint8_t> value = readKlvValue(file, header.klv, kMaxPackValue);
  header.pack = parsePartitionPack(header.klv.key, value.data(), value.size());
  return header;
}

}  // namespace vorlan::mxf
