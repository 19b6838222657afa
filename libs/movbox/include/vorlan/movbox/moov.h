#pragma once
// The movie: ftyp, the moov with every track and its reserved tables, a
// wide box and an mdat of size 0 that runs to the end of the file. The
// tables are rewritten in place every 128 video frames and at the end.
#include <memory>
#include <vector>

#include "vorlan/movbox/boxes.h"
#include "vorlan/movbox/tracks.h"

namespace vorlan::movbox {

inline constexpr uint32_t kUpdateInterval = 128;

class Mdat {
 public:
  explicit Mdat(Writer& writer) : writer_(writer) {}
  // The wide box and the mdat header at the writer's position.
  bool begin();
  // Where the next media bytes start.
  int64_t position();
  bool write(const void* data, uint32_t size);
  bool copyFrom(const SampleSource& run, uint64_t length);
  // Patches the header with the size to the end (a 64-bit header in place
  // of the wide box when the size does not fit 32 bits).
  bool finish();

 private:
  Writer& writer_;
  int64_t mark_ = 0;
  int64_t header_ = 0;
};

class Moov final : public MovAtom {
 public:
  Moov(Writer& writer, MoovInfo info);

  bool addTrack(const TrakInfo& info);
  bool begin(uint32_t brand);
  // source: where the sample's bytes are, instead of data; only for a video
  // track that takesSampleSources().
  bool writeVideo(const void* data, uint32_t size, uint8_t sync, int32_t compositionOffset, uint8_t dependencyFlags,
                  const SampleSource* source = nullptr);
  bool takesSampleSources() const;
  // source as for writeVideo, for an audio track that takes sample sources.
  bool writeAudio(const void* data, uint32_t size, uint32_t index, const SampleSource* source = nullptr);
  bool audioTakesSampleSources(uint32_t index) const;
  // Where a sound track added to start later than the movie starts: its
  // empty edit (movie ticks) and the start of its media edit.
  void setSoundStart(uint32_t index, uint32_t emptyDuration, uint32_t mediaTime) {
    if (index < audio_.size()) audio_[index]->setSoundStart(emptyDuration, mediaTime);
  }
  bool writeTimecode(const void* data, uint32_t size);
  bool writeCaptions(const void* data, uint32_t size);
  // Calendar times (seconds since 1970); the movie adds the 1904 offset.
  // Every 128 frames (or when forced) update writes out what the tracks
  // buffer, rewrites the tables and leaves nothing in the caches.
  bool update(uint32_t calendarTime, bool force);
  bool complete(uint32_t calendarTime);

  bool hasVideo() const { return video_ != nullptr; }
  size_t audioTracks() const { return audio_.size(); }
  // The sound track's presentation ends no later than this movie time (a
  // coded track whose last unit holds the encoder's padding past the sound).
  void limitAudioDuration(uint32_t index, uint32_t movieTicks) {
    if (index < audio_.size()) audio_[index]->limitDuration(movieTicks);
  }
  uint32_t framesCounted() const { return framesCounted_; }

 private:
  bool finish(uint32_t time);
  std::vector<Trak*> tracks() const;
  // The movie's duration: that of its frames, or of a longer track (a
  // sound track running on past the last picture), as the movie header
  // must give the longest track's.
  uint32_t movieDuration(uint32_t framesDuration) const;

  std::shared_ptr<VideoTrak> video_;
  TrakPtr caption_;
  TrakPtr timecode_;
  std::vector<TrakPtr> audio_;
  uint32_t framesCounted_ = 0;
  uint32_t frameDuration_;
  uint32_t videoLead_ = 0;  // the picture's empty edit, before its frames
  uint32_t trackCounter_ = 0;
  Writer& writer_;
  std::shared_ptr<Mdat> mdat_;
  std::shared_ptr<Mvhd> mvhd_;
};

}  // namespace vorlan::movbox
