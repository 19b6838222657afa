// MP4Track: sample tables, sample positions, times and reads.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "track_index.h"
#include "vorlan/mp4/mp4_atom.h"
#include "vorlan/mp4/mp4_file.h"
#include "vorlan/mp4/mp4_property.h"
#include "vorlan/mp4/mp4_track.h"

namespace vorlan::mp4 {

namespace {

constexpr uint32_t kPcmFramesPerRead = 8192;
constexpr uint64_t kEmptyEdit = 4294967295u;

[[noreturn]] void SampleOutOfRange(const char* where) { throw MP4Error(0, where, "sample id out of range"); }

}  // namespace

template <typename Bound>
size_t RunIndex<Bound>::FirstAbove(uint64_t x) const {
  const size_t n = bounds.size();
  if (n == 0) return 0;
  const size_t c = cursor_ < n ? cursor_ : 0;
  // Sequential access asks for the run of the last answer or the next one.
  if (bounds[c] > x && (c == 0 || bounds[c - 1] <= x)) return c;
  if (c + 1 < n && bounds[c] <= x && bounds[c + 1] > x) return cursor_ = c + 1;
  const size_t j = static_cast<size_t>(std::upper_bound(bounds.begin(), bounds.end(), x) - bounds.begin());
  if (j < n) cursor_ = j;
  return j;
}

template class RunIndex<uint32_t>;
template class RunIndex<uint64_t>;

MP4Track::MP4Track(MP4File& file, MP4Atom& trakAtom) : file_(&file), trakAtom_(&trakAtom) {
  bool missing = false;
  auto find = [&](const char* path, bool required) -> MP4Property* {
    MP4Property* p = nullptr;
    uint32_t index = 0;
    if (!trakAtom.FindProperty(path, &p, &index)) p = nullptr;
    if (!p && required) missing = true;
    return p;
  };
  auto integer = [&](const char* path, bool required = true) -> MP4IntegerProperty* {
    MP4IntegerProperty* p = dynamic_cast<MP4IntegerProperty*>(find(path, required));
    if (!p && required) missing = true;
    return p;
  };
  MP4IntegerProperty* trackId = integer("trak.tkhd.trackId");
  mdhdTimeScale_ = integer("trak.mdia.mdhd.timeScale");
  tkhdDuration_ = integer("trak.tkhd.duration");
  mdhdDuration_ = integer("trak.mdia.mdhd.duration");
  tkhdModificationTime_ = integer("trak.tkhd.modificationTime");
  mdhdModificationTime_ = integer("trak.mdia.mdhd.modificationTime");
  handlerType_ = dynamic_cast<MP4StringProperty*>(find("trak.mdia.hdlr.handlerType", true));
  if (!handlerType_) missing = true;
  stszSampleSize_ = integer("trak.mdia.minf.stbl.stsz.sampleSize");
  stszSampleCount_ = integer("trak.mdia.minf.stbl.stsz.sampleCount");
  stszSizes_ = integer("trak.mdia.minf.stbl.stsz.entries.sampleSize");
  stscCount_ = integer("trak.mdia.minf.stbl.stsc.entryCount");
  stscFirstChunk_ = integer("trak.mdia.minf.stbl.stsc.entries.firstChunk");
  stscSamplesPerChunk_ = integer("trak.mdia.minf.stbl.stsc.entries.samplesPerChunk");
  stscDescriptionIndex_ = integer("trak.mdia.minf.stbl.stsc.entries.sampleDescriptionIndex");
  stscFirstSample_ = integer("trak.mdia.minf.stbl.stsc.entries.firstSample");
  chunkCount_ = integer("trak.mdia.minf.stbl.stco.entryCount", false);
  if (chunkCount_) {
    chunkOffsets_ = integer("trak.mdia.minf.stbl.stco.entries.chunkOffset");
  } else {
    chunkCount_ = integer("trak.mdia.minf.stbl.co64.entryCount");
    chunkOffsets_ = integer("trak.mdia.minf.stbl.co64.entries.chunkOffset");
  }
  sttsCount_ = integer("trak.mdia.minf.stbl.stts.entryCount");
  sttsSampleCount_ = integer("trak.mdia.minf.stbl.stts.entries.sampleCount");
  sttsDelta_ = integer("trak.mdia.minf.stbl.stts.entries.sampleDelta");
  cttsCount_ = integer("trak.mdia.minf.stbl.ctts.entryCount", false);
  if (cttsCount_) {
    cttsSampleCount_ = integer("trak.mdia.minf.stbl.ctts.entries.sampleCount");
    cttsOffset_ = integer("trak.mdia.minf.stbl.ctts.entries.sampleOffset");
  }
  stssCount_ = integer("trak.mdia.minf.stbl.stss.entryCount", false);
  if (stssCount_) stssSample_ = integer("trak.mdia.minf.stbl.stss.entries.sampleNumber");
  if (MP4Atom* elst = trakAtom.FindAtom("trak.edts.elst")) {
    auto elstInteger = [&](const char* path) -> MP4IntegerProperty* {
      MP4Property* p = nullptr;
      uint32_t index = 0;
      return elst->FindProperty(path, &p, &index) ? dynamic_cast<MP4IntegerProperty*>(p) : nullptr;
    };
    elstCount_ = elstInteger("elst.entryCount");
    elstMediaTime_ = elstInteger("elst.entries.mediaTime");
    elstDuration_ = elstInteger("elst.entries.segmentDuration");
    elstRate_ = elstInteger("elst.entries.mediaRate");
    elstReserved_ = elstInteger("elst.entries.reserved");
  }
  if (missing) throw MP4Error(0, "MP4Track::MP4Track", "invalid track");
  trackId_ = static_cast<uint32_t>(trackId->GetValue(0));
  timeScale_ = static_cast<uint32_t>(mdhdTimeScale_->GetValue(0));
  sdtpAtom_ = trakAtom.FindAtom("trak.mdia.minf.stbl.sdtp");
  TakePcmLayout();
}

MP4Track::~MP4Track() = default;

void MP4Track::TakePcmLayout() {
  MP4Atom* stsd = trakAtom_->FindAtom("trak.mdia.minf.stbl.stsd");
  if (!stsd || stsd->GetNumberOfChildAtoms() != 1) return;
  MP4Atom* entry = stsd->GetChildAtom(0);
  const char* type = entry->GetType();
  auto value = [&](const char* name) -> uint64_t {
    auto* p = dynamic_cast<MP4IntegerProperty*>(entry->FindOwnProperty(name));
    return p ? p->GetValue(0) : 0;
  };
  if (std::memcmp(type, "in24", 4) == 0) {
    file_->SetPosition(entry->GetStart() + 25);
    bytesPerPcmFrame_ = 3u * file_->ReadUInt8();
  } else if (std::memcmp(type, "lpcm", 4) == 0) {
    file_->SetPosition(entry->GetStart() + 48);
    const uint32_t channels = file_->ReadUInt32() & 0xFFFF;
    file_->SetPosition(entry->GetStart() + 56);
    const uint32_t bits = file_->ReadUInt32();
    bytesPerPcmFrame_ = bits / 8 * channels;
  } else if (std::memcmp(type, "ulaw", 4) == 0 || std::memcmp(type, "alaw", 4) == 0) {
    bytesPerPcmFrame_ = static_cast<uint32_t>(value("channels"));  // one byte per sample
  } else if (std::memcmp(type, "twos", 4) == 0 || std::memcmp(type, "sowt", 4) == 0 ||
             (std::memcmp(type, "raw ", 4) == 0 && entry->FindOwnProperty("soundVersion"))) {
    bytesPerPcmFrame_ = static_cast<uint32_t>(value("channels") * (value("sampleSize") / 8));
  } else {
    return;
  }
  pcm_ = true;
}

const TrackIndexes& MP4Track::BuildIndexes() const {
  auto x = std::make_unique<TrackIndexes>();
  {
    const uint32_t n = std::min(sttsSampleCount_->GetCount(), sttsDelta_->GetCount());
    uint64_t first = 1, elapsed = 0;
    x->sttsEnd.bounds.reserve(n);
    x->sttsTimeEnd.bounds.reserve(n);
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t c = static_cast<uint32_t>(sttsSampleCount_->GetValue(j));
      const uint32_t d = static_cast<uint32_t>(sttsDelta_->GetValue(j));
      const uint32_t span = c * d;  // 32-bit, as the walk takes it
      first += c;
      x->sttsEnd.bounds.push_back(first);
      elapsed += span;
      x->sttsTimeEnd.bounds.push_back(elapsed);
    }
  }
  if (cttsCount_) {
    const uint32_t n = std::min(cttsSampleCount_->GetCount(), cttsOffset_->GetCount());
    uint64_t first = 1;
    x->cttsEnd.bounds.reserve(n);
    for (uint32_t j = 0; j < n; ++j) {
      first += static_cast<uint32_t>(cttsSampleCount_->GetValue(j));
      x->cttsEnd.bounds.push_back(first);
    }
  }
  {
    uint32_t maxSample = 0, maxChunk = 0;
    x->stscFirstSampleMax.bounds.reserve(stscFirstSample_->GetCount());
    x->stscFirstChunkMax.bounds.reserve(stscFirstChunk_->GetCount());
    for (uint32_t j = 0; j < stscFirstSample_->GetCount(); ++j) {
      maxSample = std::max(maxSample, static_cast<uint32_t>(stscFirstSample_->GetValue(j)));
      x->stscFirstSampleMax.bounds.push_back(maxSample);
    }
    for (uint32_t j = 0; j < stscFirstChunk_->GetCount(); ++j) {
      maxChunk = std::max(maxChunk, static_cast<uint32_t>(stscFirstChunk_->GetValue(j)));
      x->stscFirstChunkMax.bounds.push_back(maxChunk);
    }
  }
  if (stszSampleSize_->GetValue(0) == 0) {
    const uint32_t n = stszSizes_->GetCount();
    x->sizeSteps.reserve(n / TrackIndexes::kSizeStep + 1);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (i % TrackIndexes::kSizeStep == 0) x->sizeSteps.push_back(sum);
      sum += SizeOfEntry(i);
    }
    if (n % TrackIndexes::kSizeStep == 0) x->sizeSteps.push_back(sum);
    x->sizeTotal = sum;
  }
  if (stssSample_) {
    for (uint32_t j = 1; j < stssSample_->GetCount(); ++j)
      if (stssSample_->GetValue(j) < stssSample_->GetValue(j - 1)) x->stssAscending = false;
  }
  indexes_ = std::move(x);
  return *indexes_;
}

