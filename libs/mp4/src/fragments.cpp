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
// more samples than the file has bytes; as they take no room in the moof,
// such samples count against the file's budget of objects one by one.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "fragments.h"
#include "moof_parser.h"
#include "vorlan/mp4/mp4_atom.h"
#include "vorlan/mp4/mp4_error.h"
#include "vorlan/mp4/mp4_file.h"
#include "vorlan/mp4/mp4_property.h"
#include "vorlan/mp4/mp4_reader.h"
#include "vorlan/mp4/mp4_track.h"

namespace vorlan::mp4 {

namespace {

constexpr uint32_t kBaseDataOffset = 0x1, kDefaultDuration = 0x8, kDefaultSize = 0x10,
                   kDefaultFlags = 0x20, kBaseIsMoof = 0x20000;
constexpr uint32_t kDataOffset = 0x1, kFirstSampleFlags = 0x4, kSampleDuration = 0x100, kSampleSize = 0x200,
                   kSampleFlags = 0x400, kSampleComposition = 0x800;
constexpr uint32_t kNonSync = 0x10000;

struct Defaults {
  uint32_t duration = 0, size = 0, flags = 0;
};

// A top-level "moof", read into the file's records (it has no child atoms).
class FragmentAtom final : public MP4Atom {
 public:
  FragmentAtom() : MP4Atom("moof") {}
  void Read() override {
    MP4File& file = *GetFile();
    MoofBytes bytes(file, GetEnd(), file.Fragments().scratch);
    ParseMoof(bytes, file.Fragments(), [&file](uint64_t n) { file.AddToObjectBudget(n); }, GetStart(),
              GetStart() + GetHeaderSize(), GetEnd());
    file.SetPosition(GetEnd());
  }
};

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

// The bytes of a PCM frame of the track with this id; 0 when it is not PCM.
uint32_t pcmFrameBytes(MP4File& file, uint32_t trackId) {
  for (uint32_t t = 0; t < file.GetTrackCount(); ++t) {
    const MP4Track* track = file.GetTrackAt(t);
    if (track->GetId() == trackId) return track->IsPcm() ? std::max<uint32_t>(track->GetBytesPerPcmFrame(), 1) : 0;
  }
  return 0;
}

// n default-sized samples of whole PCM frames: their frames follow each
// other in the file, so they are appended as a run of frames, in as few
// samples as the size and duration fields hold.
void addPcmRun(MP4File& file, const Defaults& d, uint64_t n, uint64_t* data, std::vector<FragmentSample>* out) {
  const uint64_t most = std::min(UINT32_MAX / d.size, d.duration == 0 ? UINT32_MAX : UINT32_MAX / d.duration);
  for (uint64_t k = 0; k < n;) {
    const uint64_t m = std::min(n - k, most);
    file.AddToObjectBudget(1);
    FragmentSample s;
    s.size = static_cast<uint32_t>(m * d.size);
    s.duration = static_cast<uint32_t>(m * d.duration);
    s.offset = *data;
    *data += s.size;
    out->push_back(s);
    k += m;
  }
}

// The samples of one run, appended to out. data is where its first sample
// lies when the run gives no offset; it moves past the run. unclaimed: the
// bytes of the file that no run of default-sized samples has taken yet.
// frameBytes: the PCM frame of the track, 0 for any other.
void addRun(MP4File& file, const RunRecord& run, uint64_t base, const Defaults& d, uint32_t frameBytes,
            uint64_t* data, uint64_t* unclaimed, std::vector<FragmentSample>* out) {
  const FragmentRecords& records = file.Fragments();
  const uint64_t fileSize = file.GetSize();
  if (run.flags & kDataOffset)
    *data = base + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(run.dataOffset)));
  const uint32_t perEntry = RunEntryWords(run.flags);
  uint64_t n = run.count;
  // A run of default-sized samples holds no more than the file has bytes
  // after its data offset, and all such runs together no more than the
  // file has bytes: their entries take no room in the moof, so runs that
  // each name the same bytes would otherwise list the file many times over.
  if (perEntry == 0) {
    const uint64_t bytes = std::min(fileSize > *data ? fileSize - *data : 0, *unclaimed);
    n = std::min<uint64_t>(n, d.size == 0 ? 0 : bytes / d.size);
    *unclaimed -= n * d.size;
    // Such samples take no room in the moof, so each counts against the
    // file's budget of objects as an entry would; a PCM track keeps them as
    // one run of frames.
    if (n != 0 && frameBytes != 0 && d.size % frameBytes == 0) {
      addPcmRun(file, d, n, data, out);
      return;
    }
    file.AddToObjectBudget(n);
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

uint32_t RunEntryWords(uint32_t trunFlags) {
  uint32_t n = 0;
  for (uint32_t bit : {kSampleDuration, kSampleSize, kSampleFlags, kSampleComposition})
    if (trunFlags & bit) ++n;
  return n;
}

MP4Atom* CreateFragmentAtom() { return new FragmentAtom; }

void IndexFragments(MP4File& file) {
  MP4Atom* root = file.GetRootAtom();
  if (root == nullptr || file.FindAtom("moov.mvex") == nullptr) return;
  const std::map<uint32_t, Defaults> defaults = trackDefaults(file);
  std::map<uint32_t, std::vector<FragmentSample>> samples;
  const FragmentRecords& records = file.Fragments();
  // The track of the traf before: most fragments name one track, so its
  // defaults and samples are not looked up again.
  uint32_t lastTrack = 0, frameBytes = 0;
  Defaults trackDefault;
  std::vector<FragmentSample>* list = nullptr;
  uint64_t moofStart = 0, previousEnd = 0, unclaimed = file.GetSize();
  for (size_t i = 0; i < records.trafs.size(); ++i) {
    const TrafRecord& traf = records.trafs[i];
    // A moof's first traf takes its data from after the moof's start.
    if (i == 0 || traf.moofStart != moofStart) moofStart = previousEnd = traf.moofStart;
    if (list == nullptr || traf.trackId != lastTrack) {
      const auto known = defaults.find(traf.trackId);
      trackDefault = known == defaults.end() ? Defaults{} : known->second;
      lastTrack = traf.trackId;
      frameBytes = pcmFrameBytes(file, traf.trackId);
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
      addRun(file, records.runs[r], base, d, frameBytes, &data, &unclaimed, list);
    if (list->size() > before) (*list)[before].decodeTime = traf.decodeTime;
    previousEnd = data;
  }
  uint64_t room = file.GetSize();
  for (auto& [trackId, list] : samples) {
    if (list.empty()) continue;
    for (uint32_t t = 0; t < file.GetTrackCount(); ++t) {
      MP4Track* track = file.GetTrackAt(t);
      if (track->GetId() == trackId) track->AppendFragmentSamples(list, &room);
    }
  }
}

}  // namespace vorlan::mp4
