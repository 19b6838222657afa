// MP4Track: the samples of movie fragments joined to the track's own tables.
#include <algorithm>

#include "fragments.h"
#include "track_index.h"
#include "vorlan/mp4/mp4_error.h"
#include "vorlan/mp4/mp4_file.h"
#include "vorlan/mp4/mp4_property.h"
#include "vorlan/mp4/mp4_track.h"

namespace vorlan::mp4 {

namespace {

template <typename Property>
std::unique_ptr<MP4IntegerProperty> column(const char* name, const std::vector<uint64_t>& values) {
  auto p = std::make_unique<Property>(name);
  p->SetCount(static_cast<uint32_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) p->SetValue(values[i], static_cast<uint32_t>(i));
  return p;
}

// Runs of equal values as (count, value) columns.
void runs(const std::vector<uint64_t>& values, std::vector<uint64_t>* counts, std::vector<uint64_t>* runValues) {
  for (uint64_t v : values) {
    if (!runValues->empty() && runValues->back() == v) {
      ++counts->back();
    } else {
      counts->push_back(1);
      runValues->push_back(v);
    }
  }
}

}  // namespace

void MP4Track::AppendFragmentPcm(const std::vector<FragmentSample>& added) {
  // Chunks of PCM frames: the track's own, then one per fragment sample
  // (a run of frames), in runs of equal frame counts.
  std::vector<uint64_t> offsets, frames;
  for (uint32_t c = 1; c <= GetNumberOfChunks(); ++c) {
    const uint32_t n = GetSamplesPerChunk(c);
    if (n == 0) continue;
    offsets.push_back(GetChunkOffset(c));
    frames.push_back(n);
  }
  if (offsets.size() != GetNumberOfChunks()) return;  // tables that do not add up: left as they are
  const uint32_t frameBytes = std::max<uint32_t>(bytesPerPcmFrame_, 1);
  uint64_t total = 0;
  for (uint64_t n : frames) total += n;
  // Silence where the frames leave a gap in time: before a fragment whose
  // "tfdt" lies past the frames before it, and after a sample that lasts
  // longer than its frames (ffmpeg carries a jump in time stamps so). The
  // ticks of a frame: the least a sample gives its frames (gaps only add).
  uint64_t frameTicks = 1, perFrames = 1;  // frameTicks / perFrames ticks a frame
  bool anyDuration = false;
  for (const FragmentSample& s : added) {
    const uint64_t n = s.size / frameBytes;
    if (n == 0 || s.duration == 0) continue;
    if (!anyDuration || static_cast<unsigned __int128>(s.duration) * perFrames <
                            static_cast<unsigned __int128>(frameTicks) * n) {
      frameTicks = s.duration;
      perFrames = n;
      anyDuration = true;
    }
  }
  const auto framesIn = [&](uint64_t ticks) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ticks) * perFrames / frameTicks);
  };
  const auto ticksOf = [&](uint64_t n) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(n) * frameTicks + perFrames / 2) / perFrames);
  };
  const auto silence = [&](uint64_t gap, uint64_t next) {
    if (gap == 0 || gap > kMaxPcmGap || total + gap + next > UINT32_MAX - 1) return;
    offsets.push_back(kSilentChunk);
    frames.push_back(gap);
    total += gap;
  };
  uint64_t time = ticksOf(total);  // in the media's ticks
  for (const FragmentSample& s : added) {
    const uint64_t n = s.size / frameBytes;
    if (n == 0 || total + n > UINT32_MAX - 1) continue;
    if (s.decodeTime && *s.decodeTime > time) {
      silence(framesIn(*s.decodeTime - time), n);
      time = *s.decodeTime;
    }
    offsets.push_back(s.offset);
    frames.push_back(n);
    total += n;
    const uint64_t own = ticksOf(n);
    if (s.duration > own) silence(framesIn(s.duration - own), 0);
    time += std::max<uint64_t>(s.duration, own);
  }
  if (total == 0) return;
  std::vector<uint64_t> firstChunks, perChunk, firstSamples;
  uint64_t sample = 1;
  for (size_t c = 0; c < frames.size(); ++c) {
    if (perChunk.empty() || perChunk.back() != frames[c]) {
      firstChunks.push_back(c + 1);
      perChunk.push_back(frames[c]);
      firstSamples.push_back(sample);
    }
    sample += frames[c];
  }
  auto keep = [&](std::unique_ptr<MP4IntegerProperty> p) {
    owned_.push_back(std::move(p));
    return owned_.back().get();
  };
  stszSampleSize_ = keep(column<MP4Integer32Property>("sampleSize", {1}));
  stszSampleCount_ = keep(column<MP4Integer32Property>("sampleCount", {total}));
  stszSizes_ = keep(column<MP4Integer32Property>("sampleSize", {}));
  stscCount_ = keep(column<MP4Integer32Property>("entryCount", {firstChunks.size()}));
  stscFirstChunk_ = keep(column<MP4Integer32Property>("firstChunk", firstChunks));
  stscSamplesPerChunk_ = keep(column<MP4Integer32Property>("samplesPerChunk", perChunk));
  stscDescriptionIndex_ = keep(column<MP4Integer32Property>("sampleDescriptionIndex", std::vector<uint64_t>(firstChunks.size(), 1)));
  stscFirstSample_ = keep(column<MP4Integer32Property>("firstSample", firstSamples));
  chunkCount_ = keep(column<MP4Integer32Property>("entryCount", {offsets.size()}));
  chunkOffsets_ = keep(column<MP4Integer64Property>("chunkOffset", offsets));
  sttsCount_ = keep(column<MP4Integer32Property>("entryCount", {1}));
  sttsSampleCount_ = keep(column<MP4Integer32Property>("sampleCount", {total}));
  sttsDelta_ = keep(column<MP4Integer32Property>("sampleDelta", {1}));
  cttsCount_ = cttsSampleCount_ = cttsOffset_ = nullptr;
  stssCount_ = stssSample_ = nullptr;
  sdtpAtom_ = nullptr;
  fragmentDuration_ = total;
  indexes_.reset();
}

