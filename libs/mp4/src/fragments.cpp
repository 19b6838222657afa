// Movie fragments: the samples of every "moof" ("traf" with "tfhd", "tfdt"
// and "trun", defaults from "mvex.trex") appended to their tracks' sample
// tables, so a fragmented file reads like one with its tables in "moov". A
// fragment whose "tfdt" lies past the end of the samples before it leaves
// that gap after them.
//
// A movie may hold tens of thousands of fragments: a top-level "moof" is
// read straight into compact records (no atoms or properties of its own
// inside), and the samples are made from them once the tracks are known.
// Every count and size comes from the file: a run's entries are taken only
// as far as its box holds them, and no run of default-sized samples holds
// more samples than the file has bytes.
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

constexpr uint32_t kBaseDataOffset = 0x1, kDescriptionIndex = 0x2, kDefaultDuration = 0x8, kDefaultSize = 0x10,
                   kDefaultFlags = 0x20, kBaseIsMoof = 0x20000;
constexpr uint32_t kDataOffset = 0x1, kFirstSampleFlags = 0x4, kSampleDuration = 0x100, kSampleSize = 0x200,
                   kSampleFlags = 0x400, kSampleComposition = 0x800;
constexpr uint32_t kNonSync = 0x10000;

struct Defaults {
  uint32_t duration = 0, size = 0, flags = 0;
};

// One "trun": its flags and fields, and its entries' words (one word for
// each field its flags name, per entry) in the fragment's word list.
struct RunRecord {
  uint32_t flags = 0;
  bool signedOffsets = false;
  uint32_t dataOffset = 0, firstFlags = 0;
  uint32_t count = 0;  // entries the box holds, or the claimed count of a run without entry fields
  size_t firstWord = 0;
};

// One "traf": its "tfhd" fields, its "tfdt" time and its runs.
struct TrafRecord {
  uint32_t trackId = 0, flags = 0;
  uint64_t baseDataOffset = 0;
  uint32_t duration = 0, size = 0, sampleFlags = 0;
  std::optional<uint64_t> decodeTime;
  size_t firstRun = 0, runs = 0;
};

uint32_t entryWords(uint32_t trunFlags) {
  uint32_t n = 0;
  for (uint32_t bit : {kSampleDuration, kSampleSize, kSampleFlags, kSampleComposition})
    if (trunFlags & bit) ++n;
  return n;
}

// A top-level "moof", read into records.
class FragmentAtom final : public MP4Atom {
 public:
  FragmentAtom() : MP4Atom("moof") {}
  void Read() override;

  std::vector<TrafRecord> trafs;
  std::vector<RunRecord> runs;
  std::vector<uint32_t> words;

 private:
  // The boxes between from and to: calls each(type, payload start, end).
  template <typename Each>
  void forBoxes(uint64_t from, uint64_t to, Each each);
  void readTraf(uint64_t from, uint64_t to);
  void readRun(uint64_t from, uint64_t to);
};

template <typename Each>
void FragmentAtom::forBoxes(uint64_t from, uint64_t to, Each each) {
  MP4File& file = *GetFile();
  uint64_t p = from;
  while (p < to && to - p >= 8) {
    file.SetPosition(p);
    uint64_t size = file.ReadUInt32();
    char type[4];
    file.ReadBytes(reinterpret_cast<uint8_t*>(type), 4);
    uint64_t header = 8;
    if (size == 1) {
      if (to - p < 16) return;
      size = file.ReadUInt64();
      header = 16;
    } else if (size == 0) {
      size = to - p;
    }
    if (size < header) return;  // a box that cannot be stepped over ends the list
    const uint64_t end = size > to - p ? to : p + size;
    file.AddToObjectBudget(1);
    each(type, p + header, end);
    p = end;
  }
}

void FragmentAtom::Read() {
  MP4File& file = *GetFile();
  forBoxes(GetStart() + GetHeaderSize(), GetEnd(), [&](const char* type, uint64_t from, uint64_t to) {
    if (std::memcmp(type, "traf", 4) == 0) readTraf(from, to);
  });
  file.SetPosition(GetEnd());
}

