#include "vorlan/movbox/moov.h"

#include <algorithm>
#include <cstring>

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

namespace {

uint32_t typeOf(const MovAtom& box) {
  const auto& fields = box.properties();
  return fields.empty() ? 0 : uint32_t(fields[0]->intValue());
}

PropertyPtr field(const MovAtom& box, const char* name) {
  for (const PropertyPtr& p : box.properties()) {
    if (std::strcmp(p->name(), name) == 0) return p;
  }
  return nullptr;
}

void setField(const MovAtom& box, const char* name, uint64_t value) {
  if (const PropertyPtr p = field(box, name)) p->setInt(value);
}

// The media type of a trak: its mdia's hdlr subtype.
uint32_t handlerOf(const MovAtom& trak) {
  for (const AtomPtr& mdia : trak.children()) {
    if (typeOf(*mdia) != fourCC("mdia")) continue;
    for (const AtomPtr& hdlr : mdia->children()) {
      if (typeOf(*hdlr) == fourCC("hdlr")) {
        if (const PropertyPtr p = field(*hdlr, "Component_subtype")) return uint32_t(p->intValue());
      }
    }
  }
  return 0;
}

constexpr uint16_t kUndeterminedLanguage = (('u' - 0x60) << 10) | (('n' - 0x60) << 5) | ('d' - 0x60);

// An MP4 file takes the ISO form of every field that ISO defines otherwise
// than QuickTime. Each box keeps its size, so the layout does not change:
// - tkhd: flag 8 is "width and height are only an aspect ratio" in ISO
//   (QuickTime: in poster), so the flags are enabled, in movie, in preview;
//   the volume is 0 but on sound tracks;
// - hdlr of the mdia: pre_defined and reserved are 0, the name ends with a
//   zero instead of a leading count; the data handler QuickTime puts in the
//   minf has no place in ISO and becomes free space;
// - vmhd: graphics mode copy, opcolor 0; mdhd: QuickTime's unspecified
//   language is "und";
// - dref: ISO knows only "url " and "urn " entries; "url " with flag 1 says
//   what "alis" with flag 1 says, the media is in this file;
// - sample entries: pre_defined fields (vendor, qualities, the sound
//   compression id) are 0; the compressor name is counted by its length;
// - ctts: version 0 holds unsigned offsets in ISO (signed in QuickTime);
//   version 1 holds the negative offsets of B-frames.
void useIsoForms(const MovAtom& box, uint32_t parent, uint32_t handler) {
  for (const AtomPtr& child : box.children()) {
    const MovAtom& c = *child;
    const uint32_t type = typeOf(c);
    uint32_t media = handler;
    if (type == fourCC("trak")) media = handlerOf(c);
    if (type == fourCC("tkhd")) {
      setField(c, "3rd_flag", 7);
      if (media != fourCC("soun")) setField(c, "Volume", 0);
    } else if (type == fourCC("hdlr") && parent == fourCC("minf")) {
      c.properties()[0]->setInt(fourCC("free"));
    } else if (type == fourCC("hdlr")) {
      for (const char* name : {"Component_type", "Component_manufacturer", "Component_flags", "Component_flags_mask"})
        setField(c, name, 0);
      if (const PropertyPtr name = field(c, "Component_name")) name->setNameForm(Property::NameForm::Terminated);
    } else if (type == fourCC("vmhd")) {
      for (const char* name : {"Graphics_mode", "Red_opcolor", "Green_opcolor", "Blue_opcolor"}) setField(c, name, 0);
    } else if (type == fourCC("mdhd")) {
      const PropertyPtr language = field(c, "Language");
      if (language && language->intValue() == 0x7FFF) language->setInt(kUndeterminedLanguage);
    } else if (type == fourCC("alis") && parent == fourCC("dref")) {
      c.properties()[0]->setInt(fourCC("url "));
    } else if (type == fourCC("ctts")) {
      setField(c, "Version", 1);
    } else if (parent == fourCC("stsd")) {
      for (const char* name : {"Vendor", "Temporal_quality", "Spatial_quality", "Compression_ID"}) setField(c, name, 0);
      if (const PropertyPtr name = field(c, "Compressor")) name->setNameForm(Property::NameForm::Counted);
    }
    useIsoForms(c, type, media);
  }
}

}  // namespace

bool Moov::begin(uint32_t brand) {
  if (video_ && timecode_) video_->tref().setTimecodeTrack(timecode_->trackNumber());
  if (video_ && caption_) video_->tref().setCaptionTrack(caption_->trackNumber());
  if (brand != fourCC("qt  ")) useIsoForms(*this, fourCC("moov"), 0);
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
