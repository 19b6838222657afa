#include "vorlan/movbox/moov.h"

#include <algorithm>

namespace vorlan::movbox {

bool Mdat::begin() {
  bool ok = writeBE(writer_, 8, 4);
  ok = writeBE(writer_, fourCC("wide"), 4) && ok;
  header_ = writer_.end();
  mark_ = header_;
  ok = writeBE(writer_, 0, 4) && ok;
  return writeBE(writer_, fourCC("mdat"), 4) && ok;
}

int64_t Mdat::position() { return std::max(writer_.end(), mark_); }

bool Mdat::write(const void* data, uint32_t size) {
  const bool ok = writer_.seekToEnd();
  return writer_.write(data, size) && ok;
}

bool Mdat::copyFrom(const SampleSource& run, uint64_t length) {
  if (run.descriptor < 0) return write(run.bytes, uint32_t(length));
  const bool ok = writer_.seekToEnd();
  return writer_.copyFrom(run.descriptor, run.offset, length, &run.identity) && ok;
}

bool Mdat::finish() {
  const int64_t end = position();
  const int64_t size = end - header_;
  if (size < (int64_t(1) << 32)) return writeBEAt(writer_, header_, uint64_t(size), 4);
  writer_.seek(header_ - 8);
  bool ok = writeBE(writer_, 1, 4);
  ok = writeBE(writer_, fourCC("mdat"), 4) && ok;
  return writeBE(writer_, uint64_t(size) + 8, 8) && ok;
}

Moov::Moov(Writer& writer, MoovInfo info) : MovAtom(fourCC("moov")), frameDuration_(info.frameDuration), writer_(writer) {
  info.creationTime += kQuickTimeEpochOffset;
  info.modificationTime += kQuickTimeEpochOffset;
  mvhd_ = std::make_shared<Mvhd>(info);
  addChild(mvhd_);
  if (info.writeMarker) addChild(makeUdta(true));
}

bool Moov::addTrack(const TrakInfo& info) {
  const uint32_t f = info.format;
  const bool video = isVideoFormat(f);
  if ((video && video_) || (f == fourCC("tmcd") && timecode_) || (f == fourCC("c708") && caption_)) return false;
  const uint32_t number = trackCounter_ + 1;
  TrakPtr track;
  if (video) {
    auto v = createVideoTrak(info, number);
    if (v) {
      video_ = v;
      frameDuration_ = info.sampleDuration;
      videoLead_ = info.emptyDuration;
    }
    track = v;
  } else if (f == fourCC("lpcm") || f == fourCC("mp4a")) {
    track = f == fourCC("lpcm") ? createPCMTrak(info, number) : createAACTrak(info, number);
    if (track) audio_.push_back(track);
    if (track && f == fourCC("mp4a")) frameDuration_ = info.sampleDuration;
  } else if (f == fourCC("tmcd")) {
    track = timecode_ = createTcTrak(info, number);
  } else if (f == fourCC("c708")) {
    track = caption_ = createCcTrak(info, number);
  }
  if (!track) return false;
  trackCounter_ = number;
  addChild(track);
  return true;
}

std::vector<Trak*> Moov::tracks() const {
  std::vector<Trak*> list;
  if (video_) list.push_back(video_.get());
  for (const auto& a : audio_) list.push_back(a.get());
  if (timecode_) list.push_back(timecode_.get());
  if (caption_) list.push_back(caption_.get());
  return list;
}

bool Moov::begin(uint32_t brand) {
  if (video_ && timecode_) video_->tref().setTimecodeTrack(timecode_->trackNumber());
  if (video_ && caption_) video_->tref().setCaptionTrack(caption_->trackNumber());
  mvhd_->setNextTrackId(trackCounter_ + 1);
  bool ok = makeFtyp(brand)->write(writer_);
  ok = write(writer_) && ok;
  mdat_ = std::make_shared<Mdat>(writer_);
  // The wide box and the mdat header are part of the layout the movie
  // depends on: a failure to write them is a failure to begin.
  ok = mdat_->begin() && ok;
  return ok;
}

bool Moov::writeVideo(const void* data, uint32_t size, uint8_t sync, int32_t compositionOffset, uint8_t dependencyFlags,
                      const SampleSource* source) {
  ++framesCounted_;
  if (!video_ || !mdat_) return false;
  if (source == nullptr) return video_->writeSample(*mdat_, data, size, sync, compositionOffset, dependencyFlags);
  if (!video_->takesSampleSources()) return false;
  video_->setSampleSource(source);
  const bool ok = video_->writeSample(*mdat_, nullptr, size, sync, compositionOffset, dependencyFlags);
  video_->setSampleSource(nullptr);
  return ok;
}

bool Moov::takesSampleSources() const { return video_ && video_->takesSampleSources(); }

bool Moov::writeAudio(const void* data, uint32_t size, uint32_t index, const SampleSource* source) {
  if (index >= audio_.size() || !mdat_) return false;
  Trak& track = *audio_[index];
  if (source == nullptr) return track.writeSample(*mdat_, data, size, true, 0, 0);
  if (!track.takesSampleSources()) return false;
  track.setSampleSource(source);
  const bool ok = track.writeSample(*mdat_, nullptr, size, true, 0, 0);
  track.setSampleSource(nullptr);
  return ok;
}

bool Moov::audioTakesSampleSources(uint32_t index) const {
  return index < audio_.size() && audio_[index]->takesSampleSources();
}

bool Moov::writeTimecode(const void* data, uint32_t size) {
  if (!timecode_ || !mdat_) return false;
  return timecode_->writeSample(*mdat_, data, size, true, 0, 0);
}

bool Moov::writeCaptions(const void* data, uint32_t size) {
  if (!caption_ || !mdat_) return false;
  return caption_->writeSample(*mdat_, data, size, true, 0, 0);
}

bool Moov::update(uint32_t calendarTime, bool force) {
  if (framesCounted_ % kUpdateInterval != 0 && !force) return true;
  const uint32_t t = calendarTime + kQuickTimeEpochOffset;
  bool ok = true;
  // The samples still buffered go out first, so the tables written next
  // describe every frame handed over: a copy of the file taken now plays
  // all of them.
  if (mdat_) {
    for (Trak* track : tracks()) ok = track->writePending(*mdat_) && ok;
  }
  for (Trak* track : tracks()) ok = track->update(writer_, t) && ok;
  const uint32_t count = video_ ? video_->getSampleCount() : framesCounted_;
  ok = mvhd_->rewrite(writer_, movieDuration(videoLead_ + count * frameDuration_), t) && ok;
  // The rewritten header leaves the caches for the file now, not with the
  // next media write.
  return writer_.seekToEnd() && ok;
}

bool Moov::complete(uint32_t calendarTime) {
  if (!mdat_) return false;
  return finish(calendarTime + kQuickTimeEpochOffset);
}

bool Moov::finish(uint32_t t) {
  bool ok = true;
  for (Trak* track : tracks()) ok = track->finish(*mdat_, writer_, t) && ok;
  return mvhd_->rewrite(writer_, movieDuration(videoLead_ + frameDuration_ * framesCounted_), t) && ok;
}

uint32_t Moov::movieDuration(uint32_t framesDuration) const {
  uint32_t longest = framesDuration;
  for (const Trak* track : tracks()) longest = std::max(longest, track->movieDuration());
  return longest;
}

}  // namespace vorlan::movbox
