// The positioning side of the legacy frame reader: the KL reads, the
// file's partitions, the frame index over the partitions of the body SID,
// the list of index table segments and positioning at a frame.
#include <algorithm>
#include <cstring>

#include "mxf_internal.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/index_table.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/mxf/rip.h"

namespace vorlan::op1a::legacy {

namespace {

// Covers only the bytes that partition packs share; mxf_is_partition_pack tests byte 13, the
// partition kind, by itself. kPrimerKey below has the same first 13 bytes and differs from a pack
// by the 0x05 that follows.
constexpr uint8_t kPartitionPackPrefix[13] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01,
                                              0x0d, 0x01, 0x02, 0x01, 0x01};
constexpr uint8_t kPrimerKey[16] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01,
                                    0x0d, 0x01, 0x02, 0x01, 0x01, 0x05, 0x01, 0x00};
// Partition packs are small; anything longer is damage.
constexpr uint64_t kMaxPartitionPackLength = 1u << 20;
// Checked before a buffer is sized from the length field of a segment, so that a damaged length
// cannot ask for an enormous allocation.
constexpr uint64_t kMaxIndexSegmentLength = 64u << 20;

}  // namespace

// A file that cannot seek is asked directly. Otherwise the position is compared with the size, and
// when either is unknown (-1) the answer is "at the end", so loops that read until the end stop
// instead of spinning.
int mxf_file_eof(mxf::File* file) {
  if (!file->seekable()) return file->atEnd();
  int64_t at = mxf_file_tell(file), size = mxf_file_size(file);
  return at < 0 || size < 0 || at >= size;
}

int64_t mxf_file_tell(mxf::File* file) {
  int64_t at = -1;
  attempt([&] { at = static_cast<int64_t>(file->tell()); });
  return at;
}

int64_t mxf_file_size(mxf::File* file) {
  int64_t size = -1;
  attempt([&] { size = static_cast<int64_t>(file->size()); });
  return size;
}

// Returns 0 both at the end of the file and on a failed read; callers that must tell the two apart
// ask mxf_file_eof afterwards. On success the file stands at the first byte of the value, while
// kl->pos is the offset of the key, so the value starts at pos + 16 + llen.
int mxf_read_kl(mxf::File* file, Kl* kl) {
  if (mxf_file_eof(file)) return 0;
  return attempt([&] {
    const mxf::KlvHeader h = mxf::readKlvHeader(*file);
    kl->key = h.key;
    kl->llen = h.lengthSize;
    kl->len = h.length;
    kl->pos = h.keyOffset;
  });
}

// On success the file is at the value of the KLV returned, and kl->pos lies after any filler
// passed over. Reaching the end of the file while skipping filler gives 0.
int mxf_read_next_nonfiller_kl(mxf::File* file, Kl* kl) {
  for (;;) {
    if (!mxf_read_kl(file, kl)) return 0;
    if (!mxf::isFillKey(kl->key)) return 1;
    if (!mxf_skip(file, kl->len)) return 0;
  }
}

// Moves by an absolute seek worked out from the present position, so it needs a file whose
// position can be told and set. Value lengths are passed straight in here, which is why the sum is
// checked before it is used.
int mxf_skip(mxf::File* file, uint64_t len) {
  const int64_t at = mxf_file_tell(file);
  if (at < 0) return 0;
  // Lengths taken from partition packs (header and index byte counts) can
  // be anything: a skip past the largest file position fails rather than
  // wrapping round to an earlier one.
  if (len > static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(at)) return 0;
  return mxf_file_seek(file, static_cast<uint64_t>(at) + len);
}

int mxf_file_seek(mxf::File* file, uint64_t pos) {
  return attempt([&] { file->seek(pos); });
}

int mxf_read_bytes(mxf::File* file, uint8_t* out, uint64_t n) {
  return attempt([&] { file->readExact(out, static_cast<size_t>(n)); });
}

// The file must be at the value of the pack, straight after mxf_read_kl filled kl. Key and length
// are checked before the buffer is allocated, and on success the file is left just after the
// value.
int mxf_read_partition(mxf::File* file, const Kl* kl, mxf::PartitionPack* pack) {
  if (!mxf_is_partition_pack(&kl->key) || kl->len > kMaxPartitionPackLength) return 0;
  std::vector<uint8_t> value(static_cast<size_t>(kl->len));
  if (!mxf_read_bytes(file, value.data(), value.size())) return 0;
  return attempt([&] { *pack = mxf::parsePartitionPack(kl->key, value.data(), value.size()); });
}

