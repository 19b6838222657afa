#include "op1a_reader.h"

#include <algorithm>

#include "vorlan/mxf/dm_frameworks.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/index_table.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/mxf/operational_pattern.h"
#include "vorlan/mxf/partition.h"
#include "vorlan/mxf/rip.h"

namespace vorlan::op1a {

using mxf::MetadataSet;
using mxf::UL;

namespace {

constexpr uint8_t kDataDefPrefix[12] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, 0x02};
constexpr uint8_t kLegacyPicture[16] = {0x80, 0x7d, 0x00, 0x60, 0x08, 0x14, 0x3e, 0x6f,
                                        0x6f, 0x3c, 0x8c, 0xe1, 0x6c, 0xef, 0x11, 0xd2};
constexpr uint8_t kLegacySound[16] = {0x80, 0x7d, 0x00, 0x60, 0x08, 0x14, 0x3e, 0x6f,
                                      0x78, 0xe1, 0xeb, 0xe1, 0x6c, 0xef, 0x11, 0xd2};

bool dataDefIs(const UL& ul, uint8_t kind) {
  // Any register version (byte 7) of 06.0e.2b.34.04.01.01.vv.01.03.02.02.kk.
  for (int i = 0; i < 12; ++i)
    if (i != 7 && ul[i] != kDataDefPrefix[i]) return false;
  return ul[12] == kind;
}

bool equals(const UL& ul, const uint8_t (&bytes)[16]) { return std::equal(ul.bytes.begin(), ul.bytes.end(), bytes); }

uint32_t trackNumberOf(const UL& key) {
  return (uint32_t{key[12]} << 24) | (uint32_t{key[13]} << 16) | (uint32_t{key[14]} << 8) | key[15];
}

bool isItemType(uint8_t t) { return t == 0x05 || t == 0x06 || t == 0x07 || (t >= 0x15 && t <= 0x18); }

ElementRole roleOfItemType(uint8_t t) {
  switch (t) {
    case 0x05: case 0x15: return ElementRole::Picture;
    case 0x06: case 0x16: return ElementRole::Sound;
    case 0x07: case 0x17: return ElementRole::Data;
    default: return ElementRole::Other;
  }
}

// An all-ones 64-bit Duration (unknown) is held as the all-ones 32-bit value.
constexpr uint32_t kUnknownDuration = 0xFFFFFFFFu;

uint32_t durationOf(const MetadataSet& segment) {
  if (!segment.has("ComponentLength")) return kUnknownDuration;
  const int64_t d = segment.getInt("ComponentLength");
  if (d < 0 || d >= int64_t{kUnknownDuration}) return kUnknownDuration;
  return static_cast<uint32_t>(d);
}

std::string utf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

bool isPictureDataDef(const UL& ul) { return dataDefIs(ul, 0x01) || equals(ul, kLegacyPicture); }
bool isSoundDataDef(const UL& ul) { return dataDefIs(ul, 0x02) || equals(ul, kLegacySound); }
bool isDataDataDef(const UL& ul) { return dataDefIs(ul, 0x03); }

bool isEssenceElementKey(const UL& key) {
  static constexpr uint8_t gc[12] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x00, 0x0d, 0x01, 0x03, 0x01};
  static constexpr uint8_t priv[12] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0e, 0x04, 0x03, 0x01};
  if (!isItemType(key[12])) return false;
  bool isGc = key[7] != 0, isPrivate = true;
  for (int i = 0; i < 12; ++i) {
    if (i != 7 && key[i] != gc[i]) isGc = false;
    if (key[i] != priv[i]) isPrivate = false;
  }
  return isGc || isPrivate;
}

bool isSystemItemKey(const UL& key) {
  return mxf::isSmpteLabel(key) && key[4] == 0x02 && key[6] == 0x01 && key[8] == 0x0d && key[9] == 0x01 &&
         key[10] == 0x03 && key[11] == 0x01;
}

