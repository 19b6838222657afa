// MP4File: track building, track look-ups and per-track paths.
#include <cstdio>
#include <cstring>

#include "vorlan/mp4/mp4_atom.h"
#include "vorlan/mp4/mp4_file.h"
#include "vorlan/mp4/mp4_property.h"
#include "vorlan/mp4/mp4_track.h"

namespace vorlan::mp4 {

namespace {

struct TypeAlias {
  const char* alias;
  const char* normal;
};

constexpr TypeAlias kTrackTypes[] = {
    {"vide", "vide"}, {"video", "vide"}, {"mp4v", "vide"}, {"avc1", "vide"}, {"s263", "vide"}, {"encv", "vide"},
    {"soun", "soun"}, {"sound", "soun"}, {"audio", "soun"}, {"enca", "soun"}, {"samr", "soun"}, {"sawb", "soun"},
    {"mp4a", "soun"}, {"sdsm", "sdsm"}, {"scene", "sdsm"}, {"bifs", "sdsm"}, {"odsm", "odsm"}, {"od", "odsm"},
    {"cntl", "cntl"},
};

}  // namespace

const char* MP4NormalizeTrackType(const char* type) {
  if (!type) return type;
  for (const TypeAlias& t : kTrackTypes)
    if (std::strcmp(type, t.alias) == 0) return t.normal;
  return type;
}

void MP4File::BuildTracks() {
  for (uint32_t n = 0;; ++n) {
    char path[32];
    std::snprintf(path, sizeof path, "moov.trak[%u]", n);
    MP4Atom* trak = FindAtom(path);
    if (!trak) break;
    MP4Property* id = nullptr;
    MP4Property* handler = nullptr;
    uint32_t index = 0;
    const bool hasId = trak->FindProperty("trak.tkhd.trackId", &id, &index);
    const bool hasHandler = trak->FindProperty("trak.mdia.hdlr.handlerType", &handler, &index);
    auto* idValue = dynamic_cast<MP4IntegerProperty*>(id);
    if (!hasId || !hasHandler || !idValue) {
      trackIds_.Add(0);
      continue;
    }
    const uint32_t trackId = static_cast<uint32_t>(idValue->GetValue(0));
    trackIds_.Add(trackId);
    try {
      auto* handlerText = dynamic_cast<MP4StringProperty*>(handler);
      const char* type = handlerText ? handlerText->GetValue(0) : nullptr;
      std::unique_ptr<MP4Track> track;
      if (type && std::strcmp(type, "hint") == 0) track = std::make_unique<MP4RtpHintTrack>(*this, *trak);
      else track = std::make_unique<MP4Track>(*this, *trak);
      const char* made = track->GetType();
      tracks_.Add(std::move(track));
      if (made && std::strcmp(made, "odsm") == 0 && odTrackId_ == 0) odTrackId_ = trackId;
    } catch (const MP4Error&) {
      // A track that cannot be built is left out; its id keeps its place.
    }
  }
}

uint16_t MP4File::FindTrackAtomIndex(uint32_t trackId) const {
  if (trackId != 0)
    for (uint32_t i = 0; i < trackIds_.Size(); ++i)
      if (trackIds_[i] == trackId) return static_cast<uint16_t>(i);
  throw MP4Error(0, "FindTrackAtomIndex", "Track id %d doesn't exist", static_cast<int>(trackId));
}

uint16_t MP4File::FindTrackIndex(uint32_t trackId) const {
  for (uint32_t i = 0; i < tracks_.Size() && i < 65536; ++i)
    if (tracks_[i]->GetId() == trackId) return static_cast<uint16_t>(i);
  throw MP4Error(0, "FindTrackIndex", "Track id %d doesn't exist", static_cast<int>(trackId));
}

bool MP4File::TrackMatches(MP4Track& track, const char* normalType, uint8_t subType) {
  const char* type = track.GetType();
  if (!type || std::strcmp(normalType, type) != 0) return false;
  if (subType == 0 || (std::strcmp(normalType, "soun") != 0 && std::strcmp(normalType, "vide") != 0)) return true;
  const uint64_t objectType =
      GetTrackIntegerProperty(track.GetId(), "mdia.minf.stbl.stsd.*.esds.decConfigDescr.objectTypeId");
  return static_cast<uint8_t>(objectType) == subType;
}

uint32_t MP4File::FindTrackId(uint16_t index, const char* type, uint8_t subType) {
  if (!type) return tracks_[index]->GetId();
  const char* normal = MP4NormalizeTrackType(type);
  uint32_t counted = 0;
  for (auto& track : tracks_) {
    if (!TrackMatches(*track, normal, subType)) continue;
    if (counted == index) return track->GetId();
    ++counted;
  }
  throw MP4Error(kMP4ErrorNoTrackIndex, "FindTrackId", "Track index doesn't exist - track %d type %s",
                 static_cast<int>(index), type);
}

uint32_t MP4File::GetNumberOfTracks(const char* type, uint8_t subType) {
  if (!type) return tracks_.Size();
  const char* normal = MP4NormalizeTrackType(type);
  uint32_t counted = 0;
  for (auto& track : tracks_)
    if (TrackMatches(*track, normal, subType)) ++counted;
  return counted;
}

MP4Track* MP4File::GetTrack(uint32_t trackId) const { return tracks_[FindTrackIndex(trackId)].get(); }

const char* MP4File::GetTrackType(uint32_t trackId) const { return GetTrack(trackId)->GetType(); }

uint32_t MP4File::GetTrackNumberOfSamples(uint32_t trackId) {
  // A fragmented track counts the samples its fragments added too.
  if (MP4Track* track = GetTrack(trackId); track && track->HasFragments()) return track->GetNumberOfSamples();
  return static_cast<uint32_t>(GetTrackIntegerProperty(trackId, "mdia.minf.stbl.stsz.sampleCount"));
}

uint32_t MP4File::GetSampleSize(uint32_t trackId, uint32_t sampleId) const {
  return GetTrack(trackId)->GetSampleSize(sampleId);
}

void MP4File::ReadSample(uint32_t trackId, uint32_t sampleId, uint8_t* buffer, uint32_t* size, uint64_t* startTime,
                         uint64_t* duration, uint64_t* renderingOffset, bool* isSync) const {
  GetTrack(trackId)->ReadSample(sampleId, buffer, size, startTime, duration, renderingOffset, isSync);
}

double MP4File::GetTrackVideoFrameRate(uint32_t trackId) {
  const uint32_t samples = GetTrackNumberOfSamples(trackId);
  const uint64_t duration = GetTrack(trackId)->GetDuration();
  const uint32_t scale = GetTrack(trackId)->GetTimeScale();
  // The rate of the samples' own duration, as players take it; a media
  // duration that runs past the samples (a stream copy cut by time) does
  // not slow it.
  const uint32_t delta = GetTrack(trackId)->GetCommonSampleDelta();
  if (delta != 0 && scale != 0) return static_cast<double>(scale) / delta;
  const double d = MP4ConvertTime(duration, scale, 1000);
  if (d == 0.0) return 0.0;
  return static_cast<double>(static_cast<uint32_t>(samples * 1000u)) / d;
}

const char* MP4File::GetTrackPath(uint32_t trackId, const char* subPath) {
  const uint16_t index = FindTrackAtomIndex(trackId);
  if (subPath && *subPath) std::snprintf(pathBuffer_, sizeof pathBuffer_, "moov.trak[%u].%s", index, subPath);
  else std::snprintf(pathBuffer_, sizeof pathBuffer_, "moov.trak[%u]", index);
  return pathBuffer_;
}

uint64_t MP4File::GetTrackIntegerProperty(uint32_t trackId, const char* subPath) {
  return GetIntegerProperty(GetTrackPath(trackId, subPath));
}

float MP4File::GetTrackFloatProperty(uint32_t trackId, const char* subPath) {
  return GetFloatProperty(GetTrackPath(trackId, subPath));
}

void MP4File::GetTrackBytesProperty(uint32_t trackId, const char* subPath, std::unique_ptr<uint8_t[]>* bytes,
                                    uint32_t* size) {
  static const char* const where = "MP4File::FindBytesProperty";
  const char* path = GetTrackPath(trackId, subPath);
  MP4Property* found = nullptr;
  uint32_t index = 0;
  if (!root_ || !root_->FindProperty(path, &found, &index)) throw MP4Error(0, where, "no such property %s", path);
  if (found->GetType() != BytesProperty)
    throw MP4Error(0, where, "type mismatch - property %s - type %d", path, static_cast<int>(found->GetType()));
  const uint8_t* value = nullptr;
  uint32_t length = 0;
  static_cast<MP4BytesProperty*>(found)->GetValue(&value, &length, index);
  if (bytes) {
    bytes->reset();
    if (value && length) {
      bytes->reset(new uint8_t[length]);
      std::memcpy(bytes->get(), value, length);
    }
  }
  if (size) *size = value ? length : 0;
}

void MP4File::GetTrackESConfiguration(uint32_t trackId, std::unique_ptr<uint8_t[]>* bytes, uint32_t* size) {
  try {
    GetTrackBytesProperty(trackId, "mdia.minf.stbl.stsd.*[0].esds.decConfigDescr.decSpecificInfo[0].info", bytes,
                          size);
  } catch (const MP4Error&) {
    GetTrackBytesProperty(trackId, "mdia.minf.stbl.stsd.*[0].wave.esds.decConfigDescr.decSpecificInfo[0].info",
                          bytes, size);
  }
}

void MP4File::GetTrackAVCProfileLevel(uint32_t trackId, uint8_t* profile, uint8_t* level) {
  const uint64_t p = GetTrackIntegerProperty(trackId, "mdia.minf.stbl.stsd.*[0].avcC.AVCProfileIndication");
  const uint64_t l = GetTrackIntegerProperty(trackId, "mdia.minf.stbl.stsd.*[0].avcC.AVCLevelIndication");
  if (profile) *profile = static_cast<uint8_t>(p);
  if (level) *level = static_cast<uint8_t>(l);
}

const char* MP4File::GetTrackSampleEntryType(uint32_t trackId) {
  MP4Atom* stsd = FindAtom(GetTrackPath(trackId, "mdia.minf.stbl.stsd"));
  if (!stsd || stsd->GetNumberOfChildAtoms() == 0) return nullptr;
  return stsd->GetChildAtom(0)->GetType();
}

}  // namespace vorlan::mp4