const char* MP4Track::GetType() const { return handlerType_->GetValue(0); }

uint32_t MP4Track::GetTimeScale() const { return static_cast<uint32_t>(mdhdTimeScale_->GetValue(0)); }

uint32_t MP4Track::GetNumberOfSamples() const {
  if (stszSampleSize_->GetValue(0) != 0) return static_cast<uint32_t>(stszSampleCount_->GetValue(0));
  return stszSizes_->GetCount();
}

uint32_t MP4Track::StszEntry(uint32_t index) const { return static_cast<uint32_t>(stszSizes_->GetValue(index)); }

uint64_t MP4Track::SizeOfEntry(uint32_t index) const { return stszSizes_->GetValue(index) * bytesPerPcmFrame_; }

uint64_t MP4Track::SizesBetween(uint32_t from, uint32_t to) const {
  if (from == to) return 0;  // the first sample of its chunk
  const TrackIndexes& x = Indexes();
  uint64_t sum = 0;
  uint32_t next = from;
  if (from == x.sumFrom && to >= x.sumTo && to - x.sumTo <= TrackIndexes::kSizeStep) {
    sum = x.sum;  // on from the last sum
    next = x.sumTo;
  } else if (to - from > TrackIndexes::kSizeStep) {
    // Two partial steps from the sums kept every step.
    const uint32_t toStep = to / TrackIndexes::kSizeStep, fromStep = from / TrackIndexes::kSizeStep;
    sum = x.sizeSteps[toStep] - x.sizeSteps[fromStep];
    for (uint32_t i = fromStep * TrackIndexes::kSizeStep; i < from; ++i) sum -= SizeOfEntry(i);
    next = toStep * TrackIndexes::kSizeStep;
  }
  for (uint32_t i = next; i < to; ++i) sum += SizeOfEntry(i);
  x.sumFrom = from;
  x.sumTo = to;
  x.sum = sum;
  return sum;
}

