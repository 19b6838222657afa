/*
 * Builds the video tracks of a movie file and feeds their samples into the media data.
 * createVideoTrak picks a track class from the sample entry code and reserves table space from the
 * expected sample count. The buffering classes gather samples in chunk_, flush that chunk when the
 * next sample no longer fits, and write an oversized sample directly where their format allows it;
 * uncompressed frames skip the buffer. update then rewrites tables and durations from the flushed
 * count, so samples still in the buffer need writePending first.
 */
#include <algorithm>
#include <cstring>

#include "chunked_trak.h"
#include "vorlan/movbox/entries.h"

namespace vorlan::movbox {

namespace {

constexpr uint32_t kProResChunk = 4194304;
constexpr uint32_t kProResAlignment = 512;
constexpr uint32_t kDnxChunk = 2097152;
constexpr uint32_t kXdcamSamplesPerChunk = 10;
constexpr uint32_t kXdcamChunkBuffer = 6291456;
constexpr uint32_t kXdcamGap = 921600;
constexpr uint32_t kAvcDefaultBuffer = 10485760;

// The shared part of the six video kinds: tkhd, tref, edts and the mdia of
// the codec's chain; tables and durations rewritten together.
class VideoTrakBase : public VideoTrak, protected ChunkedTrak {
 public:
  // tables_ is filled before buildMediaChain runs, because the chain is built from the same table
  // objects that update later rewrites. Children are added in file order: tkhd, tref, edts, mdia.
  VideoTrakBase(const TrakInfo& info, uint32_t trackNumber, SampleTables tables)
      : VideoTrak(trackNumber, nullptr), ChunkedTrak(info) {
    tables_ = std::move(tables);
    tkhd_ = std::make_shared<Tkhd>(trackNumber, info.width, info.height, info.creationTime, info.modificationTime,
                                   info.durationLimit);
    addChild(tkhd_);
    tref_ = std::make_shared<Tref>(info.hasCaptions != 0);
    addChild(tref_);
    elst_ = std::make_shared<Elst>(info.mediaTime, info.durationLimit, info.emptyDuration);
    auto edts = makeBox(fourCC("edts"));
    edts->addChild(elst_);
    addChild(edts);
    MediaChain chain = buildMediaChain(MediaKind::Video, info.timescale, 0x7FFF, makeVideoEntry(info), tables_);
    setMdhd(chain.mdhd);
    addChild(chain.mdia);
  }

  Tref& tref() override { return *tref_; }
  uint32_t getSampleCount() override { return samplesFlushed_; }
  bool takesSampleSources() const override { return true; }
  void setSampleSource(const SampleSource* source) override { source_ = source; }

  // Both durations come from the flushed count: 250 samples of 1001 units give 250250, and the
  // empty edit is added only to the first one. Each call stands left of && so that it still runs
  // after an earlier failure and the remaining boxes are brought up to date.
  bool update(Writer& writer, uint32_t modificationTime) override {
    bool ok = tables_.rewrite(writer, samplesFlushed_);
    const uint32_t duration = info_.sampleDuration * samplesFlushed_;
    ok = updateDurations(writer, info_.emptyDuration + duration, duration, modificationTime) && ok;
    // Only tables made by longGopTables carry a cslg; the other kinds have no composition offsets
    // to summarise.
    if (tables_.cslg) ok = tables_.cslg->update(writer, minOffset_, maxOffset_, duration) && ok;
    return ok;
  }

 protected:
  std::shared_ptr<Tref> tref_;
};

// Long-GOP tracks: a fixed number of samples per chunk, sync samples,
// composition offsets and dependency flags, and a zero fill after chunks
// (XDCAM's).
class LongGopTrak : public VideoTrakBase {
 public:
  LongGopTrak(const TrakInfo& info, uint32_t number, SampleTables tables, uint32_t samplesPerChunk,
              uint32_t bufferBytes, uint32_t gapAfterChunk)
      : VideoTrakBase(info, number, std::move(tables)), samplesPerChunk_(samplesPerChunk), gapAfterChunk_(gapAfterChunk) {
    chunk_.resize(bufferBytes);
  }