bool Op1aReader::open(const std::filesystem::path& path, bool indexWhenAsked) {
  try {
    return openImpl(path, indexWhenAsked);
  } catch (const std::exception&) {
    return false;
  }
}

bool Op1aReader::openImpl(const std::filesystem::path& path, bool indexWhenAsked) {
  file_ = std::make_unique<mxf::File>(path);
  const mxf::HeaderPartition hp = mxf::readHeaderPartition(*file_);
  if (!mxf::isOp1a(hp.pack.operationalPattern)) return false;
  kagSize_ = hp.pack.kagSize;
  runIn_ = hp.runIn;
  if (hp.pack.headerByteCount == 0) return false;
  model_ = std::make_unique<mxf::DataModel>();
  mxf::registerAS11Extensions(*model_);
  mxf::registerDPPExtensions(*model_);
  header_ = std::make_unique<mxf::HeaderMetadata>(*model_);
  header_->read(*file_, hp.klv.endOffset(), hp.pack.headerByteCount);

  MetadataSet* preface = header_->preface();
  MetadataSet* storage = preface ? preface->getRef("ContentStorageObject") : nullptr;
  if (storage == nullptr) return false;
  duration_ = 0;
  for (MetadataSet* package : storage->getRefArray("Packages")) {
    if (package == nullptr) continue;
    MetadataSet* descriptor =
        package->isA("SourcePackage") && package->has("EssenceDescription") ? package->getRef("EssenceDescription") : nullptr;
    if (descriptor != nullptr) {
      bool accepted = true;
      if (descriptor->isA("MultipleDescriptor")) {
        try {
          for (MetadataSet* sub : descriptor->getRefArray("FileDescriptors"))
            if (sub != nullptr) addDescriptor(*sub, *package);
        } catch (const mxf::Error&) {
        }
      } else {
        accepted = addDescriptor(*descriptor, *package);
      }
      if (!accepted) continue;
      try {
        takeTracks(*package);
      } catch (const mxf::Error&) {
      }
    }
    if (timecodeComponent_ == nullptr) findTimecode(*package);
  }
  if (pictureDescriptors_.empty()) return false;
  if (indexWhenAsked) {
    indexPending_ = true;
    return true;
  }
  return readIndexAndLayout();
}

bool Op1aReader::readIndexAndLayout() {
  if (!loadIndex()) return false;
  if (duration_ == kUnknownDuration || duration_ == 0) {
    // The header says nothing usable: count the edit units the index holds.
    if (duration_ == kUnknownDuration) duration_ = rowCount();
  }
  orderElements();
  return rowCount() > 0 && pictureElement_ >= 0;
}

void Op1aReader::readPutOffIndex() {
  indexPending_ = false;
  bool usable = false;
  try {
    // Bytes read at the open may have been rewritten since (in-place edits
    // of the same file): the index is read through a new open.
    file_ = std::make_unique<mxf::File>(file_->path());
    usable = readIndexAndLayout();
  } catch (const std::exception&) {
  }
  if (usable) return;
  rows_.clear();
  bodyRuns_.clear();
  elements_.clear();
  soundElements_.clear();
  constantSize_ = true;
  constantUnits_ = 0;
  pictureElement_ = dataElement_ = -1;
  duration_ = 0;
}

