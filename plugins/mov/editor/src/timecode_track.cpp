/*
 * Runs the box model against two memory writers and returns their bytes, so nothing here touches
 * the file itself. One writer stands for the file from mediaAt on and takes the media area; the
 * other counts from zero and takes the track's boxes. The order is fixed: the media box is begun
 * and the track written before the first sample, and both are finished after the last. Only then
 * are the durations in the finished 'trak' bytes changed to the movie's time scale.
 */
#include "timecode_track.h"

#include "box_view.h"
#include "vorlan/movbox/atom.h"
#include "vorlan/movbox/moov.h"
#include "vorlan/movbox/tracks.h"

namespace vorlan::moveditor {

namespace {

// The box model's writer over memory that stands for the bytes of the file
// from a base offset on.
class BufferedWriter final : public movbox::Writer {
 public:
  BufferedWriter(uint64_t capacity, int64_t base) : base_(base) { bytes_.reserve(capacity); }
  bool write(const void* data, uint32_t size) override {
    const auto* p = static_cast<const uint8_t*>(data);
    // The position counts from the base, so it indexes the buffer directly. A write past the end
    // grows the buffer, while one after a seek back overwrites bytes already there.
    const size_t at = size_t(position_);
    if (at + size > bytes_.size()) bytes_.resize(at + size);
    std::copy(p, p + size, bytes_.begin() + long(at));
    position_ += size;
    return true;
  }
  int64_t position() override { return base_ + position_; }
  int64_t end() override { return base_ + int64_t(bytes_.size()); }
  void seek(int64_t position) override { position_ = position - base_; }
  bool seekToEnd() override {
    position_ = int64_t(bytes_.size());
    return true;
  }
  void setEnd(int64_t position) override {
    bytes_.resize(size_t(position - base_));
    position_ = int64_t(bytes_.size());
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int64_t base_;
  int64_t position_ = 0;
};

// The box model times the track header and edit in the track's own scale;
// the file's movie may count in another.
void retimeToMovie(std::vector<uint8_t>& trak, uint32_t movieDuration) {
  for (const Box& b : childBoxes(trak, 8, trak.size())) {
    // A version 0 header holds its duration 20 bytes into the body, after flags, two times, the
    // track id and a reserved field.
    if (b.type == code("tkhd") && b.size >= 32 && trak[b.body()] == 0) putBe32(&trak[b.body() + 20], movieDuration);
    if (b.type != code("edts")) continue;
    // Only the first edit's duration changes; its media time stays in the track's own scale.
    for (const Box& e : childBoxes(trak, b.body(), b.end()))
      if (e.type == code("elst") && e.size >= 20 && be32(&trak[e.body() + 4]) >= 1)
        putBe32(&trak[e.body() + 8], movieDuration);
  }
}

}  // namespace

std::optional<TimecodeTrack> buildTimecodeTrack(const TimecodeTrackSpec& s, uint64_t mediaAt) {
  if (s.rateNumerator == 0 || s.rateDenominator == 0 || s.samples == 0 || s.movieTimeScale == 0)
    return std::nullopt;
  movbox::TrakInfo info;
  info.format = code("tmcd");
  info.expectedSamples = s.samples;
  info.timescale = s.rateNumerator;
  info.sampleDuration = s.rateDenominator;
  // One frame lasts rateDenominator units, so at 30000/1001 an offset of 2 frames is 2002.
  info.mediaTime = s.startOffset * s.rateDenominator;
  info.durationLimit = s.duration * s.rateDenominator;
  info.creationTime = info.modificationTime = s.creationTime;
  info.timecodeTimescale = s.rateNumerator;
  info.timecodeFrameDuration = s.rateDenominator;
  info.dropFrame = s.dropFrame ? 1 : 0;
  // Decided by the end of the media area, so that every sample's offset fits in 32 bits.
  info.use32BitOffsets = mediaAt + timecodeMediaSize(s.samples) <= 0xFFFFFFFFu ? 1 : 0;
  movbox::TrakPtr track = movbox::createTcTrak(info, s.trackId);
  if (!track) return std::nullopt;

  BufferedWriter media(timecodeMediaSize(s.samples), int64_t(mediaAt));
  BufferedWriter boxes(2048, 0);
  movbox::Mdat mdat(media);
  if (!mdat.begin() || !track->write(boxes)) return std::nullopt;
  for (uint32_t i = 0; i < s.samples; ++i) {
    // Counts simply run on by one per frame, stored big-endian, with drop-frame too.
    const uint32_t frame = s.startFrame + i;
    const uint8_t sample[4] = {uint8_t(frame >> 24), uint8_t(frame >> 16), uint8_t(frame >> 8), uint8_t(frame)};
    if (!track->writeSample(mdat, sample, 4, true, 0, 0)) return std::nullopt;
  }
  if (!track->finish(mdat, boxes, s.creationTime) || !mdat.finish()) return std::nullopt;
  TimecodeTrack out;
  out.trak = std::move(boxes.bytes());
  // Multiplies before dividing to keep precision: 300 frames at 30000/1001 in a movie scale of 600
  // give 6006.
  const uint64_t movieDuration =
      uint64_t(s.duration) * s.rateDenominator * s.movieTimeScale / s.rateNumerator;
  retimeToMovie(out.trak, uint32_t(std::min<uint64_t>(movieDuration, 0xFFFFFFFFu)));
  out.media = std::move(media.bytes());
  out.mediaAt = mediaAt;
  return out;
}

}  // namespace vorlan::moveditor
