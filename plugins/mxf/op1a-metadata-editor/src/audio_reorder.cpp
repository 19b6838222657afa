#include "audio_reorder.h"

#include <algorithm>

#include "trv/status.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/index_table.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/mxf/partition.h"

namespace vorlan::op1aedit {

namespace {

using mxf::MetadataSet;

std::vector<int32_t> inverseOf(const std::vector<int32_t>& order) {
  std::vector<int32_t> inverse(order.size());
  for (size_t k = 0; k < order.size(); ++k) inverse[size_t(order[k])] = int32_t(k);
  return inverse;
}

// The list item with the entries of moved (in their order) placed at the
// places of the entries given by order.
void reorderList(MetadataSet& owner, const char* item, const std::vector<MetadataSet*>& moved,
                 const std::vector<int32_t>& order) {
  std::vector<MetadataSet*> list = owner.getRefArray(item);
  std::vector<size_t> places;
  for (MetadataSet* m : moved) {
    const auto it = std::find(list.begin(), list.end(), m);
    if (it == list.end()) throw mxf::Error(std::string("a sound entry is missing from ") + item);
    places.push_back(size_t(it - list.begin()));
  }
  std::vector<MetadataSet*> out = list;
  for (size_t k = 0; k < moved.size(); ++k) out[places[size_t(order[k])]] = moved[k];
  owner.remove(item);
  for (MetadataSet* s : out) owner.appendRef(item, *s);
}

}  // namespace

bool isPermutation(const std::vector<int32_t>& order) {
  std::vector<bool> seen(order.size(), false);
  for (int32_t v : order) {
    if (v < 0 || size_t(v) >= order.size() || seen[size_t(v)]) return false;
    seen[size_t(v)] = true;
  }
  return true;
}

void reorderHeaderTracks(const SoundTracks& t, const std::vector<int32_t>& order) {
  if (t.material.size() != order.size() || t.file.size() != order.size() || !t.materialPackage || !t.filePackage)
    throw mxf::Error("the packages' sound tracks do not match");
  std::vector<uint64_t> numbers;
  for (MetadataSet* track : t.file) numbers.push_back(track->getUInt("EssenceTrackNumber"));
  reorderList(*t.materialPackage, "PackageTracks", t.material, order);
  reorderList(*t.filePackage, "PackageTracks", t.file, order);
  for (size_t k = 0; k < order.size(); ++k) t.file[k]->setUInt("EssenceTrackNumber", numbers[size_t(order[k])]);
  if (t.multipleDescriptor == nullptr) return;
  std::vector<MetadataSet*> sound;
  for (MetadataSet* d : t.multipleDescriptor->getRefArray("FileDescriptors"))
    if (d != nullptr && d->isA("SoundDescriptor")) sound.push_back(d);
  if (sound.size() == order.size()) reorderList(*t.multipleDescriptor, "FileDescriptors", sound, order);
}

EssenceReorder::EssenceReorder(const std::filesystem::path& path, const std::vector<MetadataSet*>& fileTracks) {
  opened_ = core_.open(path);
  if (!opened_) return;
  for (MetadataSet* track : fileTracks) {
    const uint32_t id = static_cast<uint32_t>(track->getUInt("TrackID"));
    uint32_t found = UINT32_MAX;
    for (uint32_t i = 0; i < core_.soundElementCount(); ++i)
      if (core_.soundTrackId(int32_t(i)) == id) found = i;
    coreIndex_.push_back(found);
  }
}

TRVStatus EssenceReorder::check(mxf::File& file, const std::vector<int32_t>& order) {
  if (!opened_ || coreIndex_.empty() || order.size() != coreIndex_.size()) return kStatusNotSupportedByWrapping;
  for (uint32_t i : coreIndex_)
    if (i == UINT32_MAX) return kStatusNotSupportedByWrapping;
  const size_t n = coreIndex_.size();
  // The sound elements of every frame follow each other in track order, each
  // with a 4-byte length; each one's room runs to the next element's key.
  strides_.assign(size_t(core_.duration()) * n, 0);
  for (uint32_t f = 0; f < core_.duration(); ++f) {
    for (size_t m = 0; m < n; ++m) {
      const int64_t at = core_.soundElementOffset(f, coreIndex_[m]);
      if (at < 0) return kStatusNotSupportedByWrapping;
      file.seek(uint64_t(at));
      const mxf::KlvHeader klv = mxf::readKlvHeader(file);
      if (klv.lengthSize != 4 || klv.length > op1a::kMaxElementBytes) return kStatusNotSupportedByWrapping;
      mxf::skipKlvValue(file, klv);
      const mxf::KlvHeader after = mxf::readNextNonFillHeader(file, fillKey_);
      if (m + 1 < n && int64_t(after.keyOffset) != core_.soundElementOffset(f, coreIndex_[m + 1]))
        return kStatusNotSupportedByWrapping;
      if (after.keyOffset - uint64_t(at) > UINT32_MAX) return kStatusNotSupportedByWrapping;
      strides_[size_t(f) * n + m] = uint32_t(after.keyOffset - uint64_t(at));
    }
  }
  try {
    if (!findIndexPlaces(file)) return kStatusNotSupportedByWrapping;
  } catch (const mxf::Error&) {
    return kStatusNotSupportedByWrapping;
  }
  // An element delta holds for every frame of its segment: the element it
  // points at must move alike in all of them.
  const std::vector<int32_t> inverse = inverseOf(order);
  for (const IndexPlace& p : places_) {
    if (!p.delta) continue;
    const int64_t shift = shiftOf(p, p.frame, inverse);
    if (int64_t(p.old) + shift < 0 || int64_t(p.old) + shift > int64_t(UINT32_MAX))
      return kStatusNotSupportedByWrapping;
    for (uint32_t f = p.frame; f < p.frame + p.frames; ++f)
      if (shiftOf(p, f, inverse) != shift) return kStatusNotSupportedByWrapping;
  }
  return kStatusOk;
}

int64_t EssenceReorder::shiftOf(uint32_t f, size_t m, const std::vector<int32_t>& holder) const {
  int64_t shift = 0;
  for (size_t j = 0; j < m && j < coreIndex_.size(); ++j)
    shift += int64_t(stride(f, size_t(holder[j]))) - int64_t(stride(f, j));
  return shift;
}

int64_t EssenceReorder::shiftOf(const IndexPlace& p, uint32_t f, const std::vector<int32_t>& holder) const {
  return shiftOf(f, p.position, holder) - shiftOf(f, p.base, holder);
}

bool EssenceReorder::findIndexPlaces(mxf::File& file) {
  const size_t n = coreIndex_.size();
  places_.clear();
  for (const mxf::PartitionAt& p : mxf::readAllPartitions(file)) {
    if (p.pack.indexByteCount == 0) continue;
    const mxf::PartitionLayout layout = mxf::partitionLayout(file, p);
    file.seek(layout.indexOffset);
    while (file.tell() < layout.indexOffset + p.pack.indexByteCount) {
      const mxf::KlvHeader klv = mxf::readKlvHeader(file);
      if (klv.key != mxf::kIndexTableSegmentKey) {
        mxf::skipKlvValue(file, klv);
        continue;
      }
      const std::vector<uint8_t> value = mxf::readKlvValue(file, klv, 1u << 24);
      const mxf::IndexTableSegment seg = mxf::parseIndexTableSegment(value.data(), value.size());
      if (seg.startPosition < 0 || seg.startPosition >= int64_t(core_.duration())) continue;
      const uint32_t f0 = uint32_t(seg.startPosition);
      // The frames the segment's deltas describe (a duration of 0: all behind it).
      const uint32_t span = uint32_t(std::min<int64_t>(seg.duration > 0 ? seg.duration : int64_t(core_.duration()),
                                                        int64_t(core_.duration()) - seg.startPosition));
      const int64_t unit = core_.editUnitOffset(f0);
      if (unit < 0) return false;
      // Where each slice of the segment's first frame begins, and which sound
      // position (after the first) begins a slice.
      std::vector<int64_t> sliceStart(size_t(seg.sliceCount) + 1, unit);
      std::vector<int> sliceAtSound(size_t(seg.sliceCount) + 1, -1);
      for (uint8_t s = 1; s <= seg.sliceCount && !seg.entries.empty(); ++s) {
        sliceStart[s] = unit + int64_t(seg.sliceOffsets[s - 1]);
        for (size_t m = 1; m < n; ++m)
          if (core_.soundElementOffset(f0, coreIndex_[m]) == sliceStart[s]) sliceAtSound[s] = int(m);
      }
      // The sound elements' region in the first frame: what lies behind it
      // stays where it is.
      const int64_t soundStart = core_.soundElementOffset(f0, coreIndex_[0]);
      int64_t soundEnd = soundStart;
      for (size_t m = 0; m < n; ++m) soundEnd += int64_t(stride(f0, m));
      // The delta entries (0x3F09: count, size 6, then per entry its
      // PosTable index, slice and element delta) of elements that move
      // within their slice: a sound element after the first, or any element
      // of a slice that begins at a sound element after the first (the
      // slice moves with that element).
      for (size_t at = 0; at + 4 <= value.size();) {
        const uint16_t tag = uint16_t(value[at] << 8 | value[at + 1]);
        const size_t len = size_t(value[at + 2] << 8 | value[at + 3]);
        if (at + 4 + len > value.size()) return false;
        if (tag == 0x3F09 && len >= 8) {
          const uint32_t count = uint32_t(value[at + 4]) << 24 | uint32_t(value[at + 5]) << 16 |
                                 uint32_t(value[at + 6]) << 8 | value[at + 7];
          if (8 + size_t(count) * 6 > len) return false;
          for (uint32_t e = 0; e < count; ++e) {
            const size_t d = at + 12 + size_t(e) * 6;
            const uint8_t slice = value[d + 1];
            if (slice > seg.sliceCount) return false;
            const uint32_t delta = uint32_t(value[d + 2]) << 24 | uint32_t(value[d + 3]) << 16 |
                                   uint32_t(value[d + 4]) << 8 | value[d + 5];
            const int64_t element = sliceStart[slice] + int64_t(delta);
            const int base = sliceAtSound[slice];
            // The sound position the delta points at; n for an element
            // behind the sound elements, which does not move.
            int target = -1;
            for (size_t m = 0; m < n; ++m)
              if (core_.soundElementOffset(f0, coreIndex_[m]) == element) target = int(m);
            if (target < 0 && element >= soundEnd) target = int(n);
            if (target < 0 && base > 0) return false;  // inside a moving slice, at no element
            if (target <= 0 || target == base || (base < 0 && target == int(n))) continue;
            places_.push_back({klv.valueOffset() + d + 2, delta, size_t(target), size_t(std::max(base, 0)), f0, span, true});
          }
        }
        at += 4 + len;
      }
      // Each frame's offset of a slice that begins at a sound element.
      for (uint8_t s = 1; s <= seg.sliceCount; ++s) {
        if (sliceAtSound[s] < 0) continue;
        for (size_t e = 0; e < seg.entries.size(); ++e) {
          const int64_t f = seg.startPosition + int64_t(e);
          if (f >= int64_t(core_.duration())) break;
          const int64_t u = core_.editUnitOffset(uint32_t(f));
          const uint32_t old = seg.sliceOffsets[e * seg.sliceCount + (s - 1)];
          if (u < 0 || u + int64_t(old) != core_.soundElementOffset(uint32_t(f), coreIndex_[size_t(sliceAtSound[s])]))
            return false;
          places_.push_back({klv.valueOffset() + seg.entriesOffset + e * seg.entryLength + 11 + 4 * (s - 1), old,
                             size_t(sliceAtSound[s]), 0, uint32_t(f), 1, false});
        }
      }
    }
  }
  return true;
}

void EssenceReorder::writeIndexPlaces(mxf::File& file, const std::vector<int32_t>& holder) {
  if (places_.empty()) return;
  for (const IndexPlace& p : places_) {
    const uint32_t v = uint32_t(int64_t(p.old) + shiftOf(p, p.frame, holder));
    const uint8_t bytes[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    file.seek(p.offset);
    file.write(bytes, 4);
  }
  file.flush();
}

void EssenceReorder::permuteFrame(mxf::File& file, uint32_t f, const std::vector<int32_t>& from,
                                  const std::vector<int32_t>& holder) {
  // The region of the sound elements: where the first one begins (it never
  // moves) and all strides; its elements by position.
  const int64_t first = core_.soundElementOffset(f, coreIndex_[0]);
  if (first < 0) throw mxf::Error("a sound element is missing");
  uint64_t size = 0;
  for (size_t t = 0; t < coreIndex_.size(); ++t) size += stride(f, t);
  std::vector<uint8_t> old(size);
  file.seek(uint64_t(first));
  file.readExact(old.data(), old.size());
  struct Element {
    mxf::UL key;
    size_t value, length;
  };
  std::vector<Element> elements;
  for (size_t at = 0; at < old.size() && elements.size() < coreIndex_.size();) {
    if (at + 17 > old.size()) throw mxf::Error("a sound element runs past its place");
    mxf::UL key;
    std::copy(old.begin() + long(at), old.begin() + long(at + 16), key.bytes.begin());
    const mxf::BerLength ber = mxf::decodeBer(old.data() + at + 16, old.size() - at - 16);
    const size_t value = at + 16 + ber.size;
    if (ber.value > old.size() - value) throw mxf::Error("a sound element runs past its place");
    if (!mxf::isFillKey(key)) elements.push_back({key, value, size_t(ber.value)});
    at = value + size_t(ber.value);
  }
  if (elements.size() != coreIndex_.size()) throw mxf::Error("the sound elements are not where they were");
  // Position m keeps its key and takes the audio now at position from[m],
  // with the stride of the track that audio belongs to.
  std::vector<uint8_t> region;
  for (size_t m = 0; m < elements.size(); ++m) {
    const Element& e = elements[size_t(from[m])];
    const size_t begin = region.size();
    mxf::appendKl(region, elements[m].key, e.length, 4);
    region.insert(region.end(), old.begin() + long(e.value), old.begin() + long(e.value + e.length));
    const uint64_t room = stride(f, size_t(holder[size_t(from[m])]));
    if (region.size() - begin > room) throw mxf::Error("a sound element does not fit its place");
    if (region.size() - begin < room) mxf::appendFill(region, room - (region.size() - begin), fillKey_, 4);
  }
  try {
    file.seek(uint64_t(first));
    file.write(region.data(), region.size());
    file.flush();
  } catch (const mxf::Error&) {
    // The frame as it was, then the failure.
    file.seek(uint64_t(first));
    file.write(old.data(), old.size());
    file.flush();
    throw;
  }
}

void EssenceReorder::apply(mxf::File& file, const std::vector<int32_t>& order) {
  // Element m takes the audio of the track that moves to it.
  const std::vector<int32_t> inverse = inverseOf(order);
  std::vector<int32_t> identity(order.size());
  for (size_t i = 0; i < identity.size(); ++i) identity[i] = int32_t(i);
  uint32_t done = 0;
  try {
    for (; done < core_.duration(); ++done) permuteFrame(file, done, inverse, identity);
    writeIndexPlaces(file, inverse);
  } catch (const mxf::Error&) {
    for (uint32_t f = 0; f < done; ++f) permuteFrame(file, f, order, inverse);
    writeIndexPlaces(file, identity);
    throw;
  }
}

void EssenceReorder::undo(mxf::File& file, const std::vector<int32_t>& order) {
  const std::vector<int32_t> inverse = inverseOf(order);
  std::vector<int32_t> identity(order.size());
  for (size_t i = 0; i < identity.size(); ++i) identity[i] = int32_t(i);
  for (uint32_t f = 0; f < core_.duration(); ++f) permuteFrame(file, f, order, inverse);
  writeIndexPlaces(file, identity);
}

}  // namespace vorlan::op1aedit