  // The flush comes before the new sample is taken in, so with 10 samples per chunk it is the
  // eleventh call that writes the first chunk. A failed flush is reported through the result, but
  // the new sample is still buffered and counted.
  bool writeSample(Mdat& mdat, const void* data, uint32_t size, uint8_t sync, int32_t compositionOffset,
                   uint8_t dependencyFlags) override {
    bool ok = true;
    if (pendingSamples() == samplesPerChunk_) ok = flushChunk(mdat, 1, gapAfterChunk_);
    takeIntoBuffer(data, size);
    pendingSizes_.push_back(size);
    pendingOffsets_.push_back(compositionOffset);
    pendingFlags_.push_back(dependencyFlags);
    // Sync tables number samples from 1, hence the + 1. An empty sample is left out of them but
    // still takes a number. Without an stps table a partial sync sample is listed as a full one.
    if (sync != kNotSync && size > 0) {
      // Decoding has to start at the first sample whatever it is.
      const bool partial = sync == kPartialSync && tables_.stps && samplesWritten_ > 0;
      (partial ? pendingPartialSync_ : pendingSync_).push_back(samplesWritten_ + 1);
    }
    // Where the first frame is presented: offsets that are all shifted
    // forward (as files with B-frames often carry them) move the edit with
    // them, so the edit covers every frame.
    firstPresented_ = std::min(firstPresented_, int64_t(samplesWritten_) * info_.sampleDuration + compositionOffset);
    ++samplesWritten_;
    return ok;
  }

  bool update(Writer& writer, uint32_t modificationTime) override {
    bool ok = VideoTrakBase::update(writer, modificationTime);
    // With samples of 1001 units and offsets 2002, 4004 and 1001, the presentation times are 2002,
    // 5005 and 3003, so the edit starts 2002 units later. The sum starts from info_.mediaTime each
    // time, so repeated updates do not add up. Zero or negative minima leave the edit alone.
    if (samplesWritten_ > 0 && firstPresented_ > 0)
      ok = elst_->updateMediaTime(writer, info_.mediaTime + uint32_t(std::min<int64_t>(firstPresented_, UINT32_MAX))) && ok;
    return ok;
  }

  bool writePending(Mdat& mdat) override {
    // The last chunk is written whole and described like any other, so no
    // frame goes missing.
    return !hasPending() || flushChunk(mdat, 1, gapAfterChunk_);
  }

 private:
  uint32_t samplesPerChunk_;
  uint32_t gapAfterChunk_;
  uint32_t samplesWritten_ = 0;
  // Lowest presentation time seen so far. The start value loses to the first sample, and update
  // ignores it while samplesWritten_ is 0.
  int64_t firstPresented_ = INT64_MAX;
};

class PRTrak final : public VideoTrakBase {
 public:
  // A nonzero sampleSize turns on the zero fill at chunk starts. It does not bind later frames to
  // that size, since stsz keeps one size per sample.
  PRTrak(const TrakInfo& info, uint32_t number, SampleTables tables)
      : VideoTrakBase(info, number, std::move(tables)), constantSize_(info.sampleSize != 0) {
    chunk_.resize(kProResChunk + 40 * kProResAlignment);
  }

  // Frames collect until the next one would pass 4194304 bytes. Then the buffer is flushed and the
  // frame opens a new chunk, or, if it is too large, is written as a chunk of its own.
  bool writeSample(Mdat& mdat, const void* data, uint32_t size, uint8_t, int32_t, uint8_t) override {
    // A frame without picture data cannot be a ProRes sample; refusing it
    // keeps the track from silently holding fewer frames than the movie.
    if (!hasBytes(data) || size == 0) return false;
    bool ok = true;
    bool startsChunk = false;
    uint32_t n = 0;
    // The sum is taken in 64 bits so that a very large frame cannot wrap around and seem to fit.
    if (pendingBytes_ + uint64_t(size) > kProResChunk) {
      if (pendingBytes_ > 0) {
        ok = flushChunk(mdat, kProResAlignment) && ok;
      } else {
        // With nothing pending, the frame alone exceeds the chunk limit, so it bypasses the
        // buffer. Alignment comes first because the chunk offset must point at the aligned
        // position.
        int64_t offset = 0;
        ok = alignTo(mdat, kProResAlignment, &offset) && ok;
        ok = writeSampleBytes(mdat, data, size) && ok;
        // The fill cycles through 0 to 19 steps of 512 bytes. It is counted in the sample's size
        // below, so the table accounts for the zeros as well.
        const uint32_t extra = (chunkCounter_ % 20) * kProResAlignment;
        ok = writeZeros(mdat, extra) && ok;
        ++chunkCounter_;
        addSingleSampleChunk(uint64_t(offset), size + extra);
        return ok;
      }
      // Fill for the chunk about to start, 0 to 39 steps: a counter of 3 gives 1536 bytes.
      n = (chunkCounter_ % 40) * kProResAlignment;
      // A frame that fits alone may not fit with its fill: 4190000 bytes plus 9 steps (4608) is
      // 4194608, above the limit. It is then written without fill, and the counter stays where it
      // was.
      if (uint64_t(size) + n > kProResChunk) {
        int64_t offset = 0;
        ok = alignTo(mdat, kProResAlignment, &offset) && ok;
        ok = writeSampleBytes(mdat, data, size) && ok;
        addSingleSampleChunk(uint64_t(offset), size);
        return ok;
      }
      startsChunk = true;
    }
    takeIntoBuffer(data, size);
    uint32_t counted = size;
    // Only a chunk opened after a flush is filled, so the very first chunk has none. With frames
    // of 1000000 bytes, frame 5 opens the second chunk with a fill of 0 and frame 9 the third with
    // 512, which records that frame as 1000512 bytes.
    if (startsChunk && constantSize_) {
      if (n > 0) {
        std::memset(chunk_.data() + pendingBytes_, 0, n);
        pendingBytes_ += n;
        counted += n;
      }
      ++chunkCounter_;
    }
    pendingSizes_.push_back(counted);
    return ok;
  }

