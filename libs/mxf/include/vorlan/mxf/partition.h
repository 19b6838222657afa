#pragma once
// Partition packs: the fixed-length pack that opens every header, body and
// footer partition.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vorlan/mxf/klv.h"
#include "vorlan/mxf/ul.h"

namespace vorlan::mxf {

class File;

enum class PartitionKind : uint8_t { Header = 0x02, Body = 0x03, Footer = 0x04 };

enum class PartitionStatus : uint8_t {
  OpenIncomplete = 0x01,
  ClosedIncomplete = 0x02,
  OpenComplete = 0x03,
  ClosedComplete = 0x04,
};

// Size of a pack value without its essence-container batch.
inline constexpr size_t kPartitionPackFixedSize = 88;

// Longest run-in allowed before the header partition pack.
inline constexpr uint64_t kMaxRunIn = 65535;

struct PartitionPack {
  PartitionKind kind = PartitionKind::Header;
  PartitionStatus status = PartitionStatus::OpenIncomplete;
  uint16_t majorVersion = 0;
  uint16_t minorVersion = 0;
  uint32_t kagSize = 0;
  uint64_t thisPartition = 0;
  uint64_t previousPartition = 0;
  uint64_t footerPartition = 0;
  uint64_t headerByteCount = 0;
  uint64_t indexByteCount = 0;
  uint32_t indexSid = 0;
  uint64_t bodyOffset = 0;
  uint32_t bodySid = 0;
  UL operationalPattern;
  std::vector<UL> essenceContainers;

  bool isClosed() const;
  bool isComplete() const;
};

// True for the key of a partition pack of any kind and status.
bool isPartitionPackKey(const UL& key);
// True for the key of a header partition pack, of any status: the first
// key of every MXF file after its run-in.
bool isHeaderPartitionKey(const UL& key);

// The key of a partition pack of the given kind and status.
UL partitionPackKey(PartitionKind kind, PartitionStatus status);

// Parses a pack value; key gives kind and status. Raises mxf::Error when the
// key is not a partition pack key or the value is short or inconsistent.
PartitionPack parsePartitionPack(const UL& key, const uint8_t* value, size_t size);

// The pack value (the fixed part and the essence container batch).
std::vector<uint8_t> partitionPackValue(const PartitionPack& pack);
// The whole pack KLV with a BER length of lengthSize bytes.
std::vector<uint8_t> partitionPackKlv(const PartitionPack& pack, size_t lengthSize = 4);

// Reads the partition pack whose key starts at offset. Raises mxf::Error when
// there is none or it is damaged.
struct PartitionAt {
  KlvHeader klv;
  PartitionPack pack;
};
PartitionAt readPartitionAt(File& file, uint64_t offset);

// Overwrites the pack at pack.thisPartition (plus runIn) with a pack of the
// same encoded size. Raises mxf::Error before writing when the new pack's
// size differs from the one in the file.
void updatePartitionPack(File& file, const PartitionPack& pack, uint64_t runIn = 0);

// Every partition of the file, by the random index pack when there is one
// (and useRip), else from the footer back along the previous-partition
// offsets. Raises mxf::Error when offsets loop or point outside the file.
std::vector<PartitionAt> readAllPartitions(File& file, uint64_t runIn = 0, bool useRip = true);

// Every partition of the file found by walking it forward from the header
// partition, KLV by KLV: for a file without a random index pack whose packs
// name no footer (one still being written) or a footer past its end (one
// cut short). The walk ends at the random index pack, at the end of the
// file, at the first KLV that is damaged or runs past the end, or at a
// partition whose header metadata or index runs past the end; what was
// found before is returned. Raises mxf::Error only when there is no
// header partition pack at runIn.
std::vector<PartitionAt> scanPartitions(File& file, uint64_t runIn = 0);

// Where a partition's own content starts after its pack and any fill: the
// header metadata (headerByteCount bytes), then the index segments
// (indexByteCount bytes), then essence, which starts at the returned
// essenceOffset (after fill).
struct PartitionLayout {
  uint64_t headerOffset = 0;
  uint64_t indexOffset = 0;
  uint64_t essenceOffset = 0;
};
PartitionLayout partitionLayout(File& file, const PartitionAt& partition);

struct HeaderPartition {
  uint64_t runIn = 0;  // bytes before the pack key
  KlvHeader klv;       // the pack's KLV
  PartitionPack pack;
};

// Finds and reads the header partition pack at the start of the file (after
// a run-in, if any) and leaves the position after the pack. Raises
// mxf::Error when there is none or it is damaged.
HeaderPartition readHeaderPartition(File& file);

}  // namespace vorlan::mxf
