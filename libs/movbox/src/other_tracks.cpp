#include <algorithm>
#include <cmath>
#include <cstring>

#include "chunked_trak.h"
#include "vorlan/movbox/entries.h"

namespace vorlan::movbox {

namespace {

constexpr uint32_t kAacUnitsPerChunk = 32;
constexpr uint32_t kAacChunkBuffer = 196608;
constexpr uint32_t kCaptionSamplesPerChunk = 10;
constexpr uint32_t kCaptionBlock = 8192;
constexpr uint32_t kTimecodeSamplesPerChunk = 32;

uint32_t clamp32(uint64_t v) { return uint32_t(std::min<uint64_t>(v, 0x0FFFFFFFu)); }

// A track that is not video: tkhd, edts and its mdia chain.
class PlainTrak : public Trak, protected ChunkedTrak {
 public:
  PlainTrak(const TrakInfo& info, uint32_t number, SampleTables tables, MediaKind kind, uint32_t mediaTimescale,
            uint16_t language, AtomPtr entry)
      : Trak(number, info.name), ChunkedTrak(info) {
    tables_ = std::move(tables);
    addHeaderAndEdits(info);
    MediaChain chain = buildMediaChain(kind, mediaTimescale, language, std::move(entry), tables_);
    setMdhd(chain.mdhd);
    addChild(chain.mdia);
  }

  bool writePending(Mdat& mdat) override { return !hasPending() || flushChunk(mdat); }

  void setSoundStart(uint32_t emptyDuration, uint32_t mediaTime) override {
    if (info_.soundStartsLater == 0) return;
    info_.emptyDuration = emptyDuration;
    info_.mediaTime = mediaTime;
    elst_->restate(emptyDuration, mediaTime);
  }

 protected:
  // Sound tracks: the movie-time duration of the media's samples from the
  // edit's start on, rounded up so the edit keeps the last sample (it ends
  // with the media, less than a movie tick later), and the media duration.
  bool updateSoundDurations(Writer& writer, double samples, uint32_t modificationTime) {
    const double presented = std::max(samples - double(info_.mediaTime), 0.0);
    const auto duration = uint32_t(std::ceil(presented * info_.timescale / info_.sampleRate));
    return updateDurations(writer, info_.emptyDuration + duration, uint32_t(samples), modificationTime);
  }
};

class PCMTrak final : public PlainTrak {
 public:
  PCMTrak(const TrakInfo& info, uint32_t number, SampleTables tables)
      : PlainTrak(info, number, std::move(tables), MediaKind::Sound, info.sampleRate, info.language,
                  makeSoundEntry(info)),
        frameBytes_(info.channelCount * info.bitsPerSample / 8),
        chunkBytes_(info.channelCount * info.bitsPerSample * 3000) {
    chunk_.resize(chunkBytes_);
  }

  // A frame's sound that lies in another file (a rewrap's unchanged PCM)
  // is noted as runs of that file in the chunks it falls in, copied file to
  // file when each chunk is written; the chunks are the same either way.
  bool takesSampleSources() const override { return true; }
  void setSampleSource(const SampleSource* source) override { source_ = source; }

  bool writeSample(Mdat& mdat, const void* data, uint32_t size, uint8_t, int32_t, uint8_t) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    SampleSource run = source_ != nullptr ? *source_ : SampleSource{};
    bool ok = true;
    while (size > 0) {
      if (pendingBytes_ == chunkBytes_) ok = flushChunk(mdat) && ok;
      const uint32_t n = std::min(size, chunkBytes_ - pendingBytes_);
      if (source_ != nullptr) {
        pendingRuns_.push_back({pendingBytes_, n, run});
        run.offset += n;
        if (run.bytes != nullptr) run.bytes += n;
      } else {
        std::memcpy(chunk_.data() + pendingBytes_, bytes, n);
        bytes += n;
      }
      pendingBytes_ += n;
      pendingSamples_ = pendingBytes_ / frameBytes_;
      size -= n;
    }
    return ok;
  }

  bool update(Writer& writer, uint32_t modificationTime) override {
    const bool ok = tables_.rewrite(writer, samplesFlushed_);
    return updateSoundDurations(writer, double(samplesFlushed_), modificationTime) && ok;
  }

 private:
  uint32_t frameBytes_;
  uint32_t chunkBytes_;
};

class AACTrak final : public PlainTrak {
 public:
  AACTrak(const TrakInfo& info, uint32_t number, SampleTables tables, std::shared_ptr<std::vector<uint8_t>> config)
      : PlainTrak(withConfig(info, *config), number, std::move(tables), MediaKind::Sound, info.sampleRate,
                  info.language, makeSoundEntry(withConfig(info, *config))),
        config_(std::move(config)) {
    chunk_.resize(kAacChunkBuffer);
  }

  bool writeSample(Mdat& mdat, const void* data, uint32_t size, uint8_t, int32_t, uint8_t) override {
    bool ok = true;
    if (pendingSamples() == kAacUnitsPerChunk) ok = flushChunk(mdat);
    takeIntoBuffer(data, size);
    pendingSizes_.push_back(size);
    return ok;
  }

  bool update(Writer& writer, uint32_t modificationTime) override {
    const bool ok = tables_.rewrite(writer, samplesFlushed_);
    return updateSoundDurations(writer, double(info_.samplesPerPacket) * samplesFlushed_, modificationTime) && ok;
  }

 private:
  static TrakInfo withConfig(TrakInfo info, const std::vector<uint8_t>& config) {
    info.decoderConfig = config.data();
    info.decoderConfigSize = uint32_t(config.size());
    return info;
  }