bool Op1aReader::addDescriptor(MetadataSet& descriptor, MetadataSet& package) {
  auto linkedTrack = [&]() -> MetadataSet* {
    if (!descriptor.has("LinkedTrackID")) return nullptr;
    const uint64_t id = descriptor.getUInt("LinkedTrackID");
    for (MetadataSet* track : package.getRefArray("PackageTracks"))
      if (track != nullptr && track->has("TrackID") && track->getUInt("TrackID") == id) return track;
    return nullptr;
  };
  if (descriptor.isA("PictureDescriptor") && descriptor.has("PictureCompression")) {
    if (MetadataSet* t = linkedTrack()) pictureTrackId_ = static_cast<int32_t>(t->getUInt("TrackID"));
    pictureDescriptors_.push_back(&descriptor);
    return true;
  }
  if (descriptor.isA("SoundDescriptor")) {
    MetadataSet* t = linkedTrack();
    soundTrackNames_.push_back(t && t->has("TrackName") ? utf8(t->getString("TrackName")) : std::string());
    if (t) soundTrackIds_.push_back(static_cast<uint32_t>(t->getUInt("TrackID")));
    soundDescriptors_.push_back(&descriptor);
    return true;
  }
  if (descriptor.isA("FileDescriptor")) {
    if (MetadataSet* t = linkedTrack()) dataTrackId_ = static_cast<int32_t>(t->getUInt("TrackID"));
    fileDescriptors_.push_back(&descriptor);
    return true;
  }
  return false;
}

void Op1aReader::takeTracks(MetadataSet& package) {
  for (MetadataSet* track : package.getRefArray("PackageTracks")) {
    MetadataSet* segment = track ? track->getRef("TrackSegment") : nullptr;
    if (segment == nullptr || !segment->has("ComponentDataDefinition")) continue;
    const UL def = segment->getUL("ComponentDataDefinition");
    ElementRole role = ElementRole::Other;
    if (isPictureDataDef(def)) {
      role = ElementRole::Picture;
      if (track->has("EditRate")) pictureEditRate_ = track->getRational("EditRate");
    } else if (isSoundDataDef(def)) {
      role = ElementRole::Sound;
    } else if (isDataDataDef(def)) {
      role = ElementRole::Data;
    } else {
      continue;  // time code, descriptive metadata and anything else carry no element
    }
    ++essenceTrackCount_;
    if (track->has("EssenceTrackNumber")) trackRoles_[static_cast<uint32_t>(track->getUInt("EssenceTrackNumber"))] = role;
  }
}

void Op1aReader::findTimecode(MetadataSet& package) {
  for (MetadataSet* track : package.getRefArray("PackageTracks")) {
    MetadataSet* segment = track ? track->getRef("TrackSegment") : nullptr;
    if (segment == nullptr) continue;
    duration_ = durationOf(*segment);
    if (segment->isA("Sequence")) {
      for (MetadataSet* c : segment->getRefArray("ComponentObjects")) {
        if (c != nullptr && c->isA("Timecode")) {
          timecodeComponent_ = c;
          if (track->has("TrackID")) timecodeTrackId_ = static_cast<int32_t>(track->getUInt("TrackID"));
          return;
        }
      }
    }
  }
}