// Byte 13 gives the kind, 0x02 for a header up to 0x04 for a footer. The upper bound matters: the
// primer pack shares the 13-byte prefix and has 0x05 there.
int mxf_is_partition_pack(const UL* key) {
  return std::memcmp(key->bytes.data(), kPartitionPackPrefix, 13) == 0 && key->bytes[13] >= 0x02 &&
         key->bytes[13] <= 0x04;
}

int mxf_is_footer_partition_pack(const UL* key) { return mxf_is_partition_pack(key) && key->bytes[13] == 0x04; }

// Header metadata is recognised by the primer pack that opens it, so the other sets of the
// metadata do not match.
int mxf_is_header_metadata(const UL* key) { return std::memcmp(key->bytes.data(), kPrimerKey, 16) == 0; }

int mxf_is_index_table_segment(const UL* key) { return *key == mxf::kIndexTableSegmentKey; }

// Accepts picture, sound and data elements as well as system items. Bytes 5 and 7 and the last
// four, which number the item and element, are not compared, so elements of one content package
// pass alike whatever their type or track.
int mxf_is_gc_essence_element(const UL* key) {
  const uint8_t* k = key->bytes.data();
  if (k[0] != 0x06 || k[1] != 0x0e || k[2] != 0x2b || k[3] != 0x34) return 0;
  const bool picture = k[4] == 0x01 && k[6] == 0x01 && (k[8] == 0x0d || k[8] == 0x0e) && (k[9] == 0x01 || k[9] == 0x04);
  const bool system = k[4] == 0x02 && k[6] == 0x01 && k[8] == 0x0d && k[9] == 0x01;
  return (picture || system) && k[10] == 0x03 && k[11] == 0x01;
}

int mxf_equals_key(const UL* a, const UL* b) { return *a == *b; }

// ---------------------------------------------------------------- partitions

namespace {

// A partition pack must begin exactly at pos; no search is made around it. *out is set only when
// the whole pack was read.
int read_partition_at(mxf::File* file, uint64_t pos, std::shared_ptr<mxf::PartitionPack>* out) {
  Kl kl;
  CHK_ORET(mxf_file_seek(file, pos));
  CHK_ORET(mxf_read_kl(file, &kl));
  auto pack = std::make_shared<mxf::PartitionPack>();
  CHK_ORET(mxf_read_partition(file, &kl, pack.get()));
  *out = std::move(pack);
  return 1;
}

// Tries three sources in turn: the random index pack, the chain of previousPartition links back
// from the footer, and last the pack that follows the header. Once a source has been chosen, a
// failure in it ends the function without trying the next, and the list may then be partly filled;
// get_file_partitions clears it.
int collect_partitions(mxf::File* file, const mxf::PartitionPack& header, PartitionList* partitions) {
  std::vector<mxf::RipEntry> rip;
  if (attempt([&] { rip = mxf::readRip(*file); })) {
    for (const mxf::RipEntry& entry : rip) {
      std::shared_ptr<mxf::PartitionPack> p;
      CHK_ORET(read_partition_at(file, entry.offset, &p));
      partitions->push_back(p);
    }
    return 1;
  }
  if (header.footerPartition != 0) {
    uint64_t at = header.footerPartition;
    for (;;) {
      std::shared_ptr<mxf::PartitionPack> p;
      CHK_ORET(read_partition_at(file, at, &p));
      // The chain is walked from the footer backwards, so each pack goes in front of those already
      // found and the list ends up in file order.
      partitions->insert(partitions->begin(), p);
      // The header partition ends the chain: it lies at 0 and also names 0 as its previous
      // partition.
      if (p->previousPartition == p->thisPartition) break;
      // Each step goes back from where the pack was read towards the start
      // (not from where the pack says it is), so a loop cannot form.
      CHK_ORET(p->previousPartition < at);
      at = p->previousPartition;
    }
    return 1;
  }
  std::shared_ptr<mxf::PartitionPack> next;
  // Counts the header's own pack with its fill as one KAG and adds the header bytes: with a
  // kagSize of 512 and a headerByteCount of 16384 the next pack is looked for at 16896. If no pack
  // starts there the function fails and the caller falls back to the header partition alone.
  CHK_ORET(read_partition_at(file, header.headerByteCount + header.kagSize, &next));
  partitions->insert(partitions->begin(), next);
  Kl kl;
  CHK_ORET(mxf_file_seek(file, 0));
  CHK_ORET(mxf_read_kl(file, &kl));
  if (mxf_is_partition_pack(&kl.key) && kl.key.bytes[13] == 0x02) {
    auto first = std::make_shared<mxf::PartitionPack>();
    CHK_ORET(mxf_read_partition(file, &kl, first.get()));
    partitions->insert(partitions->begin(), first);
  }
  return 1;
}

}  // namespace

