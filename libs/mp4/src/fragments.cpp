// Movie fragments: the samples of every "moof" ("traf" with "tfhd", "tfdt"
// and "trun", defaults from "mvex.trex") appended to their tracks' sample
// tables, so a fragmented file reads like one with its tables in "moov".
//
// Every count and size comes from the file: a run's entries are taken only
// as far as its box holds them, and no run holds more samples than the file
// has bytes.
#include <algorithm>
#include <cstring>
#include <map>

#include "fragments.h"
#include "vorlan/mp4/mp4_atom.h"
#include "vorlan/mp4/mp4_file.h"
#include "vorlan/mp4/mp4_track.h"

namespace vorlan::mp4 {

namespace {

constexpr uint32_t kBaseDataOffset = 0x1, kDescriptionIndex = 0x2, kDefaultDuration = 0x8, kDefaultSize = 0x10,
                   kDefaultFlags = 0x20, kBaseIsMoof = 0x20000;
constexpr uint32_t kDataOffset = 0x1, kFirstSampleFlags = 0x4, kSampleDuration = 0x100, kSampleSize = 0x200,
                   kSampleFlags = 0x400, kSampleComposition = 0x800;
constexpr uint32_t kNonSync = 0x10000;

struct Defaults {
  uint32_t duration = 0, size = 0, flags = 0;
};

// Reads big-endian fields inside one box; false once a field would pass its end.
class BoxFields {
 public:
  BoxFields(MP4File& file, const MP4Atom& box)
      : file_(file), at_(box.GetStart() + box.GetHeaderSize()), end_(box.GetEnd()) {}
  bool u32(uint32_t* v) {
    if (end_ < at_ || end_ - at_ < 4) return false;
    file_.SetPosition(at_);
    *v = file_.ReadUInt32();
    at_ += 4;
    return true;
  }
  bool u64(uint64_t* v) {
    if (end_ < at_ || end_ - at_ < 8) return false;
    file_.SetPosition(at_);
    *v = file_.ReadUInt64();
    at_ += 8;
    return true;
  }
  uint64_t left() const { return end_ > at_ ? end_ - at_ : 0; }