bool Op1aReader::loadIndex() {
  // The partitions, each with where its header metadata, index and essence lie.
  std::vector<mxf::PartitionAt> partitions;
  std::vector<mxf::PartitionLayout> layouts;
  auto layOut = [&] {
    layouts.clear();
    for (const auto& p : partitions) layouts.push_back(mxf::partitionLayout(*file_, p));
  };
  // A random index pack closes a finished file.
  bool finished = false;
  try {
    finished = !mxf::readRip(*file_).empty();
  } catch (const mxf::Error&) {
  }
  try {
    partitions = mxf::readAllPartitions(*file_, runIn_);
    layOut();
  } catch (const mxf::Error&) {
    // A finished file cut short (a copy or transfer that stopped) has lost
    // its random index pack and its footer, or holds only part of it, and
    // its header partition still points there: the partitions left are
    // found by walking the file, as those of a file whose writer has not
    // reached its footer yet.
    if (finished) throw;
    partitions = mxf::scanPartitions(*file_, runIn_);
    layOut();
  }
  // A file still being written (an open header that names no footer, no
  // random index pack) has its essence and the index of what is written so
  // far in body partitions that nothing points to yet.
  if (!finished && partitions.size() == 1 && partitions.front().pack.footerPartition == 0) {
    partitions = mxf::scanPartitions(*file_, runIn_);
    layOut();
  }
  struct Body {
    uint64_t bodyOffset, essenceOffset, end;
  };
  std::vector<Body> bodies;
  std::vector<mxf::IndexTableSegment> segments;
  for (size_t i = 0; i < partitions.size(); ++i) {
    const auto& p = partitions[i];
    const mxf::PartitionLayout& layout = layouts[i];
    if (p.pack.indexSid != 0 && p.pack.indexByteCount != 0)
      for (auto& s : mxf::readIndexSegments(*file_, layout.indexOffset, p.pack.indexByteCount)) segments.push_back(std::move(s));
    if (p.pack.bodySid != 0) {
      const uint64_t end = i + 1 < partitions.size() ? partitions[i + 1].klv.keyOffset : file_->size();
      if (layout.essenceOffset < end) bodies.push_back({p.pack.bodyOffset, layout.essenceOffset, end});
    }
  }
  if (bodies.empty()) return false;
  // The last body that starts at or before the offset. A long file has a
  // body partition every few seconds: bodies in stream order are searched,
  // not walked.
  const bool inStreamOrder = std::is_sorted(bodies.begin(), bodies.end(),
                                            [](const Body& a, const Body& b) { return a.bodyOffset < b.bodyOffset; });
  auto fileOffset = [&](uint64_t streamOffset) -> uint64_t {
    const Body* found = nullptr;
    if (inStreamOrder) {
      const auto after = std::upper_bound(bodies.begin(), bodies.end(), streamOffset,
                                          [](uint64_t offset, const Body& b) { return offset < b.bodyOffset; });
      if (after != bodies.begin()) found = &*(after - 1);
    } else {
      for (const Body& b : bodies)
        if (b.bodyOffset <= streamOffset) found = &b;
    }
    if (found == nullptr) throw mxf::Error("stream offset before the first body partition");
    return found->essenceOffset + (streamOffset - found->bodyOffset);
  };

  // Segments in the order of their start; the entries of a segment below
  // what is covered already repeat earlier ones and add nothing.
  std::stable_sort(segments.begin(), segments.end(),
                   [](const auto& a, const auto& b) { return a.startPosition < b.startPosition; });
  size_t entries = 0, slices = 0;
  for (const auto& s : segments) {
    entries += s.entries.size();
    slices += s.sliceOffsets.size();
  }
  rows_.reserve(entries);
  sliceOffsets_.reserve(slices);
  int64_t covered = 0;
  // Edit units follow one another in the essence stream: an entry that does
  // not lie past the one before it (a damaged index) would hand another
  // frame's elements on as its own, and the index is not used.
  bool haveStream = false;
  uint64_t lastStream = 0;
  for (const auto& s : segments) {
    if (s.entries.empty()) {
      if (s.editUnitByteCount != 0 && constantSize_ && editUnitByteCount_ == 0) {
        editUnitByteCount_ = s.editUnitByteCount;
        if (deltas_.empty()) deltas_ = s.deltaEntries;
      }
      continue;
    }
    constantSize_ = false;
    // Row N is edit unit N: a segment that begins past what is covered
    // leaves a hole (a segment lost or damaged), and the edit units after
    // it have no row; one that begins inside adds the entries past it.
    if (s.startPosition > covered) break;
    if (s.startPosition < 0) continue;
    const size_t skip = static_cast<size_t>(covered - s.startPosition);
    if (skip >= s.entries.size()) continue;
    if (deltas_.empty()) {
      deltas_ = s.deltaEntries;
      sliceCount_ = s.sliceCount;
    }
    for (size_t n = skip; n < s.entries.size(); ++n) {
      const mxf::IndexEntry& e = s.entries[n];
      if (haveStream && e.streamOffset <= lastStream) throw mxf::Error("index entries out of stream order");
      haveStream = true;
      lastStream = e.streamOffset;
      IndexRow row;
      row.location = fileOffset(e.streamOffset);
      row.temporalOffset = e.temporalOffset;
      row.keyFrameOffset = e.keyFrameOffset;
      row.flags = e.flags;
      row.keyClass = e.keyFrameOffset == 0 ? ((e.flags & 0x80) ? 2 : 1) : 0;
      row.firstSlice = static_cast<uint32_t>(sliceOffsets_.size());
      if (s.sliceCount == sliceCount_)
        for (uint8_t k = 0; k < s.sliceCount; ++k) sliceOffsets_.push_back(s.sliceOffsets[n * s.sliceCount + k]);
      rows_.push_back(row);
    }
    covered = s.startPosition + static_cast<int64_t>(s.entries.size());
  }
  if (!constantSize_) return !rows_.empty();

  // Constant-size: the byte count of the index, or that of the first
  // content package measured when no segment gives one.
  const bool measured = editUnitByteCount_ == 0;
  if (measured) {
    file_->seek(bodies.front().essenceOffset);
    const mxf::KlvHeader first = mxf::readNextNonFillHeader(*file_);
    mxf::skipKlvValue(*file_, first);
    uint64_t unitBytes = 0;
    while (file_->tell() < bodies.front().end) {
      const mxf::KlvHeader k = mxf::readKlvHeader(*file_);
      if (k.key == first.key || !(isEssenceElementKey(k.key) || isSystemItemKey(k.key) || mxf::isFillKey(k.key))) {
        unitBytes = k.keyOffset - first.keyOffset;
        break;
      }
      mxf::skipKlvValue(*file_, k);
    }
    if (unitBytes == 0 && first.keyOffset < bodies.front().end) unitBytes = bodies.front().end - first.keyOffset;
    // The size is held in 32 bits: a content package of 4 GiB or more (one
    // element that long is enough) has no size that places its frames, and
    // cut to 32 bits it would be another size or none.
    if (unitBytes == 0 || unitBytes > UINT32_MAX) return false;
    editUnitByteCount_ = static_cast<uint32_t>(unitBytes);
  }
  auto sameKeyAt = [&](uint64_t a, uint64_t b) {
    try {
      file_->seek(a);
      const UL first = mxf::readKlvHeader(*file_).key;
      file_->seek(b);
      return mxf::readKlvHeader(*file_).key == first;
    } catch (const mxf::Error&) {
      return false;
    }
  };
  uint64_t units = 0;
  for (const Body& b : bodies) {
    const uint64_t count = (b.end - b.essenceOffset) / editUnitByteCount_;
    // A measured size places every content package only when the essence
    // is of constant size: the last package it places must begin with the
    // key the first one begins with. Variable-size essence without an
    // index (a long-GOP file whose footer index is missing) has no frame
    // but the first that can be found.
    if (measured && count > 1 && !sameKeyAt(b.essenceOffset, b.essenceOffset + (count - 1) * editUnitByteCount_))
      return false;
    bodyRuns_.push_back({b.essenceOffset, b.bodyOffset / editUnitByteCount_, count});
    units = std::max(units, bodyRuns_.back().firstRow + count);
  }
  constantUnits_ = static_cast<uint32_t>(std::min<uint64_t>(units, kUnknownDuration - 1));
  return constantUnits_ > 0;
}

