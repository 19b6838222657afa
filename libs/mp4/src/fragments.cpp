// Movie fragments: the samples of every "moof" ("traf" with "tfhd", "tfdt"
// and "trun", defaults from "mvex.trex") appended to their tracks' sample
// tables, so a fragmented file reads like one with its tables in "moov". A
// fragment whose "tfdt" lies past the end of the samples before it leaves
// that gap after them.
//
// A movie may hold tens of thousands of fragments: a top-level "moof" is
// parsed from one block of its bytes straight into compact records, kept
// in one list for the whole file (no atoms or properties of its own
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
#include "vorlan/mp4/mp4_reader.h"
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

uint32_t entryWords(uint32_t trunFlags) {
  uint32_t n = 0;
  for (uint32_t bit : {kSampleDuration, kSampleSize, kSampleFlags, kSampleComposition})
    if (trunFlags & bit) ++n;
  return n;
}

uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint64_t be64(const uint8_t* p) { return uint64_t{be32(p)} << 32 | be32(p + 4); }

// The bytes of one "moof" at their file positions, a block at a time: a
// moof of usual size is parsed where the file's reader holds it, together
// with the header of the box after it, so that the moof and the next box
// come in with one read; a larger one is read block by block as its boxes
// are reached, so memory never follows a size it claims.
class MoofBytes {
 public:
  MoofBytes(MP4File& file, uint64_t end, std::vector<uint8_t>& scratch) : file_(file), end_(end), scratch_(scratch) {}
  // count bytes at position (position + count <= the moof's end).
  const uint8_t* at(uint64_t position, size_t count) {
    if (bytes_ == nullptr || position < start_ || position - start_ + count > length_) {
      length_ = static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(count, kBlock), end_ - position));
      start_ = position;
      bytes_ = nullptr;
      // Where the reader holds them (one read for the block and the next
      // box header), or copied.
      if (CachedReaderBase* reader = file_.GetReader(); reader != nullptr && reader->seek(position)) {
        int32_t held = static_cast<int32_t>(length_ + kNextHeader);
        const uint8_t* bytes = reader->peek(held);
        if (held >= 0 && static_cast<size_t>(held) >= length_) bytes_ = bytes;
      }
      if (bytes_ == nullptr) {
        scratch_.resize(length_);
        file_.SetPosition(position);
        file_.ReadBytes(scratch_.data(), length_);
        bytes_ = scratch_.data();
      }
    }
    return bytes_ + (position - start_);
  }

  static constexpr size_t kBlock = 65536;
  static constexpr size_t kNextHeader = 16;

 private:
  MP4File& file_;
  uint64_t end_;
  std::vector<uint8_t>& scratch_;
  const uint8_t* bytes_ = nullptr;
  uint64_t start_ = 0;
  size_t length_ = 0;
};

// A top-level "moof", read into records.
class FragmentAtom final : public MP4Atom {
 public:
  FragmentAtom() : MP4Atom("moof") {}
  void Read() override;

 private:
  // The boxes between from and to: calls each(type, payload start, end).
  template <typename Each>
  void forBoxes(MoofBytes& bytes, uint64_t from, uint64_t to, Each each);
  void readTraf(MoofBytes& bytes, uint64_t from, uint64_t to);
  void readRun(MoofBytes& bytes, uint64_t from, uint64_t to);

  FragmentRecords* records_ = nullptr;
};

