#pragma once
// One "trak" of the file: where each sample lies, how large it is, when it
// starts and how long it lasts, and its bytes. Sample and chunk ids count
// from 1, table indexes from 0.
//
// Look-ups answer exactly what a walk of the tables from their start would
// answer, through cumulative indexes built once per table (with a cursor for
// sequential access), so reading every sample is linear in the track length.
#include <cstdint>
#include <memory>
#include <vector>

namespace vorlan::mp4 {

class MP4Atom;
class MP4File;
class MP4IntegerProperty;
class MP4StringProperty;
struct TrackIndexes;
struct FragmentSample;

class MP4Track {
 public:
  MP4Track(MP4File& file, MP4Atom& trakAtom);
  virtual ~MP4Track();
  MP4Track(const MP4Track&) = delete;
  MP4Track& operator=(const MP4Track&) = delete;

  uint32_t GetId() const { return trackId_; }
  MP4Atom* GetTrakAtom() const { return trakAtom_; }
  const char* GetType() const;
  uint32_t GetTimeScale() const;
  uint32_t GetNumberOfSamples() const;
  uint32_t GetSampleSize(uint32_t sampleId) const;
  uint32_t GetSampleStscIndex(uint32_t sampleId) const;
  // 0 on any failure (outputs then untouched).
  uint64_t GetSampleFileOffset(uint32_t sampleId, uint32_t* size, uint32_t* bytesToChunkEnd) const;
  void GetSampleTimes(uint32_t sampleId, uint64_t* startTime, uint64_t* duration) const;
  uint32_t GetSampleIdFromTime(uint64_t time, bool wantSyncSample = false) const;
  uint32_t GetSampleIdFromEditTime(uint64_t editTime, uint64_t* startTime, uint64_t* duration) const;
  uint64_t GetEditMediaStart() const;
  // The samples the edit list presents: those whose composition time (decode
  // time plus composition offset) falls in a non-empty edit, or every sample
  // without an edit list; count is their number. A decoder fed the samples
  // from the key frame before the earliest of them (in decode order) gives
  // its pictures in presentation order, those before the edit first: first
  // is the 0-based decode index of that key frame plus the number of those
  // pictures, so that sample first + k comes with the k-th presented
  // picture. False when the track presents nothing.
  bool GetPresentedSamples(uint32_t* first, uint32_t* count) const;
  // The movie time of the empty edits before the first edit that shows
  // media (0 without an edit list).
  uint64_t GetLeadingEmptyDuration() const;
  // The media time of the first edit that shows media, past the leading
  // empty edits: the media time shown at the movie time where they end (0
  // without an edit list, or when no edit shows media).
  uint64_t GetFirstShownMediaTime() const;
  // The sample duration that most samples have (0 without samples).
  uint32_t GetCommonSampleDelta() const;
  // The composition offset of a sample as a signed number of ticks.
  int64_t GetSampleCompositionOffset(uint32_t sampleId) const;
  MP4Atom* GetElstAtom() const;
  MP4Atom* GetTkhdAtom() const;

  void ReadSample(uint32_t sampleId, uint8_t* buffer, uint32_t* size, uint64_t* startTime = nullptr,
                  uint64_t* duration = nullptr, uint64_t* renderingOffset = nullptr,
                  bool* isSyncSample = nullptr) const;
  bool IsSyncSample(uint32_t sampleId) const;
  uint32_t GetSampleCttsIndex(uint32_t sampleId, uint32_t* firstSampleId = nullptr) const;
  uint64_t GetDuration() const;
  uint32_t GetAvgBitrate() const;
  uint32_t GetNumberOfChunks() const;
  uint64_t GetChunkOffset(uint32_t chunkId) const;
  uint32_t GetChunkStscIndex(uint32_t chunkId) const;
  uint32_t GetSamplesPerChunk(uint32_t chunkId) const;
  uint64_t GetEditStart(uint32_t editId) const;
  uint64_t GetEditTotalDuration(uint32_t editId) const;
  bool HasFixedSampleSize() const;
  bool HasPaddedChunkStarts() const;

  uint32_t GetChunkIdOfSample(uint32_t sampleId) const;
  uint64_t GetCttsPosition() const;
  uint64_t GetSdtpPosition() const;
  uint64_t GetStszPosition() const;
  uint8_t GetSampleDependencyFlags(uint32_t sampleId) const;
  bool IsIndependentSample(uint32_t sampleId) const;
  uint64_t GetSampleRenderingOffset(uint32_t sampleId) const;