void FragmentAtom::readTraf(uint64_t from, uint64_t to) {
  MP4File& file = *GetFile();
  TrafRecord traf;
  bool header = false;
  traf.firstRun = runs.size();
  forBoxes(from, to, [&](const char* type, uint64_t at, uint64_t end) {
    file.SetPosition(at);
    if (std::memcmp(type, "tfhd", 4) == 0 && !header && end - at >= 8) {
      header = true;
      traf.flags = file.ReadUInt32() & 0xFFFFFF;
      traf.trackId = file.ReadUInt32();
      uint64_t need = 8;
      for (const auto& [bit, bytes] : {std::pair{kBaseDataOffset, 8u}, std::pair{kDescriptionIndex, 4u},
                                       std::pair{kDefaultDuration, 4u}, std::pair{kDefaultSize, 4u},
                                       std::pair{kDefaultFlags, 4u}})
        if (traf.flags & bit) need += bytes;
      if (end - at < need) throw MP4Error(0, "MP4TfhdAtom::Read", "tfhd fields exceed its atom");
      if (traf.flags & kBaseDataOffset) traf.baseDataOffset = file.ReadUInt64();
      if (traf.flags & kDescriptionIndex) file.ReadUInt32();
      if (traf.flags & kDefaultDuration) traf.duration = file.ReadUInt32();
      if (traf.flags & kDefaultSize) traf.size = file.ReadUInt32();
      if (traf.flags & kDefaultFlags) traf.sampleFlags = file.ReadUInt32();
    } else if (std::memcmp(type, "tfdt", 4) == 0 && end - at >= 8) {
      const uint8_t version = file.ReadUInt8();
      file.SetPosition(at + 4);
      if (version == 1 && end - at >= 12) traf.decodeTime = file.ReadUInt64();
      else if (version != 1) traf.decodeTime = file.ReadUInt32();
    } else if (std::memcmp(type, "trun", 4) == 0) {
      readRun(at, end);
    }
  });
  // A "traf" without its header names no track: its runs add nothing.
  traf.runs = runs.size() - traf.firstRun;
  if (header) trafs.push_back(traf);
  else runs.resize(traf.firstRun);
}

void FragmentAtom::readRun(uint64_t from, uint64_t to) {
  MP4File& file = *GetFile();
  if (to - from < 8) throw MP4Error(0, "MP4TrunAtom::Read", "trun fields exceed its atom");
  RunRecord run;
  const uint32_t versionAndFlags = file.ReadUInt32();
  run.flags = versionAndFlags & 0xFFFFFF;
  run.signedOffsets = (versionAndFlags >> 24) != 0;
  run.count = file.ReadUInt32();
  uint64_t p = from + 8;
  for (uint32_t* field : {run.flags & kDataOffset ? &run.dataOffset : nullptr,
                          run.flags & kFirstSampleFlags ? &run.firstFlags : nullptr}) {
    if (field == nullptr) continue;
    if (to - p < 4) throw MP4Error(0, "MP4TrunAtom::Read", "trun fields exceed its atom");
    *field = file.ReadUInt32();
    p += 4;
  }
  const uint32_t perEntry = entryWords(run.flags);
  run.firstWord = words.size();
  if (perEntry != 0) {
    if (uint64_t{run.count} * perEntry * 4 > to - p)
      throw MP4Error(0, "MP4TableProperty::Read", "samples count %u exceeds its atom", run.count);
    file.AddToObjectBudget(uint64_t{run.count} * perEntry);
    const size_t n = size_t{run.count} * perEntry;
    words.resize(run.firstWord + n);
    for (size_t k = 0; k < n; ++k) words[run.firstWord + k] = file.ReadUInt32();
  }
  runs.push_back(run);
}