template <typename Each>
void FragmentAtom::forBoxes(MoofBytes& bytes, uint64_t from, uint64_t to, Each each) {
  MP4File& file = *GetFile();
  uint64_t p = from;
  while (p < to && to - p >= 8) {
    const uint8_t* head = bytes.at(p, 8);
    uint64_t size = be32(head);
    char type[4];
    std::memcpy(type, head + 4, 4);
    uint64_t header = 8;
    if (size == 1) {
      if (to - p < 16) return;
      size = be64(bytes.at(p + 8, 8));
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
  records_ = &file.Fragments();
  const size_t trafs = records_->trafs.size(), runs = records_->runs.size(), words = records_->words.size();
  MoofBytes bytes(file, GetEnd(), records_->scratch);
  try {
    forBoxes(bytes, GetStart() + GetHeaderSize(), GetEnd(), [&](const char* type, uint64_t from, uint64_t to) {
      if (std::memcmp(type, "traf", 4) == 0) readTraf(bytes, from, to);
    });
  } catch (...) {
    // A moof that cannot be read is not in the tree: none of its records stay.
    records_->trafs.resize(trafs);
    records_->runs.resize(runs);
    records_->words.resize(words);
    throw;
  }
  file.SetPosition(GetEnd());
}

void FragmentAtom::readTraf(MoofBytes& bytes, uint64_t from, uint64_t to) {
  std::vector<RunRecord>& runs = records_->runs;
  TrafRecord traf;
  traf.moofStart = GetStart();
  bool header = false;
  traf.firstRun = runs.size();
  forBoxes(bytes, from, to, [&](const char* type, uint64_t at, uint64_t end) {
    if (std::memcmp(type, "tfhd", 4) == 0 && !header && end - at >= 8) {
      header = true;
      const uint8_t* p = bytes.at(at, 8);
      traf.flags = be32(p) & 0xFFFFFF;
      traf.trackId = be32(p + 4);
      uint64_t need = 8;
      for (const auto& [bit, length] : {std::pair{kBaseDataOffset, 8u}, std::pair{kDescriptionIndex, 4u},
                                        std::pair{kDefaultDuration, 4u}, std::pair{kDefaultSize, 4u},
                                        std::pair{kDefaultFlags, 4u}})
        if (traf.flags & bit) need += length;
      if (end - at < need) throw MP4Error(0, "MP4TfhdAtom::Read", "tfhd fields exceed its atom");
      p = bytes.at(at, static_cast<size_t>(need)) + 8;
      if (traf.flags & kBaseDataOffset) traf.baseDataOffset = be64(p), p += 8;
      if (traf.flags & kDescriptionIndex) p += 4;
      if (traf.flags & kDefaultDuration) traf.duration = be32(p), p += 4;
      if (traf.flags & kDefaultSize) traf.size = be32(p), p += 4;
      if (traf.flags & kDefaultFlags) traf.sampleFlags = be32(p);
    } else if (std::memcmp(type, "tfdt", 4) == 0 && end - at >= 8) {
      const uint8_t* p = bytes.at(at, end - at >= 12 ? 12 : 8);
      const uint8_t version = p[0];
      if (version == 1 && end - at >= 12) traf.decodeTime = be64(p + 4);
      else if (version != 1) traf.decodeTime = be32(p + 4);
    } else if (std::memcmp(type, "trun", 4) == 0) {
      readRun(bytes, at, end);
    }
  });
  // A "traf" without its header names no track: its runs add nothing.
  traf.runs = runs.size() - traf.firstRun;
  if (header) records_->trafs.push_back(traf);
  else runs.resize(traf.firstRun);
}

void FragmentAtom::readRun(MoofBytes& bytes, uint64_t from, uint64_t to) {
  MP4File& file = *GetFile();
  if (to - from < 8) throw MP4Error(0, "MP4TrunAtom::Read", "trun fields exceed its atom");
  RunRecord run;
  const uint8_t* head = bytes.at(from, 8);
  const uint32_t versionAndFlags = be32(head);
  run.flags = versionAndFlags & 0xFFFFFF;
  run.signedOffsets = (versionAndFlags >> 24) != 0;
  run.count = be32(head + 4);
  uint64_t p = from + 8;
  for (uint32_t* field : {run.flags & kDataOffset ? &run.dataOffset : nullptr,
                          run.flags & kFirstSampleFlags ? &run.firstFlags : nullptr}) {
    if (field == nullptr) continue;
    if (to - p < 4) throw MP4Error(0, "MP4TrunAtom::Read", "trun fields exceed its atom");
    *field = be32(bytes.at(p, 4));
    p += 4;
  }
  const uint32_t perEntry = entryWords(run.flags);
  std::vector<uint32_t>& words = records_->words;
  run.firstWord = words.size();
  if (perEntry != 0) {
    if (uint64_t{run.count} * perEntry * 4 > to - p)
      throw MP4Error(0, "MP4TableProperty::Read", "samples count %u exceeds its atom", run.count);
    file.AddToObjectBudget(uint64_t{run.count} * perEntry);
    const size_t n = size_t{run.count} * perEntry;
    words.resize(run.firstWord + n);
    // The entries a block at a time.
    for (size_t k = 0; k < n;) {
      const size_t chunk = std::min(n - k, MoofBytes::kBlock / 4);
      const uint8_t* w = bytes.at(p + k * 4, chunk * 4);
      for (size_t j = 0; j < chunk; ++j) words[run.firstWord + k + j] = be32(w + j * 4);
      k += chunk;
    }
  }
  records_->runs.push_back(run);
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
void addRun(const FragmentRecords& records, const RunRecord& run, uint64_t base, const Defaults& d, uint64_t fileSize,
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
  const uint32_t* w = records.words.data() + run.firstWord;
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
  const FragmentRecords& records = file.Fragments();
  // The track of the traf before: most fragments name one track, so its
  // defaults and samples are not looked up again.
  uint32_t lastTrack = 0;
  Defaults trackDefault;
  std::vector<FragmentSample>* list = nullptr;
  uint64_t moofStart = 0, previousEnd = 0;
  for (size_t i = 0; i < records.trafs.size(); ++i) {
    const TrafRecord& traf = records.trafs[i];
    // A moof's first traf takes its data from after the moof's start.
    if (i == 0 || traf.moofStart != moofStart) moofStart = previousEnd = traf.moofStart;
    if (list == nullptr || traf.trackId != lastTrack) {
      const auto known = defaults.find(traf.trackId);
      trackDefault = known == defaults.end() ? Defaults{} : known->second;
      lastTrack = traf.trackId;
      list = &samples[traf.trackId];
    }
    Defaults d = trackDefault;
    uint64_t base = traf.flags & kBaseIsMoof ? moofStart : previousEnd;
    if (traf.flags & kBaseDataOffset) base = traf.baseDataOffset;
    if (traf.flags & kDefaultDuration) d.duration = traf.duration;
    if (traf.flags & kDefaultSize) d.size = traf.size;
    if (traf.flags & kDefaultFlags) d.flags = traf.sampleFlags;
    uint64_t data = base;
    const size_t before = list->size();
    for (size_t r = traf.firstRun; r < traf.firstRun + traf.runs; ++r)
      addRun(records, records.runs[r], base, d, file.GetSize(), &data, list);
    if (list->size() > before) (*list)[before].decodeTime = traf.decodeTime;
    previousEnd = data;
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