  std::shared_ptr<std::vector<uint8_t>> config_;  // the track's own copy
};

class CcTrak final : public PlainTrak {
 public:
  CcTrak(const TrakInfo& info, uint32_t number, SampleTables tables)
      : PlainTrak(info, number, std::move(tables), MediaKind::Caption, info.timescale, 0x7FFF, makeCaptionEntry()) {
    chunk_.assign(kCaptionBlock, 0);  // a full chunk is written whole
  }

  bool writeSample(Mdat& mdat, const void* data, uint32_t size, uint8_t, int32_t, uint8_t) override {
    if (size > kCaptionBlock / kCaptionSamplesPerChunk) return false;
    bool ok = true;
    if (pendingSamples() == kCaptionSamplesPerChunk) {
      // A full chunk takes the whole block in the media data.
      pendingBytes_ = kCaptionBlock;
      ok = flushChunk(mdat);
    }
    takeIntoBuffer(data, size);
    pendingSizes_.push_back(size);
    return ok;
  }

  bool update(Writer& writer, uint32_t modificationTime) override {
    bool ok = tables_.rewrite(writer, samplesFlushed_);
    const uint32_t duration = info_.sampleDuration * samplesFlushed_;
    return updateDurations(writer, duration, duration, modificationTime) && ok;
  }
};

class TcTrak final : public PlainTrak {
 public:
  TcTrak(const TrakInfo& info, uint32_t number, SampleTables tables)
      : PlainTrak(info, number, std::move(tables), MediaKind::Timecode, info.timescale, 0x7FFF,
                  makeTimecodeEntry(info)) {
    chunk_.resize(kTimecodeSamplesPerChunk * 4);
  }

  bool writeSample(Mdat& mdat, const void* data, uint32_t, uint8_t, int32_t, uint8_t) override {
    bool ok = true;
    if (pendingSamples() == kTimecodeSamplesPerChunk) ok = flushChunk(mdat);
    takeIntoBuffer(data, 4);
    return ok;
  }

  bool update(Writer& writer, uint32_t modificationTime) override {
    bool ok = tables_.rewrite(writer, samplesFlushed_);
    const uint32_t duration = info_.sampleDuration * samplesFlushed_;
    return updateDurations(writer, duration, duration, modificationTime) && ok;
  }
};

// expectedFrames: the video frames of the movie, whose updates cut the
// track's chunks short.
SampleTables plainTables(uint64_t expectedFrames, uint32_t sttsDelta, uint32_t stscReserve, uint32_t fixedSize,
                         uint64_t stszReserve, uint64_t chunks, bool wideOffsets = true) {
  chunks += chunksCutByUpdates(expectedFrames);
  SampleTables t;
  t.stts = std::make_shared<Stts>(sttsDelta);
  t.stsc = std::make_shared<Stsc>(clamp32(stscReserve + stscBytesForUpdates(expectedFrames)));
  if (fixedSize != 0) t.fixedStsz = std::make_shared<FixedSizeStsz>(fixedSize);
  else t.stsz = std::make_shared<Stsz>(clamp32(stszReserve));
  t.stco = std::make_shared<Stco>(wideOffsets, clamp32(chunks));
  return t;
}

}  // namespace

TrakPtr createPCMTrak(const TrakInfo& info, uint32_t number) {
  const uint32_t frameBytes = info.channelCount * info.bitsPerSample / 8;
  if (frameBytes == 0 || info.timescale == 0 || info.sampleRate == 0 || info.channelCount > 32) return nullptr;
  const uint64_t e = info.expectedSamples;
  uint64_t chunks = uint64_t(info.bitsPerSample / 8) * info.sampleDuration * e * info.channelCount / info.timescale + 1;
  // Chunks hold half a second: never reserve fewer offsets than that needs.
  const uint64_t needed = 2 * e * info.sampleDuration / info.timescale + 2;
  chunks = std::max(chunks, needed);
  return std::make_shared<PCMTrak>(info, number, plainTables(e, 1, 24, frameBytes, 0, chunks));
}

TrakPtr createAACTrak(const TrakInfo& info, uint32_t number) {
  if (info.timescale == 0 || info.sampleRate == 0 || info.samplesPerPacket == 0) return nullptr;
  const uint64_t e = info.expectedSamples;
  const uint64_t inner = (e + 1) * info.sampleRate * info.sampleDuration / info.timescale + 1;
  const uint64_t packets = (inner + info.samplesPerPacket - 1) / info.samplesPerPacket;
  auto config = std::make_shared<std::vector<uint8_t>>(info.decoderConfig, info.decoderConfig + info.decoderConfigSize);
  return std::make_shared<AACTrak>(info, number, plainTables(e, info.samplesPerPacket, 24, 0, 4 * packets + 8, packets / 32 + 1),
                                   std::move(config));
}

TrakPtr createCcTrak(const TrakInfo& info, uint32_t number) {
  if (info.timescale == 0) return nullptr;
  const uint64_t e = info.expectedSamples;
  return std::make_shared<CcTrak>(info, number, plainTables(e, info.sampleDuration, 24, 0, 4 * e, (e + 9) / 10 + 1));
}

TrakPtr createTcTrak(const TrakInfo& info, uint32_t number) {
  if (info.timescale == 0) return nullptr;
  return std::make_shared<TcTrak>(info, number,
                                  plainTables(info.expectedSamples, info.sampleDuration, 24, 4, 0, info.expectedSamples / 32 + 1,
                                              info.use32BitOffsets == 0));
}

}  // namespace vorlan::movbox