int64_t Op1aReader::unitStart(uint32_t row) const {
  if (!constantSize_) return row < rows_.size() ? static_cast<int64_t>(rows_[row].location) : -1;
  for (const BodyRun& b : bodyRuns_)
    if (row >= b.firstRow && row - b.firstRow < b.units)
      return static_cast<int64_t>(b.essenceOffset + (uint64_t{row} - b.firstRow) * editUnitByteCount_);
  return -1;
}

void Op1aReader::measureFirstUnit() {
  try {
    // The partitions by the random index pack; the first whose body starts
    // the stream holds frame 0 at its essence.
    const std::vector<mxf::RipEntry> rip = mxf::readRip(*file_);
    for (size_t i = 0; i < rip.size(); ++i) {
      if (rip[i].bodySid == 0) continue;
      const mxf::PartitionAt p = mxf::readPartitionAt(*file_, runIn_ + rip[i].offset);
      if (p.pack.bodySid == 0 || p.pack.bodyOffset != 0) continue;
      const uint64_t end = i + 1 < rip.size() ? runIn_ + rip[i + 1].offset : file_->size();
      const uint64_t essence = mxf::partitionLayout(*file_, p).essenceOffset;
      if (essence >= end) continue;
      measureElements(essence, end);
      if (pictureElement_ >= 0) {
        firstUnit_ = static_cast<int64_t>(essence);
        return;
      }
      break;
    }
  } catch (const std::exception&) {
  }
  // No random index pack, or frame 0 not where it names: the index decides.
  readPutOffIndex();
}

