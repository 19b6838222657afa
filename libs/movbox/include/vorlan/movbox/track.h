#pragma once
// The track record and the track base that every kind of track derives.
#include <cstdint>
#include <memory>
#include <string>

#include "vorlan/movbox/boxes.h"
#include "vorlan/movbox/tables.h"

namespace vorlan::movbox {

class Mdat;

// Everything a track constructor reads; each kind reads its own fields.
struct TrakInfo {
  uint32_t format = 0;
  uint32_t bitRate = 0;
  uint32_t expectedSamples = 0;
  uint32_t timescale = 0;
  uint32_t sampleDuration = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t mediaTime = 0;
  uint32_t durationLimit = 0;
  const char* name = nullptr;
  uint32_t creationTime = 0;
  uint32_t modificationTime = 0;

  // Time code.
  uint32_t timecodeTimescale = 0;
  uint32_t timecodeFrameDuration = 0;
  uint8_t dropFrame = 0;
  uint8_t use32BitOffsets = 0;
  char reelName[32] = {};

  // Video.
  // An empty edit of this duration before the media: a picture that starts
  // later than the movie.
  uint32_t emptyDuration = 0;
  uint32_t sampleSize = 0;
  int32_t samplesPerChunk = 0;
  uint8_t hasCaptions = 0;
  uint8_t masteringDisplayPresent = 0;
  uint16_t masteringPrimaries[8] = {};
  uint32_t maxLuminance = 0;
  uint32_t minLuminance = 0;
  uint8_t lightLevelPresent = 0;
  uint32_t maxContentLightLevel = 0;
  uint32_t maxFrameAverageLightLevel = 0;
  uint32_t hSpacing = 0;
  uint32_t vSpacing = 0;
  int32_t interlace = 0;
  char compressorName[32] = {};
  // The pictures carry an alpha channel: the sample entry's depth is 32.
  uint8_t alpha = 0;
  uint8_t colourPresent = 0;
  uint32_t primariesIndex = 0;
  uint32_t transferFunctionIndex = 0;
  uint32_t matrixIndex = 0;
  uint16_t compressionId = 0;
  int16_t bitDepth = 0;
  // Avid's colour levels of DNx pictures ("ACLR"): 1 video levels (Y'CbCr,
  // 16-235 at 8 bits), 2 full-range RGB, as Avid's codecs and FFmpeg read it.
  uint32_t avidColourLevels = 1;
  const uint8_t* codecPrivateData = nullptr;
  uint64_t codecPrivateDataSize = 0;

  // Audio.
  uint32_t bitsPerSample = 0;
  uint32_t channelCount = 0;
  uint32_t sampleRate = 0;
  uint32_t littleEndian = 0;
  uint8_t channelLabelsValid = 0;
  uint32_t channelLabels[32] = {};
  uint16_t language = 0;
  uint32_t samplesPerPacket = 0;
  const uint8_t* decoderConfig = nullptr;
  uint32_t decoderConfigSize = 0;
  uint32_t quickTimeEntry = 0;
  // A sound that starts later than the movie: its edit list has an empty
  // edit (of emptyDuration until the writer gives the start).
  uint8_t soundStartsLater = 0;
};

// Copies at most 31 bytes of text into a 32-byte zero-terminated field; a
// UTF-8 character the limit would split is left out whole.
void setText32(char (&field)[32], const std::string& text);

// How a video sample lets decoding start. A partial sync sample is an I
// picture of an open GOP: it decodes alone, but the pictures shown before it
// that follow it in decode order refer to the GOP before. Tracks with an
// "stps" list it there; tracks without one count it as a sync sample.
enum SampleSync : uint8_t { kNotSync = 0, kSync = 1, kPartialSync = 2 };

class Trak : public MovAtom {
 public:
  Trak(uint32_t trackNumber, const char* name);

  uint32_t getSize() const override;
  bool write(Writer& writer) override;

  virtual bool writeSample(Mdat& mdat, const void* data, uint32_t size, uint8_t sync, int32_t compositionOffset,
                           uint8_t dependencyFlags);
  virtual uint32_t getSampleCount() { return 0; }
  // Tracks that buffer their samples may take the next samples from a
  // source (until set back to null) instead of copying their bytes.
  virtual bool takesSampleSources() const { return false; }
  virtual void setSampleSource(const SampleSource*) {}
  // Appends the samples the track still buffers as a chunk of its own, so
  // that the tables of the next update describe every sample handed over.
  virtual bool writePending(Mdat&) { return true; }
  virtual bool update(Writer& writer, uint32_t modificationTime);
  // A sound made to start later than the movie: the empty edit before its
  // media (movie ticks) and where its media edit starts, from the next
  // update on.
  virtual void setSoundStart(uint32_t, uint32_t) {}
  // Writes what is still buffered and rewrites the tables a last time.
  bool finish(Mdat& mdat, Writer& writer, uint32_t modificationTime);

  uint32_t trackNumber() const { return trackNumber_; }
  // The track's movie-time duration as its tkhd holds it now.
  uint32_t movieDuration() const { return tkhd_ ? tkhd_->duration() : 0; }
  // Ends the track's presentation no later than this movie time from the
  // next update on (0: no end of its own).
  void limitDuration(uint32_t movieTicks) {
    if (tkhd_) tkhd_->tighten(movieTicks);
    if (elst_) elst_->tighten(movieTicks);
  }

 protected:
  // tkhd (always first), then the edts with its elst from the record.
  void addHeaderAndEdits(const TrakInfo& info);
  // Rewrites tkhd, elst (both bounded) and mdhd with one duration.
  bool updateDurations(Writer& writer, uint32_t duration, uint32_t mediaDuration, uint32_t modificationTime);
  void setMdhd(std::shared_ptr<Mdhd> mdhd) { mdhd_ = std::move(mdhd); }

  std::shared_ptr<Tkhd> tkhd_;
  std::shared_ptr<Elst> elst_;
  std::shared_ptr<Mdhd> mdhd_;

 private:
  uint32_t trackNumber_;
  AtomPtr pendingUdta_;
  std::shared_ptr<std::string> pendingName_;  // the bytes the name box points at
};

using TrakPtr = std::shared_ptr<Trak>;

// The sample tables of one stbl, in the order the stbl holds them; the
// tables a kind does not use stay null.
struct SampleTables {
  std::shared_ptr<Stss> stss;
  std::shared_ptr<Stss> stps;  // partial sync samples, same layout as stss
  std::shared_ptr<Stts> stts;
  std::shared_ptr<Stsc> stsc;
  std::shared_ptr<Stsz> stsz;
  std::shared_ptr<FixedSizeStsz> fixedStsz;
  std::shared_ptr<Stco> stco;
  std::shared_ptr<Ctts> ctts;
  std::shared_ptr<Cslg> cslg;
  std::shared_ptr<Sdtp> sdtp;

  // Rewrites every table present, in stbl order.
  bool rewrite(Writer& writer, uint32_t samples);
};

}  // namespace vorlan::movbox