std::map<uint32_t, Defaults> trackDefaults(MP4File& file) {
  std::map<uint32_t, Defaults> defaults;
  MP4Atom* mvex = file.FindAtom("moov.mvex");
  if (mvex == nullptr) return defaults;
  auto field = [](const MP4Atom& atom, const char* name) -> uint32_t {
    auto* p = dynamic_cast<MP4IntegerProperty*>(atom.FindOwnProperty(name));
    return p != nullptr && p->GetCount() > 0 ? static_cast<uint32_t>(p->GetValue(0)) : 0;
  };
  for (uint32_t i = 0; i < mvex->GetNumberOfChildAtoms(); ++i) {
    MP4Atom* trex = mvex->GetChildAtom(i);
    if (std::memcmp(trex->GetType(), "trex", 4) != 0) continue;
    Defaults& d = defaults[field(*trex, "trackId")];
    d.duration = field(*trex, "defaultSampleDuration");
    d.size = field(*trex, "defaultSampleSize");
    d.flags = field(*trex, "defaultSampleFlags");
  }
  return defaults;
}

// The samples of one run, appended to out. data is where its first sample
// lies when the run gives no offset; it moves past the run.
void addRun(const FragmentAtom& moof, const RunRecord& run, uint64_t base, const Defaults& d, uint64_t fileSize,
            uint64_t* data, std::vector<FragmentSample>* out) {
  if (run.flags & kDataOffset)
    *data = base + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(run.dataOffset)));
  const uint32_t perEntry = entryWords(run.flags);
  uint64_t n = run.count;
  // A run of default-sized samples holds no more than the file has bytes
  // after its data offset.
  if (perEntry == 0) {
    const uint64_t bytes = fileSize > *data ? fileSize - *data : 0;
    n = std::min<uint64_t>(n, d.size == 0 ? 0 : bytes / d.size);
  }
  const uint32_t* w = moof.words.data() + run.firstWord;
  for (uint64_t k = 0; k < n; ++k) {
    FragmentSample s;
    s.duration = run.flags & kSampleDuration ? *w++ : d.duration;
    s.size = run.flags & kSampleSize ? *w++ : d.size;
    uint32_t f = run.flags & kSampleFlags ? *w++ : d.flags;
    if (k == 0 && (run.flags & kFirstSampleFlags)) f = run.firstFlags;
    if (run.flags & kSampleComposition) {
      const uint32_t value = *w++;
      s.composition = run.signedOffsets || value <= INT32_MAX ? static_cast<int32_t>(value) : INT32_MAX;
    }
    s.sync = (f & kNonSync) == 0;
    s.offset = *data;
    *data += s.size;
    out->push_back(s);
  }
}

}  // namespace

MP4Atom* CreateFragmentAtom() { return new FragmentAtom; }

void IndexFragments(MP4File& file) {
  MP4Atom* root = file.GetRootAtom();
  if (root == nullptr || file.FindAtom("moov.mvex") == nullptr) return;
  const std::map<uint32_t, Defaults> defaults = trackDefaults(file);
  std::map<uint32_t, std::vector<FragmentSample>> samples;
  for (uint32_t i = 0; i < root->GetNumberOfChildAtoms(); ++i) {
    const auto* moof = dynamic_cast<const FragmentAtom*>(root->GetChildAtom(i));
    if (moof == nullptr) continue;
    uint64_t previousEnd = moof->GetStart();
    for (const TrafRecord& traf : moof->trafs) {
      const auto known = defaults.find(traf.trackId);
      Defaults d = known == defaults.end() ? Defaults{} : known->second;
      uint64_t base = traf.flags & kBaseIsMoof ? moof->GetStart() : previousEnd;
      if (traf.flags & kBaseDataOffset) base = traf.baseDataOffset;
      if (traf.flags & kDefaultDuration) d.duration = traf.duration;
      if (traf.flags & kDefaultSize) d.size = traf.size;
      if (traf.flags & kDefaultFlags) d.flags = traf.sampleFlags;
      uint64_t data = base;
      std::vector<FragmentSample>& list = samples[traf.trackId];
      const size_t before = list.size();
      for (size_t r = traf.firstRun; r < traf.firstRun + traf.runs; ++r)
        addRun(*moof, moof->runs[r], base, d, file.GetSize(), &data, &list);
      if (list.size() > before) list[before].decodeTime = traf.decodeTime;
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