// An unreadable partition structure is not an error here: the list then holds just a copy of the
// header partition, and partitions that follow can still be found by
// move_to_next_partition_with_essence reading forward.
int get_file_partitions(mxf::File* file, const std::shared_ptr<mxf::PartitionPack>& headerPartition,
                        PartitionList* partitions) {
  partitions->clear();
  if (collect_partitions(file, *headerPartition, partitions)) return 1;
  partitions->clear();
  // A copy, so that the list does not share its pack object with the caller's header partition.
  auto copy = std::make_shared<mxf::PartitionPack>(*headerPartition);
  partitions->push_back(copy);
  if (partitions->empty()) {
    LEGACY_LOG_ERROR("Failed to append header partition to list, in %s:%d\n", __FILE__, __LINE__);
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------- frame index

namespace {

// Puts the file at the value of the first essence element of the partition and its KL in the
// index's next fields. The first call finds the place by stepping over header metadata and index,
// and stores it in essenceStartPos; later calls seek there directly.
int position_at_start_essence(mxf::File* file, FileIndex* index, PartitionIndexEntry* entry) {
  Kl kl;
  if (entry->essenceStartPos >= 0) {
    CHK_ORET(mxf_file_seek(file, static_cast<uint64_t>(entry->essenceStartPos)));
    CHK_ORET(mxf_read_kl(file, &kl));
  } else {
    const mxf::PartitionPack& p = *entry->partition;
    CHK_ORET(mxf_file_seek(file, entry->partitionDataStartPos));
    CHK_ORET(mxf_read_next_nonfiller_kl(file, &kl));
    if (p.headerByteCount != 0) {
      // The byte count runs from the key just read, whose key and length are already behind the
      // file position. With a headerByteCount of 16384 and an llen of 4, 20 bytes are gone and
      // 16364 remain to skip. A count smaller than the KL would wrap the unsigned subtraction, so
      // it is refused.
      CHK_ORET(p.headerByteCount >= 16u + kl.llen);
      CHK_ORET(mxf_skip(file, p.headerByteCount - (16 + kl.llen)));
      CHK_ORET(mxf_read_next_nonfiller_kl(file, &kl));
    }
    if (p.indexByteCount != 0) {
      CHK_ORET(p.indexByteCount >= 16u + kl.llen);
      CHK_ORET(mxf_skip(file, p.indexByteCount - (16 + kl.llen)));
      CHK_ORET(mxf_read_next_nonfiller_kl(file, &kl));
    }
    // Checked before the position is stored, so essenceStartPos does not come to point at
    // something other than essence.
    CHK_ORET(mxf_is_gc_essence_element(&kl.key));
    entry->essenceStartPos = static_cast<int64_t>(kl.pos);
  }
  // Overwritten on each call, also when the start was already known. A caller that only wants
  // essenceStartPos filled in has to save and put back these three fields, as create_index does.
  index->nextKey = kl.key;
  index->nextLLen = kl.llen;
  index->nextLen = kl.len;
  return 1;
}

// A partition found while reading forward: its entry completes the last
// earlier entry of the body SID.
int add_partition_entry(mxf::File* file, FileIndex* index, const Kl& kl) {
  PartitionIndexEntry entry;
  entry.partition = std::make_shared<mxf::PartitionPack>();
  CHK_ORET(mxf_read_partition(file, &kl, entry.partition.get()));
  entry.partitionPos = kl.pos;
  entry.partitionDataStartPos = kl.pos + 16 + kl.llen + kl.len;
  for (auto it = index->partitionIndex.rbegin(); it != index->partitionIndex.rend(); ++it) {
    // Searched from the back for the nearest partition of this essence whose start has been
    // located; partitions of other body SIDs and those not yet positioned in cannot give a frame
    // count.
    if (it->partition->bodySid != index->bodySID || it->essenceStartPos < 0) continue;
    if (index->contentPackageLen != 0 && entry.partitionPos >= static_cast<uint64_t>(it->essenceStartPos)) {
      // The essence is taken to run up to the new pack. With essence from 1000, a pack at 51000
      // and packages of 10000 bytes that is 5 frames; a remainder is dropped. It is exact only
      // when packages have a constant size.
      it->numFrames = static_cast<int64_t>((entry.partitionPos - it->essenceStartPos) / index->contentPackageLen);
      index->duration += it->numFrames;
    }
    // An estimate built on the division above, so firstFrameCounted is not set here. A count of
    // -1, still unknown, adds nothing.
    if (entry.partition->bodySid == index->bodySID)
      entry.firstFrame = it->firstFrame + std::max<int64_t>(it->numFrames, 0);
    break;
  }
  // No earlier entry gave a first frame, so the numbering starts here, and 0 is a known number,
  // not an estimate.
  if (entry.partition->bodySid == index->bodySID && entry.firstFrame < 0) {
    entry.firstFrame = 0;
    entry.firstFrameCounted = true;
  }
  // Nothing follows the footer partition, so move_to_next_partition_with_essence must not read on
  // for more once this is set.
  if (entry.partition->kind == mxf::PartitionKind::Footer) index->isComplete = 1;
  index->partitionIndex.push_back(entry);
  return 1;
}

// Looks first among the entries after currentPartition, then reads forward through the file for
// partitions not listed yet. It changes currentPartition and the file position even when it fails,
// so a caller that needs the old state has to save it, as set_position does.
int move_to_next_partition_with_essence(mxf::File* file, FileIndex* index) {
  auto& entries = index->partitionIndex;
  const auto ofBody = [&](const PartitionIndexEntry& e) {
    // Body SID 0 means a partition without essence, so a bodySID of 0 must match nothing, even
    // though packs with that value exist.
    return index->bodySID != 0 && e.partition->bodySid == index->bodySID;
  };
  int64_t found = -1;
  for (size_t i = static_cast<size_t>(index->currentPartition + 1); i < entries.size(); ++i) {
    if (ofBody(entries[i])) {
      found = static_cast<int64_t>(i);
      break;
    }
  }
  if (found < 0) {
    CHK_ORET(!index->isComplete);
    CHK_ORET(!entries.empty());
    // Read on from the last partition known, adding the partitions met.
    index->currentPartition = static_cast<int64_t>(entries.size()) - 1;
    CHK_ORET(mxf_file_seek(file, entries.back().partitionDataStartPos));
    while (!ofBody(entries[static_cast<size_t>(index->currentPartition)])) {
      CHK_ORET(!index->isComplete);
      Kl kl;
      if (!mxf_read_kl(file, &kl)) {
        index->nextKey = UL{};
        return 0;
      }
      if (mxf_is_partition_pack(&kl.key)) {
        CHK_ORET(add_partition_entry(file, index, kl));
        index->currentPartition = static_cast<int64_t>(entries.size()) - 1;
      } else {
        CHK_ORET(mxf_skip(file, kl.len));
      }
    }
    found = index->currentPartition;
  }
  index->currentPartition = found;
  // Taken only now: add_partition_entry appends to the vector, which may move its elements, so
  // until this point the place is kept as an index.
  PartitionIndexEntry& entry = entries[static_cast<size_t>(found)];
  CHK_ORET(mxf_file_seek(file, entry.partitionDataStartPos));
  CHK_ORET(position_at_start_essence(file, index, &entry));
  return 1;
}

// The partition entry that holds a file position (the last one starting at or before it).
int64_t partition_of(const FileIndex& index, uint64_t pos) {
  int64_t found = -1;
  for (size_t i = 0; i < index.partitionIndex.size(); ++i)
    if (index.partitionIndex[i].partitionPos <= pos) found = static_cast<int64_t>(i);
  return found;
}

// Passes over the content package at nextKey, leaving nextKey at the next
// package's first key. 0 at the end of the file.
int skip_content_package(mxf::File* file, FileIndex* index) {
  // The file must also be at the value of nextKey, because the first skip uses nextLen from there.
  CHK_ORET(mxf_equals_key(&index->nextKey, &index->startContentPackageKey));
  uint64_t len = index->nextLen;
  for (;;) {
    CHK_ORET(mxf_skip(file, len));
    Kl kl;
    if (!mxf_read_kl(file, &kl)) return 0;
    if (mxf_is_partition_pack(&kl.key)) {
      const int64_t p = partition_of(*index, kl.pos);
      // partition_of knows only listed partitions; for a pack not in the list it returns an
      // earlier entry, and currentPartition then stays as it is. The comparison also keeps it from
      // moving backwards.
      if (p > index->currentPartition) index->currentPartition = p;
    }
    len = kl.len;
    // A package has no end marker: it ends where the first key of the next one appears. After the
    // last package the search runs through the footer to the end of the file and gives 0, so the
    // position just behind the last frame cannot be reached this way.
    if (mxf_equals_key(&kl.key, &index->startContentPackageKey)) {
      index->nextKey = kl.key;
      index->nextLLen = kl.llen;
      index->nextLen = kl.len;
      return 1;
    }
  }
}

}  // namespace

// The partitions must be in file order, since frame counts come from the distance between
// neighbours. *out is set only on success, with the file at the value of the first content package
// and position 0; without essence for bodySID the function fails.
int create_index(mxf::File* file, const PartitionList& partitions, uint32_t indexSID, uint32_t bodySID,
                 std::unique_ptr<FileIndex>* out) {
  auto index = std::make_unique<FileIndex>();
  index->indexSID = indexSID;
  index->bodySID = bodySID;
  for (const auto& p : partitions) {
    Kl kl;
    CHK_ORET(mxf_file_seek(file, p->thisPartition));
    CHK_ORET(mxf_read_kl(file, &kl));
    // thisPartition is what the pack says about itself; this makes sure that a pack really begins
    // there before offsets are built on it.
    CHK_ORET(mxf_is_partition_pack(&kl.key));
    CHK_ORET(mxf_skip(file, kl.len));
    PartitionIndexEntry entry;
    entry.partition = p;
    entry.partitionPos = p->thisPartition;
    entry.partitionDataStartPos = kl.pos + 16 + kl.llen + kl.len;
    index->partitionIndex.push_back(entry);
    if (p->kind == mxf::PartitionKind::Footer) index->isComplete = 1;
  }
  CHK_ORET(move_to_next_partition_with_essence(file, index.get()));
  // The first essence key met marks the start of every frame from here on; packages are measured,
  // skipped and recognised by comparing with it.
  index->startContentPackageKey = index->nextKey;
  index->currentPosition = 0;

  // One content package: every KLV up to the next package's first key.
  {
    PartitionIndexEntry& first = index->partitionIndex[static_cast<size_t>(index->currentPartition)];
    uint64_t len = index->nextLen;
    // Keys and length fields count as well as values, and so does filler between elements. Two
    // elements of 57 and 250000 bytes with an llen of 4 give 77 + 250020 = 250097.
    uint64_t total = 16 + index->nextLLen + index->nextLen;
    for (;;) {
      CHK_ORET(mxf_skip(file, len));
      Kl kl;
      if (!mxf_read_kl(file, &kl)) break;
      // A partition pack ends the package too, so a partition holding a single package is measured
      // without the pack and metadata behind it.
      if (mxf_equals_key(&kl.key, &index->startContentPackageKey) || mxf_is_partition_pack(&kl.key)) break;
      total += 16 + kl.llen + kl.len;
      len = kl.len;
    }
    index->contentPackageLen = total;
    // Measuring moved the file on; this goes back to the first package and its KL.
    CHK_ORET(position_at_start_essence(file, index.get(), &first));
  }

  int64_t previousFirst = -1, previousCount = 0;
  auto& entries = index->partitionIndex;
  for (size_t i = 0; i < entries.size(); ++i) {
    PartitionIndexEntry& e = entries[i];
    if (e.partition->bodySid != bodySID || bodySID == 0) continue;
    // position_at_start_essence is called below to fill in essenceStartPos, but it also overwrites
    // the next fields, which must go on describing the first package.
    const UL keep = index->nextKey;
    const uint8_t keepLLen = index->nextLLen;
    const uint64_t keepLen = index->nextLen;
    CHK_ORET(position_at_start_essence(file, index.get(), &e));
    index->nextKey = keep;
    index->nextLLen = keepLLen;
    index->nextLen = keepLen;
    if (i + 1 < entries.size() && entries[i + 1].partitionPos >= static_cast<uint64_t>(e.essenceStartPos))
      e.numFrames = static_cast<int64_t>((entries[i + 1].partitionPos - e.essenceStartPos) / index->contentPackageLen);
    else
      e.numFrames = -1;
    // Only the first partition of the essence has a certain first frame. Later ones add up
    // estimated counts, for example 0, then 250, then 500 for two partitions of 250 frames, and
    // stay uncounted until set_position has walked into them.
    e.firstFrame = previousFirst < 0 ? 0 : previousFirst + std::max<int64_t>(previousCount, 0);
    e.firstFrameCounted = previousFirst < 0;
    previousFirst = e.firstFrame;
    previousCount = e.numFrames;
    if (e.numFrames > 0) index->duration += e.numFrames;
  }
  // Back at the first content package.
  const PartitionIndexEntry& first = entries[static_cast<size_t>(index->currentPartition)];
  CHK_ORET(mxf_file_seek(file, static_cast<uint64_t>(first.essenceStartPos)));
  Kl kl;
  // Reading the KL again moves the file from the key to the value, where the next skip expects it;
  // the next fields already hold the same KL.
  CHK_ORET(mxf_read_kl(file, &kl));
  *out = std::move(index);
  return 1;
}

// ---------------------------------------------------------------- index segments

namespace {

// Frame counts from index segments, which may hold any value: the sum stops
// at the largest frame number rather than overflowing.
int64_t add_frames(int64_t a, int64_t b) {
  int64_t sum = 0;
  // A negative count adds nothing, so the sum can overflow only upwards.
  return __builtin_add_overflow(a, std::max<int64_t>(b, 0), &sum) ? INT64_MAX : sum;
}

// The IndexDurations of the index table segments that follow segment (the
// file is positioned after it) inside the partition's index, each starting
// where the one before ended.
int64_t continuing_segments_duration(mxf::File* file, const mxf::PartitionPack& partition, uint64_t indexStart,
                                     const mxf::IndexTableSegment& segment) {
  // Keeps indexEnd from wrapping when the pack states an absurd byte count.
  if (partition.indexByteCount > static_cast<uint64_t>(INT64_MAX) - indexStart) return 0;
  const uint64_t indexEnd = indexStart + partition.indexByteCount;
  int64_t duration = 0;
  int64_t nextPosition = add_frames(segment.startPosition, segment.duration);
  Kl kl;
  for (;;) {
    const int64_t at = mxf_file_tell(file);
    if (at < 0 || static_cast<uint64_t>(at) >= indexEnd || !mxf_read_kl(file, &kl)) break;
    if (mxf::isFillKey(kl.key)) {
      if (!mxf_skip(file, kl.len)) break;
      continue;
    }
    if (!mxf_is_index_table_segment(&kl.key) || kl.len > kMaxIndexSegmentLength) break;
    std::vector<uint8_t> value(static_cast<size_t>(kl.len));
    mxf::IndexTableSegment next;
    if (!mxf_read_bytes(file, value.data(), value.size()) ||
        !attempt([&] { next = mxf::parseIndexTableSegment(value.data(), value.size()); }))
      break;
    // After a segment starting at 0 with 2500 frames the next must start at 2500. Requiring a
    // positive duration and the same index SID leaves out empty segments and those of another
    // index.
    if (next.startPosition != nextPosition || next.duration <= 0 || next.indexSid != segment.indexSid) break;
    duration = add_frames(duration, next.duration);
    nextPosition = add_frames(nextPosition, next.duration);
  }
  return duration;
}

}  // namespace

// Lists at most one entry for each partition that has an index. The file position is put back at
// the end, so this can be called while the reader stands at a frame.
void build_index_segment_list(mxf::File* file, FileIndex* index, const PartitionList& partitions) {
  const int64_t remembered = mxf_file_tell(file);
  index->segments.clear();
  size_t p = partitions.empty() || partitions[0]->indexByteCount != 0 ? 0 : 1;
  size_t e = 0;
  int64_t nextStart = 0;
  bool nonzeroStart = false;
  for (; p < partitions.size(); ++p, ++e) {
    const mxf::PartitionPack& partition = *partitions[p];
    const PartitionIndexEntry* entry = e < index->partitionIndex.size() ? &index->partitionIndex[e] : nullptr;
    if (partition.indexByteCount == 0) continue;
    if (!mxf_file_seek(file, partition.thisPartition)) continue;
    const uint64_t limit = std::max<uint64_t>(partition.headerByteCount, 10240);
    uint64_t read = 0;
    mxf::IndexTableSegment segment;
    bool found = false;
    Kl kl;
    while (read < limit && mxf_read_kl(file, &kl)) {
      read += 16 + kl.llen;
      if (mxf_is_index_table_segment(&kl.key)) {
        if (kl.len > kMaxIndexSegmentLength) break;
        std::vector<uint8_t> value(static_cast<size_t>(kl.len));
        found = mxf_read_bytes(file, value.data(), value.size()) &&
                attempt([&] { segment = mxf::parseIndexTableSegment(value.data(), value.size()); });
        break;
      }
      read += kl.len;
      if (!mxf_skip(file, kl.len)) break;
    }
    if (!found) continue;
    // kl is reused by the search for the first content package below, so the key position is kept
    // here.
    const uint64_t indexStart = kl.pos;
    // A segment with an edit unit size and no entries describes frames of constant size; one entry
    // with that size is enough to compute any position.
    if (segment.editUnitByteCount != 0 && segment.entries.empty()) {
      IndexSegmentEntry s{0, 0, 1, segment.editUnitByteCount};
      // The first content package of the file, searched from its start.
      if (mxf_file_seek(file, 0)) {
        while (mxf_read_next_nonfiller_kl(file, &kl)) {
          // Bytes 12 to 15, which identify the single element, are left out, so any element of the
          // same item type as the package start matches. If none is found the offset stays 0.
          if (std::memcmp(kl.key.bytes.data(), index->startContentPackageKey.bytes.data(), 12) == 0) {
            s.offset = static_cast<int64_t>(kl.pos);
            break;
          }
          if (!mxf_skip(file, kl.len)) break;
        }
      }
      index->segments.push_back(s);
      continue;
    }
    const bool holdsEssence = entry != nullptr && index->bodySID != 0 &&
                              entry->partition->bodySid == index->bodySID && entry->essenceStartPos >= 0;
    if (!holdsEssence) continue;
    if (segment.startPosition == 0 && nonzeroStart) continue;
    // The start frame is the sum of the durations listed before, not the segment's own
    // startPosition: partitions of 250 frames each give 0, 250, 500.
    IndexSegmentEntry s{nextStart, entry->essenceStartPos, 0, 0};
    if (s.startFrame != 0) nonzeroStart = true;
    // No seek may come between reading the segment and the call below, which carries on from the
    // present file position.
    nextStart = add_frames(nextStart, segment.duration);
    // The partition's index may be split into several segments (a segment
    // holds at most 64 KB of entries): the later ones that carry on where
    // the one before ended count towards the frames of the same essence.
    nextStart = add_frames(nextStart, continuing_segments_duration(file, partition, indexStart, segment));
    index->segments.push_back(s);
  }
  if (remembered >= 0) mxf_file_seek(file, static_cast<uint64_t>(remembered));
}

// Returns -1 when the list does not open with a constant-size segment. All bytes from the first
// package to the end of the file are divided by the edit unit size, and a part unit at the end is
// dropped.
int64_t duration_from_index_segments(mxf::File* file, const FileIndex& index) {
  if (index.segments.empty() || !index.segments[0].constant || index.segments[0].editUnitByteCount == 0) return -1;
  const int64_t size = mxf_file_size(file);
  // Also catches an unknown size of -1, since the offset is never negative.
  if (size < index.segments[0].offset) return -1;
  return (size - index.segments[0].offset) / index.segments[0].editUnitByteCount;
}

// ---------------------------------------------------------------- positioning

int set_position(mxf::File* file, FileIndex* index, int64_t frameNumber) {
  const int64_t keepPartition = index->currentPartition, keepPosition = index->currentPosition;
  const UL keepKey = index->nextKey;
  const uint8_t keepLLen = index->nextLLen;
  const uint64_t keepLen = index->nextLen;
  const int64_t filePos = mxf_file_tell(file);
  // Returns 0 so that callers can write "return restore()". It undoes the reader's position only;
  // partition entries added and first frames learned on the way stay, since they hold for the file
  // whatever the position.
  const auto restore = [&] {
    index->currentPartition = keepPartition;
    index->currentPosition = keepPosition;
    index->nextKey = keepKey;
    index->nextLLen = keepLLen;
    index->nextLen = keepLen;
    if (filePos < 0 || !mxf_file_seek(file, static_cast<uint64_t>(filePos)))
      LEGACY_LOG_ERROR("'%s' failed, in %s:%d\n", "mxf_file_seek(mxfFile, filePos, SEEK_SET)", __FILE__, __LINE__);
    return 0;
  };
  const auto fail = [&](const char* what, int line) {
    LEGACY_LOG_ERROR("'%s' failed, in %s:%d\n", what, __FILE__, line);
    return restore();
  };

  // A negative position means the reader is not yet in the essence; entering the next partition
  // that has some makes it frame 0.
  if (index->currentPosition < 0) {
    if (!move_to_next_partition_with_essence(file, index))
      return fail("move_to_next_partition_with_essence(mxfFile, index)", __LINE__);
    index->currentPosition = 0;
    if (frameNumber == 0) return 1;
  }
  // Either the package is already next, or the key read last was a partition pack, in which case
  // the frame begins in a following partition and only that has to be entered.
  if (frameNumber == index->currentPosition) {
    if (mxf_equals_key(&index->nextKey, &index->startContentPackageKey)) return 1;
    if (!mxf_is_partition_pack(&index->nextKey)) return fail("mxf_is_partition_pack(&index->nextKey)", __LINE__);
    if (!move_to_next_partition_with_essence(file, index))
      return fail("move_to_next_partition_with_essence(mxfFile, index)", __LINE__);
    return 1;
  }
  Kl kl;
  if (index->segments.size() == 1 && index->segments[0].constant) {
    const IndexSegmentEntry& s = index->segments[0];
    // With the first package at 17000 and 250000 bytes per frame, frame 25 is at 6267000.
    const uint64_t at = static_cast<uint64_t>(s.offset) + static_cast<uint64_t>(frameNumber) * s.editUnitByteCount;
    if (!mxf_file_seek(file, at)) return fail("mxf_file_seek(mxfFile, position, SEEK_SET)", __LINE__);
    if (!mxf_read_kl(file, &kl)) {
      if (mxf_file_eof(file)) return restore();
      LEGACY_LOG_ERROR("'%s' failed, in %s:%d\n", "mxf_file_eof(mxfFile)", __FILE__, __LINE__);
      return 0;
    }
    index->currentPosition = frameNumber;
    index->nextKey = kl.key;
    index->nextLLen = kl.llen;
    index->nextLen = kl.len;
    // Keeps the partition in step with the jump, because move_to_next_partition_with_essence
    // searches from currentPartition on.
    const int64_t p = partition_of(*index, at);
    if (p >= 0) index->currentPartition = p;
    return 1;
  }

  // From the nearest point at or before the frame whose frame number is
  // known: where the reader is, an index segment's first package, or a
  // partition's first package; then package by package.
  int64_t startFrame = -1, startPos = -1;
  if (index->currentPosition >= 0 && index->currentPosition < frameNumber &&
      mxf_equals_key(&index->nextKey, &index->startContentPackageKey)) {
    startFrame = index->currentPosition;
  }
  if (!index->segments.empty()) {
    const IndexSegmentEntry* best = &index->segments[0];
    for (const IndexSegmentEntry& s : index->segments)
      if (s.startFrame <= frameNumber && s.startFrame >= best->startFrame) best = &s;
    // The second test is needed because best begins as the first entry without being compared with
    // the frame. A tie goes to the reader's own position, which saves the seek.
    if (best->startFrame > startFrame && best->startFrame <= frameNumber) {
      startFrame = best->startFrame;
      startPos = best->offset;
    }
  } else {
    // Only first frames that were counted: with packages of varying size
    // a partition's bytes divided by the first package's give no frame count.
    for (const PartitionIndexEntry& e : index->partitionIndex) {
      if (e.partition->bodySid != index->bodySID || !e.firstFrameCounted || e.firstFrame < 0 || e.essenceStartPos < 0)
        continue;
      if (e.firstFrame <= frameNumber && e.firstFrame > startFrame) {
        startFrame = e.firstFrame;
        startPos = e.essenceStartPos;
      }
    }
  }
  if (startFrame < 0) {
    // Before the reader's position and no better point: from frame 0.
    const PartitionIndexEntry* first = nullptr;
    for (const PartitionIndexEntry& e : index->partitionIndex)
      if (e.partition->bodySid == index->bodySID && e.essenceStartPos >= 0) {
        first = &e;
        break;
      }
    if (first == nullptr) return fail("first essence partition", __LINE__);
    startFrame = 0;
    startPos = first->essenceStartPos;
  }
  if (startPos >= 0) {
    if (!mxf_file_seek(file, static_cast<uint64_t>(startPos))) return fail("mxf_file_seek(mxfFile, position, SEEK_SET)", __LINE__);
    if (!mxf_read_kl(file, &kl)) {
      if (mxf_file_eof(file)) return restore();
      LEGACY_LOG_ERROR("'%s' failed, in %s:%d\n", "mxf_file_eof(mxfFile)", __FILE__, __LINE__);
      return 0;
    }
    index->nextKey = kl.key;
    index->nextLLen = kl.llen;
    index->nextLen = kl.len;
    const int64_t p = partition_of(*index, static_cast<uint64_t>(startPos));
    if (p >= 0) index->currentPartition = p;
  }
  // Going from frame 120 to 130 skips ten packages. If the file ends before that, the reader
  // returns to where it was.
  for (int64_t f = startFrame; f < frameNumber; ++f) {
    const int64_t partitionBefore = index->currentPartition;
    if (!skip_content_package(file, index)) return restore();
    // The package now next opens the partition just entered: its frame
    // number is known from here on.
    if (index->currentPartition != partitionBefore && index->currentPartition >= 0) {
      PartitionIndexEntry& entered = index->partitionIndex[static_cast<size_t>(index->currentPartition)];
      if (entered.partition->bodySid == index->bodySID && !entered.firstFrameCounted) {
        // Package f has just been passed, so the one now next is f + 1. This replaces any
        // estimate, and later calls can start from this partition.
        entered.firstFrame = f + 1;
        entered.firstFrameCounted = true;
      }
    }
  }
  index->currentPosition = frameNumber;
  return 1;
}

}  // namespace vorlan::op1a::legacy