 private:
  MP4File& file_;
  uint64_t at_, end_;
};

MP4Atom* child(const MP4Atom& parent, const char* type) {
  for (uint32_t i = 0; i < parent.GetNumberOfChildAtoms(); ++i)
    if (std::memcmp(parent.GetChildAtom(i)->GetType(), type, 4) == 0) return parent.GetChildAtom(i);
  return nullptr;
}

std::map<uint32_t, Defaults> trackDefaults(MP4File& file) {
  std::map<uint32_t, Defaults> defaults;
  MP4Atom* mvex = file.FindAtom("moov.mvex");
  if (mvex == nullptr) return defaults;
  for (uint32_t i = 0; i < mvex->GetNumberOfChildAtoms(); ++i) {
    MP4Atom* trex = mvex->GetChildAtom(i);
    if (std::memcmp(trex->GetType(), "trex", 4) != 0) continue;
    BoxFields f(file, *trex);
    uint32_t versionFlags = 0, trackId = 0, description = 0;
    Defaults d;
    if (f.u32(&versionFlags) && f.u32(&trackId) && f.u32(&description) && f.u32(&d.duration) && f.u32(&d.size) &&
        f.u32(&d.flags))
      defaults[trackId] = d;
  }
  return defaults;
}

// The samples of one "trun", appended to out. data is where its first
// sample lies when the run gives no offset; it moves past the run.
void readRun(MP4File& file, const MP4Atom& trun, uint64_t base, const Defaults& d, uint64_t* data,
             std::vector<FragmentSample>* out) {
  BoxFields f(file, trun);
  uint32_t versionFlags = 0, count = 0;
  if (!f.u32(&versionFlags) || !f.u32(&count)) return;
  const uint32_t flags = versionFlags & 0xFFFFFF;
  const bool signedOffsets = (versionFlags >> 24) != 0;
  uint32_t value = 0;
  if (flags & kDataOffset) {
    if (!f.u32(&value)) return;
    *data = base + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
  }
  uint32_t firstFlags = d.flags;
  const bool hasFirstFlags = (flags & kFirstSampleFlags) != 0;
  if (hasFirstFlags && !f.u32(&firstFlags)) return;
  uint32_t entryBytes = 0;
  for (uint32_t bit : {kSampleDuration, kSampleSize, kSampleFlags, kSampleComposition})
    if (flags & bit) entryBytes += 4;
  // Counts past the box are cut; a run of default-sized samples holds no
  // more than the file has bytes after its data offset.
  uint64_t n = count;
  if (entryBytes != 0) {
    n = std::min<uint64_t>(n, f.left() / entryBytes);
  } else {
    const uint64_t bytes = file.GetSize() > *data ? file.GetSize() - *data : 0;
    n = std::min<uint64_t>(n, d.size == 0 ? 0 : bytes / d.size);
  }
  for (uint64_t k = 0; k < n; ++k) {
    FragmentSample s;
    s.duration = d.duration;
    s.size = d.size;
    uint32_t sampleFlags = k == 0 && hasFirstFlags ? firstFlags : d.flags;
    if ((flags & kSampleDuration) && !f.u32(&s.duration)) return;
    if ((flags & kSampleSize) && !f.u32(&s.size)) return;
    if ((flags & kSampleFlags) && !f.u32(&sampleFlags)) return;
    if (flags & kSampleComposition) {
      if (!f.u32(&value)) return;
      s.composition = signedOffsets || value <= INT32_MAX ? static_cast<int32_t>(value) : INT32_MAX;
    }
    s.sync = (sampleFlags & kNonSync) == 0;
    s.offset = *data;
    *data += s.size;
    out->push_back(s);
  }
}

}  // namespace

void IndexFragments(MP4File& file) {
  MP4Atom* root = file.GetRootAtom();
  if (root == nullptr || file.FindAtom("moov.mvex") == nullptr) return;
  const std::map<uint32_t, Defaults> defaults = trackDefaults(file);
  std::map<uint32_t, std::vector<FragmentSample>> samples;
  for (uint32_t i = 0; i < root->GetNumberOfChildAtoms(); ++i) {
    MP4Atom* moof = root->GetChildAtom(i);
    if (std::memcmp(moof->GetType(), "moof", 4) != 0) continue;
    uint64_t previousEnd = moof->GetStart();
    for (uint32_t j = 0; j < moof->GetNumberOfChildAtoms(); ++j) {
      MP4Atom* traf = moof->GetChildAtom(j);
      if (std::memcmp(traf->GetType(), "traf", 4) != 0) continue;
      MP4Atom* tfhd = child(*traf, "tfhd");
      if (tfhd == nullptr) continue;
      BoxFields f(file, *tfhd);
      uint32_t versionFlags = 0, trackId = 0, value = 0;
      if (!f.u32(&versionFlags) || !f.u32(&trackId)) continue;
      const uint32_t flags = versionFlags & 0xFFFFFF;
      const auto known = defaults.find(trackId);
      Defaults d = known == defaults.end() ? Defaults{} : known->second;
      uint64_t base = flags & kBaseIsMoof ? moof->GetStart() : previousEnd;
      bool ok = true;
      if (flags & kBaseDataOffset) ok = f.u64(&base);
      if (ok && (flags & kDescriptionIndex)) ok = f.u32(&value);
      if (ok && (flags & kDefaultDuration)) ok = f.u32(&d.duration);
      if (ok && (flags & kDefaultSize)) ok = f.u32(&d.size);
      if (ok && (flags & kDefaultFlags)) ok = f.u32(&d.flags);
      if (!ok) continue;
      uint64_t data = base;
      std::vector<FragmentSample>& list = samples[trackId];
      for (uint32_t k = 0; k < traf->GetNumberOfChildAtoms(); ++k) {
        MP4Atom* trun = traf->GetChildAtom(k);
        if (std::memcmp(trun->GetType(), "trun", 4) == 0) readRun(file, *trun, base, d, &data, &list);
      }
      previousEnd = data;
    }
  }
  for (auto& [trackId, list] : samples) {
    if (list.empty()) continue;
    for (uint32_t t = 0; t < file.GetTrackCount(); ++t) {
      MP4Track* track = file.GetTrackAt(t);
      if (track->GetId() == trackId) track->AppendFragmentSamples(list);
    }
  }
}

}  // namespace vorlan::mp4