  // Appends samples of movie fragments after the track's own: the tables
  // become per-sample tables owned by the track (one sample per chunk). In
  // a PCM track, whose tables count PCM frames, each fragment sample is a
  // chunk of the frames its bytes hold. room: the samples the file still has
  // bytes for, shared by its tracks; what this track lists is taken from it.
  void AppendFragmentSamples(const std::vector<FragmentSample>& samples, uint64_t* room);
  bool HasFragments() const { return fragmentDuration_ != 0 || !owned_.empty(); }
  // The decode time ("tfdt") of the first fragment of a track whose samples
  // all lie in movie fragments and that has no edit list: its media, and so
  // the track, begins that late, while the tables here start at 0. 0 for
  // any other track, and for PCM, whose tables begin with that much silence.
  uint64_t GetFragmentStart() const { return fragmentStart_; }

  // A PCM chunk at this offset is silence (a gap between fragments, of at
  // most kMaxPcmGap frames): it reads as zeros.
  static constexpr uint64_t kSilentChunk = uint64_t{1} << 62;
  static constexpr uint64_t kMaxPcmGap = uint64_t{1} << 28;

  uint32_t GetBytesPerPcmFrame() const { return bytesPerPcmFrame_; }
  bool IsPcm() const { return pcm_; }

 private:
  void TakePcmLayout();
  void AppendFragmentPcm(const std::vector<FragmentSample>& samples);
  // Built at the first look-up that needs them.
  const TrackIndexes& Indexes() const {
    if (indexes_) return *indexes_;
    return BuildIndexes();
  }
  const TrackIndexes& BuildIndexes() const;
  // Entries of the edit list that every column holds.
  uint32_t EditCount() const;
  uint32_t StszEntry(uint32_t index) const;
  // The size of table entry index in bytes, and of the entries [from, to).
  uint64_t SizeOfEntry(uint32_t index) const;
  uint64_t SizesBetween(uint32_t from, uint32_t to) const;
  // The stts run of a sample: first id, delta and time before the run.
  bool FindSttsRun(uint32_t sampleId, uint64_t* first, uint32_t* delta, uint64_t* elapsed) const;
  bool StssContains(uint32_t sampleId) const;
  uint64_t AtomPosition(const char* path) const;

  MP4File* file_;
  MP4Atom* trakAtom_;
  uint32_t trackId_ = 0;
  MP4StringProperty* handlerType_ = nullptr;
  uint32_t timeScale_ = 0;
  uint32_t bytesPerPcmFrame_ = 1;
  bool pcm_ = false;

  MP4IntegerProperty* mdhdTimeScale_ = nullptr;
  MP4IntegerProperty* tkhdDuration_ = nullptr;
  MP4IntegerProperty* mdhdDuration_ = nullptr;
  MP4IntegerProperty* tkhdModificationTime_ = nullptr;
  MP4IntegerProperty* mdhdModificationTime_ = nullptr;
  MP4IntegerProperty* stszSampleSize_ = nullptr;
  MP4IntegerProperty* stszSampleCount_ = nullptr;
  MP4IntegerProperty* stszSizes_ = nullptr;
  MP4IntegerProperty* stscCount_ = nullptr;
  MP4IntegerProperty* stscFirstChunk_ = nullptr;
  MP4IntegerProperty* stscSamplesPerChunk_ = nullptr;
  MP4IntegerProperty* stscDescriptionIndex_ = nullptr;
  MP4IntegerProperty* stscFirstSample_ = nullptr;
  MP4IntegerProperty* chunkCount_ = nullptr;
  MP4IntegerProperty* chunkOffsets_ = nullptr;
  MP4IntegerProperty* sttsCount_ = nullptr;
  MP4IntegerProperty* sttsSampleCount_ = nullptr;
  MP4IntegerProperty* sttsDelta_ = nullptr;
  MP4IntegerProperty* cttsCount_ = nullptr;
  MP4IntegerProperty* cttsSampleCount_ = nullptr;
  MP4IntegerProperty* cttsOffset_ = nullptr;
  MP4IntegerProperty* stssCount_ = nullptr;
  MP4IntegerProperty* stssSample_ = nullptr;
  MP4IntegerProperty* elstCount_ = nullptr;
  MP4IntegerProperty* elstMediaTime_ = nullptr;
  MP4IntegerProperty* elstDuration_ = nullptr;
  MP4IntegerProperty* elstRate_ = nullptr;
  MP4IntegerProperty* elstReserved_ = nullptr;

  MP4Atom* sdtpAtom_ = nullptr;
  mutable std::unique_ptr<TrackIndexes> indexes_;
  // Tables built from movie fragments, which the pointers above then name.
  std::vector<std::unique_ptr<MP4IntegerProperty>> owned_;
  uint64_t fragmentDuration_ = 0;
  uint64_t fragmentStart_ = 0;
};

// The track made for a "hint" handler; it reads like any other track.
class MP4RtpHintTrack : public MP4Track {
 public:
  using MP4Track::MP4Track;
};

}  // namespace vorlan::mp4