uint32_t MP4Track::GetSampleSize(uint32_t sampleId) const {
  const uint32_t fixed = static_cast<uint32_t>(stszSampleSize_->GetValue(0));
  if (fixed == 1) return bytesPerPcmFrame_;
  if (fixed != 0) return fixed;
  if (sampleId - 1u < stszSizes_->GetCount()) return StszEntry(sampleId - 1u) * bytesPerPcmFrame_;
  return 0;
}

uint32_t MP4Track::GetSampleStscIndex(uint32_t sampleId) const {
  if (stscCount_->GetValue(0) == 0) throw MP4Error(0, "GetSampleStscIndex", "No data chunks exist");
  const RunIndex<uint32_t>& max = Indexes().stscFirstSampleMax;
  const size_t j = max.FirstAbove(sampleId);
  if (j == max.bounds.size()) return static_cast<uint32_t>(stscCount_->GetValue(0) - 1);
  return static_cast<uint32_t>(j) - 1u;  // 0 - 1 wraps: the look-up that follows raises
}

uint64_t MP4Track::GetSampleFileOffset(uint32_t sampleId, uint32_t* size, uint32_t* bytesToChunkEnd) const {
  try {
    // A reader asks for the place of the sample it reads more than once.
    const TrackIndexes& x = Indexes();
    const TrackIndexes::Place& last = x.lastPlace;
    if (last.offset != 0 && last.sampleId == sampleId) {
      if (size) *size = last.size;
      if (bytesToChunkEnd) *bytesToChunkEnd = last.toEnd;
      return last.offset;
    }
    const uint32_t i = GetSampleStscIndex(sampleId);
    const uint32_t chunk = static_cast<uint32_t>(stscFirstChunk_->GetValue(i));
    const uint32_t first = static_cast<uint32_t>(stscFirstSample_->GetValue(i));
    const uint32_t perChunk = static_cast<uint32_t>(stscSamplesPerChunk_->GetValue(i));
    if (perChunk == 0) return 0;
    const uint32_t place = (sampleId - first) % perChunk;
    const uint64_t chunkOffset = chunkOffsets_->GetValue(chunk + (sampleId - first) / perChunk - 1u);
    const uint32_t firstInChunk = sampleId - place;
    uint64_t before;
    uint32_t toEnd;
    const uint32_t sampleSize = GetSampleSize(sampleId);
    if (stszSampleSize_->GetValue(0) != 0) {
      before = firstInChunk < sampleId ? uint64_t{place} * GetSampleSize(firstInChunk) : 0;
      const uint64_t chunkBytes = uint64_t{perChunk} * sampleSize;
      toEnd = before < chunkBytes ? static_cast<uint32_t>(std::min<uint64_t>(chunkBytes - before, UINT32_MAX)) : 0;
    } else {
      const uint32_t n = stszSizes_->GetCount();
      const uint32_t from = static_cast<uint32_t>(std::min<uint64_t>(firstInChunk - 1u, n));
      const uint32_t to = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{sampleId} - 1u, n));
      before = from <= to ? SizesBetween(from, to) : 0;
      toEnd = sampleSize;
    }
    if (size) *size = sampleSize;
    if (bytesToChunkEnd) *bytesToChunkEnd = toEnd;
    x.lastPlace = {sampleId, sampleSize, toEnd, chunkOffset + before};
    return chunkOffset + before;
  } catch (const MP4Error&) {
    return 0;
  }
}