void Op1aReader::orderElements() {
  // The first content package, element by element.
  const int64_t first = unitStart(0);
  if (first < 0) return;
  const uint64_t start = static_cast<uint64_t>(first);
  const uint64_t end = constantSize_ ? start + editUnitByteCount_ : (rows_.size() > 1 ? rows_[1].location : file_->size());
  measureElements(start, end);
}

void Op1aReader::measureElements(uint64_t start, uint64_t end) {
  elements_.clear();
  soundElements_.clear();
  pictureElement_ = dataElement_ = -1;
  hasSystemItem_ = false;
  systemItemBytes_ = 0;
  file_->seek(start);
  UL firstEssence{};
  bool haveFirst = false;
  while (file_->tell() < end) {
    mxf::KlvHeader k;
    try {
      k = mxf::readKlvHeader(*file_);
    } catch (const mxf::Error&) {
      break;
    }
    if (isSystemItemKey(k.key)) {
      if (!haveFirst) hasSystemItem_ = true;
    } else if (isEssenceElementKey(k.key)) {
      if (haveFirst && k.key == firstEssence) break;
      if (!haveFirst) {
        firstEssence = k.key;
        haveFirst = true;
        systemItemBytes_ = static_cast<uint32_t>(k.keyOffset - start);
      }
      ElementInfo e;
      e.trackNumber = trackNumberOf(k.key);
      const auto role = trackRoles_.find(e.trackNumber);
      e.role = role != trackRoles_.end() ? role->second : roleOfItemType(k.key[12]);
      e.offset = static_cast<uint32_t>(k.keyOffset - start);
      elements_.push_back(e);
    } else if (!mxf::isFillKey(k.key)) {
      break;
    }
    if (k.endOffset() > file_->size()) break;
    mxf::skipKlvValue(*file_, k);
  }
  // Where the index gives the elements' offsets (delta entries, one per
  // element with the system item first), they replace the measured ones.
  const size_t lead = hasSystemItem_ ? 1 : 0;
  const bool deltasFit = deltas_.size() == elements_.size() + lead;
  for (size_t i = 0; i < elements_.size(); ++i) {
    ElementInfo& e = elements_[i];
    if (deltasFit && !constantSize_) {
      e.offset = deltas_[i + lead].elementDelta;
      e.slice = deltas_[i + lead].slice;
    }
    e.offsetKnown = constantSize_ || deltasFit;
    const int32_t index = static_cast<int32_t>(i);
    switch (e.role) {
      case ElementRole::Picture: if (pictureElement_ < 0) pictureElement_ = index; break;
      case ElementRole::Sound: soundElements_.push_back(index); break;
      case ElementRole::Data: dataElement_ = index; break;
      default: break;
    }
  }
}

int64_t Op1aReader::elementOffset(uint32_t row, int32_t element) {
  mxf::KlvHeader klv;
  return locate(row, element, klv) ? static_cast<int64_t>(klv.keyOffset) : -1;
}

