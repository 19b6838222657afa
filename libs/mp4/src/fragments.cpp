// Movie fragments: the samples of every "moof" ("traf" with "tfhd", "tfdt"
// and "trun", defaults from "mvex.trex") appended to their tracks' sample
// tables, so a fragmented file reads like one with its tables in "moov". A
// fragment whose "tfdt" lies past the end of the samples before it leaves
// that gap after them.
//
// The fields are those the atom tree read. Every count and size comes from
// the file: a run's entries are taken only as far as its box holds them, and
// no run of default-sized samples holds more samples than the file has bytes.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "fragments.h"
#include "vorlan/mp4/mp4_atom.h"
#include "vorlan/mp4/mp4_error.h"
#include "vorlan/mp4/mp4_file.h"
#include "vorlan/mp4/mp4_property.h"
#include "vorlan/mp4/mp4_track.h"

namespace vorlan::mp4 {

namespace {

constexpr uint32_t kBaseDataOffset = 0x1, kDefaultDuration = 0x8, kDefaultSize = 0x10, kDefaultFlags = 0x20,
                   kBaseIsMoof = 0x20000;
constexpr uint32_t kDataOffset = 0x1, kFirstSampleFlags = 0x4, kSampleDuration = 0x100, kSampleSize = 0x200,
                   kSampleFlags = 0x400, kSampleComposition = 0x800;
constexpr uint32_t kNonSync = 0x10000;

struct Defaults {
  uint32_t duration = 0, size = 0, flags = 0;
};

// An integer field the atom tree read (a column value at a table row), or
// the fallback when the atom has no such field.
uint64_t field(const MP4Atom& atom, const char* name, uint64_t fallback) {
  auto* p = dynamic_cast<MP4IntegerProperty*>(atom.FindOwnProperty(name));
  return p != nullptr && p->GetCount() > 0 ? p->GetValue(0) : fallback;
}

MP4IntegerProperty* column(MP4Atom& trun, const char* name) {
  MP4Property* p = nullptr;
  uint32_t index = 0;
  const std::string path = std::string("trun.samples.") + name;
  return trun.FindProperty(path.c_str(), &p, &index) ? dynamic_cast<MP4IntegerProperty*>(p) : nullptr;
}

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
    Defaults& d = defaults[static_cast<uint32_t>(field(*trex, "trackId", 0))];
    d.duration = static_cast<uint32_t>(field(*trex, "defaultSampleDuration", 0));
    d.size = static_cast<uint32_t>(field(*trex, "defaultSampleSize", 0));
    d.flags = static_cast<uint32_t>(field(*trex, "defaultSampleFlags", 0));
  }
  return defaults;
}