bool MP4Track::FindSttsRun(uint32_t sampleId, uint64_t* first, uint32_t* delta, uint64_t* elapsed) const {
  const TrackIndexes& x = Indexes();
  if (x.sttsEnd.bounds.empty()) return false;
  const size_t j = x.sttsEnd.FirstAbove(sampleId);
  if (j == x.sttsEnd.bounds.size()) return false;
  *first = x.SttsFirst(j);
  *delta = static_cast<uint32_t>(sttsDelta_->GetValue(static_cast<uint32_t>(j)));
  *elapsed = x.SttsElapsed(j);
  return true;
}

void MP4Track::GetSampleTimes(uint32_t sampleId, uint64_t* startTime, uint64_t* duration) const {
  uint64_t first, elapsed;
  uint32_t delta;
  if (!FindSttsRun(sampleId, &first, &delta, &elapsed)) SampleOutOfRange("MP4Track::GetSampleTimes");
  if (startTime) *startTime = elapsed + (sampleId - first) * uint64_t{delta};
  if (duration) *duration = delta;
}

uint32_t MP4Track::GetSampleIdFromTime(uint64_t time, bool wantSyncSample) const {
  const TrackIndexes& x = Indexes();
  const size_t j = x.sttsTimeEnd.bounds.empty() ? 0 : x.sttsTimeEnd.FirstAtLeast(time);
  if (j >= x.sttsTimeEnd.bounds.size()) throw MP4Error(0, "MP4Track::GetSampleIdFromTime", "time out of range");
  uint32_t sample = static_cast<uint32_t>(x.SttsFirst(j));
  const uint32_t delta = static_cast<uint32_t>(sttsDelta_->GetValue(static_cast<uint32_t>(j)));
  if (delta != 0) sample += static_cast<uint32_t>(time - x.SttsElapsed(j)) / delta;
  if (!wantSyncSample || !stssSample_) return sample;
  const uint32_t n = stssSample_->GetCount();
  if (x.stssAscending) {
    const auto& values = static_cast<MP4Integer32Property*>(stssSample_)->Values();
    const uint32_t* begin = values.Data();
    const uint32_t* it = std::lower_bound(begin, begin + n, sample);
    return it == begin + n ? 0 : *it;
  }
  for (uint32_t i = 0; i < n; ++i)
    if (stssSample_->GetValue(i) >= sample) return static_cast<uint32_t>(stssSample_->GetValue(i));
  return 0;
}