bool Op1aReader::locate(uint32_t row, int32_t element, mxf::KlvHeader& klv) {
  const bool firstOnly = firstUnitOnly(row);
  if (!firstOnly) withIndex();
  if (element < 0 || static_cast<size_t>(element) >= elements_.size() || (!firstOnly && row >= rowCount())) return false;
  const ElementInfo& e = elements_[element];
  const int64_t unit = firstOnly ? firstUnit_ : unitStart(row);
  if (unit < 0) return false;
  const uint64_t start = static_cast<uint64_t>(unit);
  auto isTheElement = [&](const mxf::KlvHeader& k) {
    return isEssenceElementKey(k.key) && trackNumberOf(k.key) == e.trackNumber;
  };
  // The package ends where the next one starts, where the index tells.
  uint64_t end = UINT64_MAX;
  if (!firstOnly && constantSize_) end = start + editUnitByteCount_;
  else if (!firstOnly && row + 1 < rows_.size() && rows_[row + 1].location > start) end = rows_[row + 1].location;
  if (e.offsetKnown) {
    uint64_t at = start + e.offset;
    bool inSlice = true;
    if (!constantSize_ && e.slice != 0) {
      const size_t s = rows_[row].firstSlice + e.slice - 1;
      if (e.slice > sliceCount_ || s >= sliceOffsets_.size()) inSlice = false;
      else at += sliceOffsets_[s];
    }
    // Trust the computed place only inside the package and when the
    // element's key is there.
    if (inSlice && at < end && at + 17 <= file_->size()) {
      file_->seek(at);
      try {
        klv = mxf::readKlvHeader(*file_);
        if (isTheElement(klv)) return true;
      } catch (const mxf::Error&) {
      }
    }
  }
  // Otherwise walk the content package to the element's key: an element
  // whose key was damaged is missing from its frame, not replaced by the
  // next frame's element of the track. The package ends at the next index
  // row and, where none follows (the last row, or frame 0 before the index
  // is read), where the next package begins: at a system item after an
  // element, or at an element that does not come after those passed in the
  // order of the first package (its first element, or one passed already).
  file_->seek(start);
  size_t passed = 0;  // 1 + the layout place of the last element passed; 0 before the first
  bool pastElements = false;
  for (int guard = 0; guard < 1024; ++guard) {
    klv = mxf::readKlvHeader(*file_);
    if (klv.keyOffset >= end) return false;
    if (isEssenceElementKey(klv.key)) {
      pastElements = true;
      const uint32_t track = trackNumberOf(klv.key);
      for (size_t i = 0; i < elements_.size(); ++i) {
        if (elements_[i].trackNumber != track) continue;
        if (i < passed) return false;
        passed = i + 1;
        break;
      }
      if (track == e.trackNumber) return true;
    } else if (isSystemItemKey(klv.key)) {
      if (pastElements) return false;
    } else if (!mxf::isFillKey(klv.key)) {
      return false;
    }
    mxf::skipKlvValue(*file_, klv);
  }
  return false;
}

bool Op1aReader::readElement(uint32_t row, int32_t element, const Allocate* allocate, int64_t* length) {
  if (!firstUnitOnly(row)) withIndex();
  if (row >= duration_ || !file_) return false;
  try {
    mxf::KlvHeader k;
    if (!locate(row, element, k)) return false;
    if (k.length > kMaxElementBytes) return false;
    if (length) *length = static_cast<int64_t>(k.length);
    if (allocate == nullptr) return true;
    uint8_t* into = (*allocate)(k.length);
    if (into == nullptr) return false;
    return file_->read(into, static_cast<size_t>(k.length)) == k.length;
  } catch (const std::exception&) {
    return false;
  }
}

int64_t Op1aReader::pictureOffset(uint32_t row) {
  try {
    return elementOffset(row, pictureElement());
  } catch (const std::exception&) {
    return -1;
  }
}
int64_t Op1aReader::soundElementOffset(uint32_t row, uint32_t soundIndex) {
  try {
    return elementOffset(row, soundElement(soundIndex));
  } catch (const std::exception&) {
    return -1;
  }
}
int64_t Op1aReader::dataOffset(uint32_t row) {
  try {
    return elementOffset(row, dataElement());
  } catch (const std::exception&) {
    return -1;
  }
}