// The samples of one "trun" (as the atom tree read it, whose table never
// holds more rows than the box), appended to out. data is where its first
// sample lies when the run gives no offset; it moves past the run.
void readRun(MP4File& file, MP4Atom& trun, uint64_t base, const Defaults& d, uint64_t* data,
             std::vector<FragmentSample>* out) {
  const uint32_t flags = trun.GetFlags();
  const bool signedOffsets = trun.GetVersion() != 0;
  if (flags & kDataOffset) {
    const uint32_t offset = static_cast<uint32_t>(field(trun, "dataOffset", 0));
    *data = base + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(offset)));
  }
  const bool hasFirstFlags = (flags & kFirstSampleFlags) != 0;
  const uint32_t firstFlags = static_cast<uint32_t>(field(trun, "firstSampleFlags", d.flags));
  MP4IntegerProperty* durations = flags & kSampleDuration ? column(trun, "sampleDuration") : nullptr;
  MP4IntegerProperty* sizes = flags & kSampleSize ? column(trun, "sampleSize") : nullptr;
  MP4IntegerProperty* sampleFlags = flags & kSampleFlags ? column(trun, "sampleFlags") : nullptr;
  MP4IntegerProperty* compositions = flags & kSampleComposition ? column(trun, "sampleCompositionTimeOffset") : nullptr;
  uint64_t n = field(trun, "sampleCount", 0);
  // Per-sample columns hold no more rows than the box; a run of
  // default-sized samples holds no more than the file has bytes after its
  // data offset.
  bool columns = false;
  for (MP4IntegerProperty* c : {durations, sizes, sampleFlags, compositions})
    if (c != nullptr) {
      n = std::min<uint64_t>(n, c->GetCount());
      columns = true;
    }
  if (!columns) {
    const uint64_t bytes = file.GetSize() > *data ? file.GetSize() - *data : 0;
    n = std::min<uint64_t>(n, d.size == 0 ? 0 : bytes / d.size);
  }
  for (uint64_t k = 0; k < n; ++k) {
    const uint32_t row = static_cast<uint32_t>(k);
    FragmentSample s;
    s.duration = durations ? static_cast<uint32_t>(durations->GetValue(row)) : d.duration;
    s.size = sizes ? static_cast<uint32_t>(sizes->GetValue(row)) : d.size;
    uint32_t f = sampleFlags ? static_cast<uint32_t>(sampleFlags->GetValue(row)) : d.flags;
    if (k == 0 && hasFirstFlags) f = firstFlags;
    if (compositions) {
      const uint32_t value = static_cast<uint32_t>(compositions->GetValue(row));
      s.composition = signedOffsets || value <= INT32_MAX ? static_cast<int32_t>(value) : INT32_MAX;
    }
    s.sync = (f & kNonSync) == 0;
    s.offset = *data;
    *data += s.size;
    out->push_back(s);
  }
}

// The base media decode time of a "traf" ("tfdt", 32 or 64 bits by its
// version), if it has one the file holds whole.
std::optional<uint64_t> decodeTime(MP4File& file, const MP4Atom& traf) {
  const MP4Atom* tfdt = child(traf, "tfdt");
  if (tfdt == nullptr) return std::nullopt;
  const uint64_t start = tfdt->GetStart() + 8;
  const uint64_t remembered = file.GetPosition();
  std::optional<uint64_t> value;
  try {
    file.SetPosition(start);
    const uint8_t version = file.ReadUInt8();
    const uint64_t end = start + 4 + (version == 1 ? 8 : 4);
    if (end <= tfdt->GetEnd() && end <= file.GetSize()) {
      file.SetPosition(start + 4);
      value = version == 1 ? file.ReadUInt64() : file.ReadUInt32();
    }
  } catch (const MP4Error&) {
  }
  file.SetPosition(remembered);
  return value;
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
      const uint32_t flags = tfhd->GetFlags();
      const uint32_t trackId = static_cast<uint32_t>(field(*tfhd, "trackId", 0));
      const auto known = defaults.find(trackId);
      Defaults d = known == defaults.end() ? Defaults{} : known->second;
      uint64_t base = flags & kBaseIsMoof ? moof->GetStart() : previousEnd;
      if (flags & kBaseDataOffset) base = field(*tfhd, "baseDataOffset", base);
      if (flags & kDefaultDuration) d.duration = static_cast<uint32_t>(field(*tfhd, "defaultSampleDuration", d.duration));
      if (flags & kDefaultSize) d.size = static_cast<uint32_t>(field(*tfhd, "defaultSampleSize", d.size));
      if (flags & kDefaultFlags) d.flags = static_cast<uint32_t>(field(*tfhd, "defaultSampleFlags", d.flags));
      uint64_t data = base;
      std::vector<FragmentSample>& list = samples[trackId];
      const size_t before = list.size();
      for (uint32_t k = 0; k < traf->GetNumberOfChildAtoms(); ++k) {
        MP4Atom* trun = traf->GetChildAtom(k);
        if (std::memcmp(trun->GetType(), "trun", 4) == 0) readRun(file, *trun, base, d, &data, &list);
      }
      if (list.size() > before) list[before].decodeTime = decodeTime(file, *traf);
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