uint32_t MP4Track::GetSampleIdFromEditTime(uint64_t editTime, uint64_t* startTime, uint64_t* duration) const {
  const uint32_t edits = elstCount_ ? static_cast<uint32_t>(elstCount_->GetValue(0)) : 0;
  if (edits == 0) {
    const uint32_t sample = GetSampleIdFromTime(editTime, false);
    GetSampleTimes(sample, startTime, duration);
    return sample;
  }
  uint64_t e = 0;
  for (uint32_t i = 0; i < edits; ++i) {
    const uint64_t media = elstMediaTime_->GetValue(i);
    // -1 marks an empty edit in either version of the list.
    if (media == kEmptyEdit || media == UINT64_MAX) continue;
    const uint64_t segment = elstDuration_->GetValue(i);
    const uint64_t next = e + segment;
    if (editTime == next) {
      e = next;
      continue;
    }
    const uint64_t offset = editTime - e;
    const uint32_t sample = GetSampleIdFromTime(media + offset, false);
    uint64_t first, elapsed;
    uint32_t delta;
    if (!FindSttsRun(sample, &first, &delta, &elapsed)) SampleOutOfRange("MP4Track::GetSampleTimes");
    const uint64_t x = media + offset - (elapsed + uint64_t{delta} * (sample - first));
    const uint64_t start = editTime - std::min(offset, x);
    uint64_t length;
    if (elstRate_ && elstRate_->GetValue(i) == 0) {
      length = segment;
    } else {
      length = offset >= x ? delta : delta - x + offset;
      if (next < start + delta) length += next - start - delta;
    }
    if (startTime) *startTime = start;
    if (duration) *duration = length;
    return sample;
  }
  throw MP4Error(0, "MP4Track::GetSampleIdFromEditTime", "time out of range");
}

uint64_t MP4Track::GetEditMediaStart() const {
  if (!elstCount_ || !elstMediaTime_ || elstMediaTime_->GetCount() == 0) return 0;
  return elstMediaTime_->GetValue(0);
}

uint32_t MP4Track::EditCount() const {
  return elstCount_ && elstMediaTime_ && elstDuration_
             ? std::min({static_cast<uint32_t>(elstCount_->GetValue(0)), elstMediaTime_->GetCount(),
                         elstDuration_->GetCount()})
             : 0;
}