  bool writePending(Mdat& mdat) override { return !hasPending() || flushChunk(mdat, kProResAlignment); }

 private:
  bool constantSize_;
  uint32_t chunkCounter_ = 0;
};

// DNx and IMX: samples of one size, buffered up to a byte limit.
class FixedSizeTrak final : public VideoTrakBase {
 public:
  FixedSizeTrak(const TrakInfo& info, uint32_t number, SampleTables tables, uint32_t bufferBytes)
      : VideoTrakBase(info, number, std::move(tables)), bufferBytes_(bufferBytes) {
    chunk_.resize(bufferBytes);
  }

  // No size is queued per sample, because the fixed table already holds the one size; that is why
  // a frame of another size is refused.
  bool writeSample(Mdat& mdat, const void* data, uint32_t size, uint8_t, int32_t, uint8_t) override {
    // The fixed-size table describes one size only.
    if (!hasBytes(data) || size != info_.sampleSize) return false;
    bool ok = true;
    // A sample larger than the buffer can never be collected. Pending samples are flushed first to
    // keep file order, and only then is the position read, as the flush moves it.
    if (size > bufferBytes_) {
      if (pendingBytes_ > 0) ok = flushChunk(mdat);
      const int64_t offset = mdat.position();
      ok = writeSampleBytes(mdat, data, size) && ok;
      addSingleSampleChunk(uint64_t(offset), size);
      return ok;
    }
    if (pendingBytes_ + size > bufferBytes_) ok = flushChunk(mdat);
    takeIntoBuffer(data, size);
    return ok;
  }

  bool writePending(Mdat& mdat) override { return !hasPending() || flushChunk(mdat); }

 private:
  uint32_t bufferBytes_;
};

// Each frame is its own chunk, written at once, so nothing is held back between calls.
class UncompressedTrak final : public VideoTrakBase {
 public:
  using VideoTrakBase::VideoTrakBase;