namespace {
Op1aReader::Allocate intoVector(std::vector<uint8_t>& out) {
  return [&out](uint64_t n) {
    out.resize(static_cast<size_t>(n));
    return out.data();
  };
}
}  // namespace

bool Op1aReader::readPicture(uint32_t row, const Allocate& allocate) {
  return readElement(row, pictureElement(), &allocate, nullptr);
}
bool Op1aReader::readSound(uint32_t row, uint32_t soundIndex, const Allocate& allocate) {
  return readElement(row, soundElement(soundIndex), &allocate, nullptr);
}
bool Op1aReader::readData(uint32_t row, const Allocate& allocate) { return readElement(row, dataElement(), &allocate, nullptr); }
bool Op1aReader::readPicture(uint32_t row, std::vector<uint8_t>& out) { return readPicture(row, intoVector(out)); }
bool Op1aReader::readSound(uint32_t row, uint32_t soundIndex, std::vector<uint8_t>& out) {
  return readSound(row, soundIndex, intoVector(out));
}
bool Op1aReader::readData(uint32_t row, std::vector<uint8_t>& out) { return readData(row, intoVector(out)); }
int64_t Op1aReader::pictureLength(uint32_t row) {
  int64_t n = -1;
  return readElement(row, pictureElement(), nullptr, &n) ? n : -1;
}

uint32_t Op1aReader::nearestKeyFrame(uint32_t row) const {
  withIndex();
  if (constantSize_) return row;
  if (row >= rows_.size()) return 0;
  for (uint32_t r = row + 1; r-- > 0;)
    if (rows_[r].keyClass >= 1) return r;
  return 0;
}
bool Op1aReader::isKeyFrame(uint32_t row) const {
  withIndex();
  if (constantSize_) return true;
  return row < rows_.size() && rows_[row].keyClass >= 1;
}
bool Op1aReader::isRandomAccess(uint32_t row) const {
  withIndex();
  if (constantSize_) return true;
  return row < rows_.size() && rows_[row].keyClass == 2;
}
uint32_t Op1aReader::indexFlags(uint32_t row) const {
  withIndex();
  if (constantSize_) return 128;
  return row < rows_.size() ? rows_[row].flags : 0;
}
int32_t Op1aReader::keyFrameOffset(uint32_t row) const {
  withIndex();
  return !constantSize_ && row < rows_.size() ? rows_[row].keyFrameOffset : 0;
}
int32_t Op1aReader::temporalOffset(uint32_t row) const {
  withIndex();
  return !constantSize_ && row < rows_.size() ? rows_[row].temporalOffset : 0;
}

bool Op1aReader::picturesAllSameSize() {
  withIndex();
  const int64_t first = pictureLength(0);
  if (first < 0) return false;
  const uint32_t n = std::min(duration_, rowCount());
  for (uint32_t r = 1; r < n; ++r)
    if (pictureLength(r) != first) return false;
  return true;
}

uint32_t Op1aReader::soundTrackId(int32_t i) const {
  return i >= 0 && static_cast<size_t>(i) < soundTrackIds_.size() ? soundTrackIds_[i] : 0;
}

MetadataSet* Op1aReader::findObject(const mxf::Uuid& id) const { return header_ ? header_->find(id) : nullptr; }

bool Op1aReader::hasAs11Scheme() const {
  MetadataSet* preface = header_ ? header_->preface() : nullptr;
  if (preface == nullptr || !preface->has("DescriptiveSchemes")) return false;
  try {
    for (const UL& s : preface->getULArray("DescriptiveSchemes"))
      if (mxf::equalIgnoringVersion(s, mxf::kAs11CoreScheme)) return true;
  } catch (const mxf::Error&) {
  }
  return false;
}

}  // namespace vorlan::op1a
