#pragma once
// Movie-level boxes and the boxes every track kind shares. Boxes whose
// fields are rewritten later record their start when they are written.
#include <cstdint>
#include <string>

#include "vorlan/movbox/atom.h"

namespace vorlan::movbox {

inline constexpr uint32_t kQuickTimeEpochOffset = 2082844800u;

struct MoovInfo {
  uint32_t timescale = 0;
  uint32_t frameDuration = 0;
  uint32_t durationLimit = 0;  // 0: none
  uint8_t writeMarker = 0;
  uint32_t creationTime = 0;
  uint32_t modificationTime = 0;
};

// A box that remembers where it was written.
class PositionedAtom : public MovAtom {
 public:
  using MovAtom::MovAtom;
  bool write(Writer& writer) override;
  int64_t start() const { return start_; }

 protected:
  int64_t start_ = -1;
};

// "ftyp": the QuickTime form for "qt  ", the MP4 form (with an inner free
// header) for any other brand. Always 32 bytes.
AtomPtr makeFtyp(uint32_t brand);

class Mvhd final : public PositionedAtom {
 public:
  explicit Mvhd(const MoovInfo& info);
  bool rewrite(Writer& writer, uint32_t duration, uint32_t modificationTime);
  void setNextTrackId(uint32_t id) { nextTrackId_->setInt(id); }

 private:
  uint32_t durationLimit_;
  PropertyPtr nextTrackId_;
};

// tref of the video track. Only the references whose track was set are
// written (no track has the id 0); the bytes of the others follow as a free
// box, so the size the trak counted holds.
class Tref final : public MovAtom {
 public:
  explicit Tref(bool withCaptions);
  void setTimecodeTrack(uint32_t id) { timecodeId_->setInt(id); }
  void setCaptionTrack(uint32_t id) {
    if (captionId_) captionId_->setInt(id);
  }
  bool write(Writer& writer) override;

 private:
  PropertyPtr timecodeId_;
  PropertyPtr captionId_;
};

AtomPtr makeUdta(bool withMarker);
// "name" of a sample description: length, language 0, the text's bytes.
AtomPtr makeName(const std::string& text);

// tkhd: modification time at +16, duration at +28, bounded by the limit.
class Tkhd final : public PositionedAtom {
 public:
  Tkhd(uint32_t trackId, uint16_t width, uint16_t height, uint32_t creationTime, uint32_t modificationTime,
       uint32_t durationLimit);
  bool update(Writer& writer, uint32_t duration, uint32_t modificationTime);
  // The movie-time duration written last (bounded by the limit).
  uint32_t duration() const { return duration_; }
  // Lowers the limit (0 keeps it) for the updates that follow.
  void tighten(uint32_t limit) { limit_ = tighter(limit_, limit); }
  static uint32_t tighter(uint32_t limit, uint32_t next) {
    return next == 0 ? limit : limit == 0 ? next : (next < limit ? next : limit);
  }

 private:
  uint32_t limit_;
  uint32_t duration_ = 0;
};

// elst of the media's edit (duration at +16, bounded by the limit), after
// an empty edit when the track starts later than the movie.
class Elst final : public PositionedAtom {
 public:
  // withEmpty: the list has its empty edit even while its duration is 0 (a
  // sound whose start is known only once its first unit comes).
  Elst(uint32_t mediaTime, uint32_t durationLimit, uint32_t emptyDuration = 0, bool withEmpty = false);
  // duration: the track's, the empty edit's included.
  bool update(Writer& writer, uint32_t duration);
  // A new empty edit and media start, written with the next update (a list
  // made with its empty edit only).
  void restate(uint32_t emptyDuration, uint32_t mediaTime);
  // Moves where the edit starts in the media (the field has a fixed place).
  bool updateMediaTime(Writer& writer, uint32_t mediaTime);
  // Lowers the limit (0 keeps it) for the updates that follow.
  void tighten(uint32_t limit) { limit_ = Tkhd::tighter(limit_, limit); }

 private:
  int64_t mediaEntry() const;  // where the media edit's entry begins
  uint32_t limit_;
  uint32_t empty_;
  bool withEmpty_;
  bool restated_ = false;
  uint32_t mediaTime_ = 0;
};

class Mdhd final : public PositionedAtom {
 public:
  Mdhd(uint32_t timescale, uint16_t language);
  bool update(Writer& writer, uint32_t duration);
};

AtomPtr makeHdlr(uint32_t componentType, uint32_t componentSubtype);
AtomPtr makeSmhd();
AtomPtr makeVmhd();
AtomPtr makeGmhd();
AtomPtr makeDinf();
AtomPtr makeTcmi();

// Writes a free box of n bytes (at least 8): its header and n - 8 zeros.
bool writeFreeSpace(Writer& writer, uint32_t n);

// A free box of n bytes of which only the header is written.
class Free final : public MovAtom {
 public:
  explicit Free(uint32_t size);
  uint32_t getSize() const override { return size_; }
  bool write(Writer& writer) override;

 private:
  uint32_t size_;
};

// The four zero bytes that end a video sample entry's extensions.
class ZeroWord final : public MovAtom {
 public:
  uint32_t getSize() const override { return 4; }
  bool write(Writer& writer) override { return writeBE(writer, 0, 4); }
};

}  // namespace vorlan::movbox