  bool writeSample(Mdat& mdat, const void* data, uint32_t size, uint8_t, int32_t, uint8_t) override {
    if (!hasBytes(data) || size != info_.sampleSize) return false;
    const int64_t offset = mdat.position();
    const bool ok = writeSampleBytes(mdat, data, size);
    addSingleSampleChunk(uint64_t(offset), size);
    return ok;
  }
};

bool isOneOf(uint32_t format, std::initializer_list<const char*> codes) {
  const std::string text = fourCCText(format);
  return std::any_of(codes.begin(), codes.end(), [&](const char* code) { return text == code; });
}

// Accepts three codes by name, then two ranges: xd5 followed by 4 to 9 or a to f, and xdv followed
// by 1 to 9 or a to f. So xd59 and xdv3 pass, while xd52 does not.
bool isXdcam(uint32_t format) {
  const std::string text = fourCCText(format);
  if (text == "xd51" || text == "xdh2" || text == "xdhd") return true;
  if (text.size() != 4 || text[0] != 'x' || text[1] != 'd' || (text[2] != '5' && text[2] != 'v')) return false;
  const char last = text[3];
  if (text[2] == '5') return (last >= '4' && last <= '9') || (last >= 'a' && last <= 'f');
  return (last >= '1' && last <= '9') || (last >= 'a' && last <= 'f');
}

bool isProRes(uint32_t f) { return isOneOf(f, {"apco", "apcs", "apcn", "apch", "ap4h", "ap4x"}); }
bool isDnx(uint32_t f) { return isOneOf(f, {"AVdn", "AVdh"}); }
bool isImx(uint32_t f) { return isOneOf(f, {"mx3p", "mx3n", "mx4p", "mx4n", "mx5p", "mx5n"}); }
bool isUncompressed(uint32_t f) { return isOneOf(f, {"2vuy", "v210", "r210"}); }

// Caps a table reserve at 268435455 so that a huge expected count cannot wrap to a small 32-bit
// value.
uint32_t clamp32(uint64_t v) { return uint32_t(std::min<uint64_t>(v, 0x0FFFFFFFu)); }

// Reserves room for e samples: 4 bytes each in stsz, 8 in ctts and 1 in sdtp, plus a margin in
// stsz and sdtp. The caller supplies the sync reserve because its density depends on the codec.
SampleTables longGopTables(const TrakInfo& info, uint64_t stssReserve, uint64_t chunks) {
  const uint64_t e = info.expectedSamples;
  SampleTables t;
  t.stss = std::make_shared<Stss>(clamp32(stssReserve));
  t.stts = std::make_shared<Stts>(info.sampleDuration);
  t.stsc = std::make_shared<Stsc>(clamp32(24 + stscBytesForUpdates(e)));
  t.stsz = std::make_shared<Stsz>(clamp32(4 * e + 8));
  t.stco = std::make_shared<Stco>(true, clamp32(chunks + chunksCutByUpdates(e)));
  t.ctts = std::make_shared<Ctts>(clamp32(8 * e));
  t.cslg = std::make_shared<Cslg>();
  t.sdtp = std::make_shared<Sdtp>(clamp32(e + 16));
  return t;
}

// buffered: the track holds samples back in a chunk buffer, which every
// update cuts short.
SampleTables fixedSizeTables(const TrakInfo& info, uint32_t stscReserve, uint64_t chunks, bool buffered) {
  const uint64_t e = info.expectedSamples;
  SampleTables t;
  t.stts = std::make_shared<Stts>(info.sampleDuration);
  t.stsc = std::make_shared<Stsc>(clamp32(stscReserve + (buffered ? stscBytesForUpdates(e) : 0)));
  t.fixedStsz = std::make_shared<FixedSizeStsz>(info.sampleSize);
  t.stco = std::make_shared<Stco>(true, clamp32(chunks + (buffered ? chunksCutByUpdates(e) : 0)));
  return t;
}

// Estimates how many frames share a chunk, from the fixed size or else from the bit rate, and
// reserves stsc and stco to match. Returns null when neither gives a usable figure.
std::shared_ptr<VideoTrak> createProRes(const TrakInfo& info, uint32_t number) {
  const uint64_t e = info.expectedSamples;
  SampleTables t;
  t.stts = std::make_shared<Stts>(info.sampleDuration);
  uint64_t stscReserve = 24;
  uint64_t chunks = 0;
  if (info.sampleSize != 0) {
    // Frames of 1000000 bytes give k = 4. For 100 frames the reserve is 100 / 3 + 1 = 34 chunks
    // and 12 * 35 = 420 stsc bytes, at 12 bytes per entry.
    uint64_t k = kProResChunk / info.sampleSize;
    if (k == 0) k = 1;
    // The 512-byte steps can push one sample out of a chunk, so chunks of
    // k and k - 1 samples may alternate: room for both.
    if (k > 1) {
      chunks = e / (k - 1) + 1;
      stscReserve = 12 * (chunks + 1);
    } else {
      chunks = e / k + 1;
    }
  } else {
    const uint64_t bytesPerSecond = info.bitRate / 8;
    if (bytesPerSecond == 0 || info.sampleDuration == 0) return nullptr;
    // Average frames per chunk, less one for frames above the average. At timescale 25, duration 1
    // and 176000000 bits per second, 104857600 / 22000000 is 4, so b is 3. The lower bound of 1
    // keeps the divisions below valid.
    int64_t b = int64_t(uint64_t(info.timescale) * kProResChunk / info.sampleDuration / bytesPerSecond) - 1;
    if (b < 1) b = 1;
    stscReserve = (e / uint64_t(b)) * 12 + 12;
    chunks = e / uint64_t(b) + 1;
  }
  t.stsc = std::make_shared<Stsc>(clamp32(stscReserve + stscBytesForUpdates(e)));
  t.stsz = std::make_shared<Stsz>(clamp32(4 * e + 8));
  t.stco = std::make_shared<Stco>(true, clamp32(chunks + chunksCutByUpdates(e)));
  return std::make_shared<PRTrak>(info, number, std::move(t));
}

}  // namespace

bool isVideoFormat(uint32_t f) {
  return isProRes(f) || isDnx(f) || isXdcam(f) || isImx(f) || f == fourCC("avc1") || isUncompressed(f);
}

// Returns null for an unknown format or for parameters that cannot describe a track, so a code
// accepted by isVideoFormat can still fail here.
std::shared_ptr<VideoTrak> createVideoTrak(const TrakInfo& info, uint32_t number) {
  const uint32_t f = info.format;
  const uint64_t e = info.expectedSamples;
  if (info.timescale == 0 || info.sampleDuration == 0) return nullptr;
  if (f == fourCC("avc1")) {
    if (info.samplesPerChunk <= 0 || info.codecPrivateDataSize == 0) return nullptr;
    // A chunk takes just its samples: the room a fixed-size chunk would
    // keep (sampleSize per sample) only sizes the buffer, since no in-place
    // writer of this system re-packs H.264 chunks.
    const uint32_t spc = uint32_t(info.samplesPerChunk);
    // Computed in 64 bits so that a product beyond 32 bits is refused rather than cut. A
    // sampleSize of 0 gives 0 and selects the default buffer.
    const uint64_t capacity = uint64_t(info.sampleSize) * spc;
    if (capacity > 0xFFFFFFFFu) return nullptr;
    // The stss reserve of 4 * e has room for every sample being a sync sample. The + 1 covers a
    // short last chunk: 25 samples at 10 per chunk need 3.
    return std::make_shared<LongGopTrak>(info, number, longGopTables(info, 4 * e, e / spc + 1), spc,
                                         capacity != 0 ? uint32_t(capacity) : kAvcDefaultBuffer, 0);
  }
  if (isXdcam(f)) {
    // MPEG-2 open GOPs: their I pictures are partial sync samples.
    const uint64_t syncReserve = (e / 12) * 4 + 32;
    SampleTables tables = longGopTables(info, syncReserve, e / 10 + 1);
    tables.stps = std::make_shared<Stss>(clamp32(syncReserve), fourCC("stps"));
    return std::make_shared<LongGopTrak>(info, number, std::move(tables), kXdcamSamplesPerChunk, kXdcamChunkBuffer,
                                         kXdcamGap);
  }
  if (isProRes(f)) return createProRes(info, number);
  // ProRes has returned by now, as it may vary in size. The kinds below divide by sampleSize or
  // use it as their one size.
  if (info.sampleSize == 0) return nullptr;
  if (isDnx(f)) {
    // A sample of more than half the buffer gives k of 1 or 0, and both mean one sample per chunk.
    uint64_t k = kDnxChunk / info.sampleSize;
    if (k < 2) k = 1;
    return std::make_shared<FixedSizeTrak>(info, number, fixedSizeTables(info, 24, e / k + 1, true), kDnxChunk);
  }
  if (isImx(f)) {
    // bitRate / 16 is half a second in bytes, capped at 4194304. At 50000000 bits per second that
    // is 3125000 bytes, or 12 samples of 250000. A buffer too small for one sample is refused.
    const uint32_t buffer = std::min<uint32_t>(info.bitRate / 16, kProResChunk);
    const uint32_t perChunk = buffer / info.sampleSize;
    if (perChunk == 0) return nullptr;
    return std::make_shared<FixedSizeTrak>(info, number, fixedSizeTables(info, 24, e / perChunk + 1, true), buffer);
  }
  // One stsc entry of 12 bytes is enough because each chunk holds one sample, and there are as
  // many chunks as samples.
  if (isUncompressed(f)) return std::make_shared<UncompressedTrak>(info, number, fixedSizeTables(info, 12, e, false));
  return nullptr;
}

}  // namespace vorlan::movbox