bool MP4Track::GetPresentedSamples(uint32_t* first, uint32_t* count) const {
  uint32_t samples = GetNumberOfSamples();
  // Samples of one fixed size each take their own bytes of the file, so a
  // declared count past what the file can hold names samples that are not
  // there: the walk below, one sample at a time, stops where the file does.
  if (const uint64_t fixedSize = stszSampleSize_->GetValue(0); fixedSize != 0 && !pcm_)
    samples = static_cast<uint32_t>(std::min<uint64_t>(samples, file_->GetSize() / fixedSize));
  const uint32_t edits = EditCount();
  // Presented ranges of media time, [begin, end); an edit of duration 0 runs
  // to the end of the media.
  struct Range {
    int64_t begin, end;
  };
  std::vector<Range> ranges;
  const uint64_t movieScale = file_->GetTimeScale();
  // The samples are delivered one after another, so only edits that go on
  // with the media where the edit before them ends (within a sample's
  // duration, for the rounding of the movie's time scale) are presented: a
  // jump ahead or back would put the samples it skips, or the ones it
  // repeats, in place of the ones it shows.
  const int64_t slack = GetCommonSampleDelta();
  for (uint32_t i = 0; i < edits; ++i) {
    const uint64_t media = elstMediaTime_->GetValue(i);
    if (media == kEmptyEdit || media == UINT64_MAX) continue;
    const uint64_t segment = elstDuration_->GetValue(i);
    int64_t length = INT64_MAX;
    if (segment != 0 && movieScale != 0) {
      const unsigned __int128 scaled = (static_cast<unsigned __int128>(segment) * timeScale_ + movieScale / 2) / movieScale;
      length = scaled > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(scaled);
    }
    if (elstRate_ && elstRate_->GetValue(i) == 0) length = 1;  // a dwell shows the sample at its time
    const int64_t begin = static_cast<int64_t>(std::min<uint64_t>(media, INT64_MAX));
    if (!ranges.empty()) {
      const int64_t end = ranges.back().end;
      if (end == INT64_MAX || begin - end < -slack || begin - end > slack) break;
    }
    ranges.push_back({begin, length > INT64_MAX - begin ? INT64_MAX : begin + length});
  }
  if (edits == 0) ranges.push_back({INT64_MIN, INT64_MAX});
  // The samples in decode order, one walk of the stts and ctts runs beside
  // them: visit(n, decode time, composition time, shown), and the walk
  // stops early when visit answers false.
  const uint32_t sttsRuns = std::min(sttsSampleCount_->GetCount(), sttsDelta_->GetCount());
  const uint32_t cttsRuns = cttsCount_ && cttsCount_->GetValue(0) != 0
                                ? std::min(cttsSampleCount_->GetCount(), cttsOffset_->GetCount())
                                : 0;
  auto walk = [&](auto&& visit) {
    uint32_t sttsRun = 0, sttsLeft = sttsRuns ? static_cast<uint32_t>(sttsSampleCount_->GetValue(0)) : 0;
    uint32_t cttsRun = 0, cttsLeft = cttsRuns ? static_cast<uint32_t>(cttsSampleCount_->GetValue(0)) : 0;
    uint64_t decoded = 0;  // the sum of the durations before sample n
    for (uint32_t n = 0; n < samples; ++n) {
      while (sttsLeft == 0 && sttsRun + 1 < sttsRuns) sttsLeft = static_cast<uint32_t>(sttsSampleCount_->GetValue(++sttsRun));
      while (cttsLeft == 0 && cttsRun + 1 < cttsRuns) cttsLeft = static_cast<uint32_t>(cttsSampleCount_->GetValue(++cttsRun));
      if (sttsLeft == 0) break;  // the time table ends before the samples
      const int64_t offset = cttsLeft ? static_cast<int32_t>(static_cast<uint32_t>(cttsOffset_->GetValue(cttsRun))) : 0;
      const int64_t decodeTime = static_cast<int64_t>(std::min<uint64_t>(decoded, INT64_MAX / 2));
      const int64_t composition = decodeTime + offset;
      bool shown = false;
      for (const Range& r : ranges) {
        if (composition >= r.begin && composition < r.end) {
          shown = true;
          break;
        }
      }
      if (!visit(n, decodeTime, composition, shown)) break;
      decoded += static_cast<uint32_t>(sttsDelta_->GetValue(sttsRun));
      --sttsLeft;
      if (cttsLeft) --cttsLeft;
    }
  };
  uint32_t earliest = UINT32_MAX, presented = 0, decodeFrom = 0;
  int64_t earliestShown = INT64_MAX;
  walk([&](uint32_t n, int64_t, int64_t composition, bool shown) {
    if (earliest == UINT32_MAX && IsSyncSample(n + 1)) decodeFrom = n;
    if (shown) {
      earliest = std::min(earliest, n);
      earliestShown = std::min(earliestShown, composition);
      ++presented;
    }
    return true;
  });
  if (presented == 0) return false;
  // Decoding from the key frame before the earliest presented sample gives
  // first the pictures that come before the edit, then the presented ones:
  // the frames start as many samples after that key frame as there are
  // such pictures. A second walk counts them, so that no list of the
  // samples outside the edits is kept (a movie may name billions). Decode
  // times only grow and a composition offset is at least INT32_MIN, so the
  // walk ends once no later sample can come before the edit.
  uint32_t before = 0;
  walk([&](uint32_t n, int64_t decodeTime, int64_t composition, bool shown) {
    if (decodeTime + INT32_MIN >= earliestShown) return false;
    if (!shown && n >= decodeFrom && composition < earliestShown) ++before;
    return true;
  });
  *first = decodeFrom + before;
  *count = presented;
  return true;
}

uint64_t MP4Track::GetLeadingEmptyDuration() const {
  const uint32_t edits = EditCount();
  uint64_t lead = 0;
  for (uint32_t i = 0; i < edits; ++i) {
    const uint64_t media = elstMediaTime_->GetValue(i);
    if (media != kEmptyEdit && media != UINT64_MAX) break;
    const uint64_t segment = elstDuration_->GetValue(i);
    lead = segment > UINT64_MAX - lead ? UINT64_MAX : lead + segment;
  }
  return lead;
}

uint64_t MP4Track::GetFirstShownMediaTime() const {
  const uint32_t edits = EditCount();
  for (uint32_t i = 0; i < edits; ++i) {
    const uint64_t media = elstMediaTime_->GetValue(i);
    if (media != kEmptyEdit && media != UINT64_MAX) return media;
  }
  return 0;
}

uint32_t MP4Track::GetCommonSampleDelta() const {
  const uint32_t runs = std::min(sttsSampleCount_->GetCount(), sttsDelta_->GetCount());
  std::vector<std::pair<uint32_t, uint64_t>> samplesByDelta;
  for (uint32_t i = 0; i < runs; ++i) {
    const uint32_t delta = static_cast<uint32_t>(sttsDelta_->GetValue(i));
    const uint64_t count = sttsSampleCount_->GetValue(i);
    if (delta == 0 || count == 0) continue;
    auto at = std::find_if(samplesByDelta.begin(), samplesByDelta.end(), [&](const auto& e) { return e.first == delta; });
    if (at == samplesByDelta.end()) {
      // Tables of many different durations (variable rate): the first
      // sixteen are enough to find the common one.
      if (samplesByDelta.size() >= 16) continue;
      samplesByDelta.emplace_back(delta, 0);
      at = samplesByDelta.end() - 1;
    }
    at->second += count;
  }
  uint32_t best = 0;
  uint64_t most = 0;
  for (const auto& [delta, count] : samplesByDelta)
    if (count > most) {
      best = delta;
      most = count;
    }
  return best;
}