void MP4Track::AppendFragmentSamples(const std::vector<FragmentSample>& samples, uint64_t* room) {
  // Every sample takes bytes of its own in the file, so the tracks together
  // list no more samples than the file has bytes (tracks that share an id,
  // or declare samples of one size they do not have, would list them again).
  const size_t take = static_cast<size_t>(std::min<uint64_t>(samples.size(), *room));
  *room -= take;
  if (take == 0) return;
  std::vector<FragmentSample> taken;
  if (take < samples.size()) taken.assign(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
  const std::vector<FragmentSample>& added = take < samples.size() ? taken : samples;
  if (pcm_) {
    AppendFragmentPcm(added);
    return;
  }
  // The track's own samples first, as its tables give them. Samples of one
  // fixed size each take their own bytes of the file, so a declared count
  // past what the file can hold names samples that are not there; as they
  // have no entries in the tables, each counts against the file's budget of
  // objects when it is listed here.
  std::vector<FragmentSample> all;
  uint32_t own = GetNumberOfSamples();
  const uint64_t fixedSize = stszSampleSize_->GetValue(0);
  if (fixedSize != 0) own = static_cast<uint32_t>(std::min<uint64_t>(own, file_->GetSize() / fixedSize));
  own = static_cast<uint32_t>(std::min<uint64_t>(own, *room));
  if (fixedSize != 0) file_->AddToObjectBudget(own);
  *room -= own;
  all.reserve(size_t{own} + added.size());
  for (uint32_t id = 1; id <= own; ++id) {
    FragmentSample s;
    uint32_t toEnd = 0;
    s.offset = GetSampleFileOffset(id, &s.size, &toEnd);
    uint64_t duration = 0;
    try {
      GetSampleTimes(id, nullptr, &duration);
      s.composition = static_cast<int32_t>(GetSampleCompositionOffset(id));
    } catch (const MP4Error&) {
      break;  // tables that end before the samples: the fragments follow what they hold
    }
    s.duration = static_cast<uint32_t>(duration);
    s.sync = IsSyncSample(id);
    all.push_back(s);
  }
  all.insert(all.end(), added.begin(), added.end());
  const size_t n = std::min<size_t>(all.size(), UINT32_MAX - 1);
  all.resize(n);
  // Without own samples or an edit list the first fragment's decode time is
  // where the track begins in the movie.
  if (own == 0 && n > 0 && all[0].decodeTime && EditCount() == 0) fragmentStart_ = *all[0].decodeTime;
  // A fragment that begins after the samples before it end: the last of
  // them lasts until it begins, so decode times follow "tfdt".
  uint64_t time = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && all[i].decodeTime && *all[i].decodeTime > time &&
        *all[i].decodeTime - time <= UINT32_MAX - uint64_t{all[i - 1].duration}) {
      all[i - 1].duration += static_cast<uint32_t>(*all[i].decodeTime - time);
      time = *all[i].decodeTime;
    }
    time += all[i].duration;
  }

  std::vector<uint64_t> sizes(n), offsets(n), durations(n), compositions(n), syncs;
  bool anyComposition = false;
  uint64_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    sizes[i] = all[i].size;
    offsets[i] = all[i].offset;
    durations[i] = all[i].duration;
    compositions[i] = static_cast<uint32_t>(all[i].composition);
    anyComposition |= all[i].composition != 0;
    if (all[i].sync) syncs.push_back(i + 1);
    total += all[i].duration;
  }
  auto keep = [&](std::unique_ptr<MP4IntegerProperty> p) {
    owned_.push_back(std::move(p));
    return owned_.back().get();
  };
  const uint64_t count = n;
  stszSampleSize_ = keep(column<MP4Integer32Property>("sampleSize", {0}));
  stszSampleCount_ = keep(column<MP4Integer32Property>("sampleCount", {count}));
  stszSizes_ = keep(column<MP4Integer32Property>("sampleSize", sizes));
  stscCount_ = keep(column<MP4Integer32Property>("entryCount", {1}));
  stscFirstChunk_ = keep(column<MP4Integer32Property>("firstChunk", {1}));
  stscSamplesPerChunk_ = keep(column<MP4Integer32Property>("samplesPerChunk", {1}));
  stscDescriptionIndex_ = keep(column<MP4Integer32Property>("sampleDescriptionIndex", {1}));
  stscFirstSample_ = keep(column<MP4Integer32Property>("firstSample", {1}));
  chunkCount_ = keep(column<MP4Integer32Property>("entryCount", {count}));
  chunkOffsets_ = keep(column<MP4Integer64Property>("chunkOffset", offsets));
  std::vector<uint64_t> runCounts, runValues;
  runs(durations, &runCounts, &runValues);
  sttsCount_ = keep(column<MP4Integer32Property>("entryCount", {runCounts.size()}));
  sttsSampleCount_ = keep(column<MP4Integer32Property>("sampleCount", runCounts));
  sttsDelta_ = keep(column<MP4Integer32Property>("sampleDelta", runValues));
  if (anyComposition) {
    runCounts.clear();
    runValues.clear();
    runs(compositions, &runCounts, &runValues);
    cttsCount_ = keep(column<MP4Integer32Property>("entryCount", {runCounts.size()}));
    cttsSampleCount_ = keep(column<MP4Integer32Property>("sampleCount", runCounts));
    cttsOffset_ = keep(column<MP4Integer32Property>("sampleOffset", runValues));
  } else {
    cttsCount_ = cttsSampleCount_ = cttsOffset_ = nullptr;
  }
  if (syncs.size() < n) {
    stssCount_ = keep(column<MP4Integer32Property>("entryCount", {syncs.size()}));
    stssSample_ = keep(column<MP4Integer32Property>("sampleNumber", syncs));
  } else {
    stssCount_ = stssSample_ = nullptr;
  }
  // The "sdtp" of "moov" describes the track's own samples only.
  sdtpAtom_ = nullptr;
  fragmentDuration_ = std::max<uint64_t>(total, 1);
  indexes_.reset();
}

}  // namespace vorlan::mp4