int64_t MP4Track::GetSampleCompositionOffset(uint32_t sampleId) const {
  return static_cast<int32_t>(static_cast<uint32_t>(GetSampleRenderingOffset(sampleId)));
}

MP4Atom* MP4Track::GetElstAtom() const { return trakAtom_->FindAtom("trak.edts.elst"); }

MP4Atom* MP4Track::GetTkhdAtom() const { return trakAtom_->FindAtom("trak.tkhd"); }

void MP4Track::ReadSample(uint32_t sampleId, uint8_t* buffer, uint32_t* size, uint64_t* startTime,
                          uint64_t* duration, uint64_t* renderingOffset, bool* isSyncSample) const {
  if (sampleId == 0) throw MP4Error(0, "MP4Track::ReadSample", "sample id can't be zero");
  uint32_t sampleSize = 0, toEnd = 0;
  const uint64_t offset = GetSampleFileOffset(sampleId, &sampleSize, &toEnd);
  if (offset == 0) throw MP4Error();
  const uint64_t wanted = pcm_ ? uint64_t{sampleSize} * kPcmFramesPerRead : sampleSize;
  const uint32_t capacity = size ? *size : 0;
  const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>({capacity, toEnd, wanted}));
  const uint64_t remembered = file_->GetPosition();
  try {
    if (pcm_ && offset >= kSilentChunk) {
      if (count != 0) std::memset(buffer, 0, count);
    } else {
      file_->SetPosition(offset);
      file_->ReadBytes(buffer, count);
    }
    if (size) *size = count;
    if (startTime || duration) GetSampleTimes(sampleId, startTime, duration);
    if (renderingOffset) *renderingOffset = GetSampleRenderingOffset(sampleId);
    if (isSyncSample) *isSyncSample = IsSyncSample(sampleId);
  } catch (...) {
    file_->SetPosition(remembered);
    throw;
  }
  file_->SetPosition(remembered);
}

bool MP4Track::StssContains(uint32_t sampleId) const {
  const uint32_t n = stssSample_->GetCount();
  if (Indexes().stssAscending) {
    const uint32_t* begin = static_cast<MP4Integer32Property*>(stssSample_)->Values().Data();
    return std::binary_search(begin, begin + n, sampleId);
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t number = stssSample_->GetValue(i);
    if (number == sampleId) return true;
    if (number > sampleId) return false;
  }
  return false;
}

bool MP4Track::IsSyncSample(uint32_t sampleId) const {
  if (GetSdtpPosition() != 0 && (GetSampleDependencyFlags(sampleId) & 0x20)) return true;
  if (!stssCount_ || stssCount_->GetValue(0) == 0) return true;
  return StssContains(sampleId);
}

uint32_t MP4Track::GetSampleCttsIndex(uint32_t sampleId, uint32_t* firstSampleId) const {
  const TrackIndexes& x = Indexes();
  const size_t j = x.cttsEnd.bounds.empty() ? 0 : x.cttsEnd.FirstAbove(sampleId);
  if (j >= x.cttsEnd.bounds.size()) SampleOutOfRange("MP4Track::GetSampleCttsIndex");
  if (firstSampleId) *firstSampleId = static_cast<uint32_t>(x.CttsFirst(j));
  return static_cast<uint32_t>(j);
}

uint64_t MP4Track::GetDuration() const { return fragmentDuration_ != 0 ? fragmentDuration_ : mdhdDuration_->GetValue(0); }

uint32_t MP4Track::GetAvgBitrate() const {
  const uint64_t duration = GetDuration();
  if (duration == 0) return 0;
  const uint32_t fixed = static_cast<uint32_t>(stszSampleSize_->GetValue(0));
  double bytes;
  if (fixed != 0) {
    bytes = static_cast<double>(stszSampleCount_->GetValue(0)) * (fixed == 1 ? bytesPerPcmFrame_ : fixed);
  } else {
    bytes = static_cast<double>(Indexes().sizeTotal);
  }
  // A rate beyond what the field holds (sizes or a time scale that lie)
  // gives its largest value.
  const double rate = std::ceil(bytes * 8.0 * GetTimeScale() / static_cast<double>(duration));
  return rate < static_cast<double>(UINT32_MAX) ? static_cast<uint32_t>(rate) : UINT32_MAX;
}

uint32_t MP4Track::GetNumberOfChunks() const { return chunkOffsets_->GetCount(); }

uint64_t MP4Track::GetChunkOffset(uint32_t chunkId) const { return chunkOffsets_->GetValue(chunkId - 1u); }

uint32_t MP4Track::GetChunkStscIndex(uint32_t chunkId) const {
  const RunIndex<uint32_t>& max = Indexes().stscFirstChunkMax;
  const size_t j = max.bounds.empty() ? 0 : max.FirstAbove(chunkId);
  if (j == max.bounds.size()) return static_cast<uint32_t>(max.bounds.size()) - 1u;
  return static_cast<uint32_t>(j) - 1u;
}

uint32_t MP4Track::GetSamplesPerChunk(uint32_t chunkId) const {
  return static_cast<uint32_t>(stscSamplesPerChunk_->GetValue(GetChunkStscIndex(chunkId)));
}

uint64_t MP4Track::GetEditStart(uint32_t editId) const {
  if (editId == 0) return UINT64_MAX;
  if (editId == 1) return 0;
  const uint32_t n = editId - 1;
  const uint32_t count = elstDuration_ ? elstDuration_->GetCount() : 0;
  if (count == 0 || n > count) return UINT64_MAX;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += elstDuration_->GetValue(i);
  return sum;
}

uint64_t MP4Track::GetEditTotalDuration(uint32_t editId) const {
  const uint32_t count = elstDuration_ ? elstDuration_->GetCount() : 0;
  const uint32_t n = editId == 0 ? count : editId;
  if (count == 0 || n > count) return UINT64_MAX;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += elstDuration_->GetValue(i);
  return sum;
}

bool MP4Track::HasFixedSampleSize() const { return stszSampleSize_->GetValue(0) != 0; }

bool MP4Track::HasPaddedChunkStarts() const {
  if (stszSampleSize_->GetValue(0) != 0) return false;
  const uint32_t entries = stszSizes_->GetCount();
  if (entries == 0) return false;
  const uint32_t first = StszEntry(0);
  bool found = false;
  uint32_t m = 0;
  for (uint64_t n = 1; n <= entries && m < 19;) {
    const uint32_t z = StszEntry(static_cast<uint32_t>(n - 1));
    if (z > first) {
      if ((z - first) % 512 != 0) return false;
      ++m;
      found = true;
    }
    const uint32_t p = static_cast<uint32_t>(stscSamplesPerChunk_->GetValue(GetSampleStscIndex(static_cast<uint32_t>(n))));
    if (p == 0) return false;
    n += p;
  }
  return found;
}

uint32_t MP4Track::GetChunkIdOfSample(uint32_t sampleId) const {
  const uint32_t i = GetSampleStscIndex(sampleId);
  const uint32_t perChunk = static_cast<uint32_t>(stscSamplesPerChunk_->GetValue(i));
  if (perChunk == 0) throw MP4Error(0, "MP4Track::GetChunkIdOfSample", "division by zero");
  return static_cast<uint32_t>(stscFirstChunk_->GetValue(i)) +
         (sampleId - static_cast<uint32_t>(stscFirstSample_->GetValue(i))) / perChunk;
}

uint64_t MP4Track::AtomPosition(const char* path) const {
  MP4Atom* atom = trakAtom_->FindAtom(path);
  return atom ? atom->GetStart() : 0;
}

uint64_t MP4Track::GetCttsPosition() const { return AtomPosition("trak.mdia.minf.stbl.ctts"); }

uint64_t MP4Track::GetSdtpPosition() const { return sdtpAtom_ ? sdtpAtom_->GetStart() : 0; }

uint64_t MP4Track::GetStszPosition() const { return AtomPosition("trak.mdia.minf.stbl.stsz"); }

uint8_t MP4Track::GetSampleDependencyFlags(uint32_t sampleId) const {
  MP4Atom* sdtp = sdtpAtom_;
  if (!sdtp) return 0;
  // One byte per sample after the version and flags; none past the box.
  const uint64_t at = sdtp->GetStart() + 11 + uint64_t{sampleId};
  if (at >= sdtp->GetEnd()) return 0;
  file_->SetPosition(at);
  return file_->ReadUInt8();
}

bool MP4Track::IsIndependentSample(uint32_t sampleId) const { return (GetSampleDependencyFlags(sampleId) & 0x20) != 0; }

uint64_t MP4Track::GetSampleRenderingOffset(uint32_t sampleId) const {
  if (!cttsCount_ || cttsCount_->GetValue(0) == 0) return 0;
  const uint32_t j = GetSampleCttsIndex(sampleId);
  return static_cast<uint32_t>(cttsOffset_->GetValue(j));
}

}  // namespace vorlan::mp4
