#include "legacy_parser.h"

#include <algorithm>
#include <cstring>

#include "trv/property.h"
#include "trv/property_ids.h"
#include "trv/property_payloads.h"
#include "trv/status.h"
#include "trv/glue/rows.h"
#include "trv/glue/sample.h"

namespace vorlan::op1a::legacy {

namespace {

uint32_t be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

TRVDataSample* makeSample(uint32_t size, uint32_t stride) {
  TRVDataSample* s = nullptr;
  if (trv::createWritableDataSample(&s, nullptr, &size, &stride, 1, nullptr, nullptr) != kStatusOk) return nullptr;
  return s;
}

void drop(TRVDataSample*& s) {
  if (s != nullptr) s->release();
  s = nullptr;
}

LegacyParser* parserOf(FrameListener* listener) { return static_cast<LegacyParser*>(listener->data); }

}  // namespace

size_t convert436Packets(const uint8_t* element, size_t length, uint8_t* out, size_t capacity) {
  if (element == nullptr || length < 2) return 0;
  const uint32_t count = be16(element);
  size_t at = 2, written = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (length - at < 14) break;
    const uint8_t* p = element + at;
    const uint32_t arrayCount = be32(p + 6);
    if (arrayCount > length - at - 14 || arrayCount < 3) break;
    const uint8_t* payload = p + 14;
    const uint32_t dc = payload[2];
    if (dc > arrayCount - 3 || capacity - written < 5u + dc) break;
    out[written++] = payload[0];
    out[written++] = payload[1];
    out[written++] = p[0];
    out[written++] = p[1];
    out[written++] = static_cast<uint8_t>(dc);
    std::memcpy(out + written, payload + 3, dc);
    written += dc;
    at += 14 + size_t{arrayCount};
  }
  return written;
}

LegacyParser::LegacyParser() {
  listener_.wants_element = wantsElement;
  listener_.allocate_buffer = allocateBuffer;
  listener_.release_buffer = releaseBuffer;
  listener_.receive_frame = receiveFrame;
  listener_.data = this;
}

LegacyParser::~LegacyParser() {
  releaseSamples();
  close_reader(&reader_);
}

void LegacyParser::releaseSamples() {
  drop(video_);
  drop(audio_);
  drop(data_);
}

TRVStatus LegacyParser::getProperty(TRVProperty* record) { return record == nullptr ? kStatusWrongPointer : kStatusOk; }

TRVStatus LegacyParser::setProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  if (record->id() == kPropGopInfo) {
    auto gop = record->get<trv::prop::GopInfo>();
    gop.decodeStart = gop.keyFrame = gop.nextKeyFrame = gop.frame;
    record->put(gop);
  }
  return kStatusOk;
}

TRVStatus LegacyParser::open(const wchar_t* path) {
  if (path == nullptr) return kStatusReadError;
  MXFReader* opened = nullptr;
  if (!open_reader(path, &opened)) return kStatusReadError;
  releaseSamples();
  close_reader(&reader_);
  reader_ = opened;
  videoTrack_ = dataTrack_ = -1;
  totalChannels_ = bytesPerSample_ = 0;
  soundTracks_.clear();
  soundOrdinal_.clear();
  const std::vector<MXFTrack>& tracks = reader_->clip.tracks;
  for (size_t n = 0; n < tracks.size(); ++n) {
    const MXFTrack& t = tracks[n];
    if (t.isPicture) {
      videoTrack_ = static_cast<int64_t>(n);
    } else if (t.isData) {
      dataTrack_ = static_cast<int64_t>(n);
    } else {
      bytesPerSample_ = t.audio.bitsPerSample / 8;
      soundOrdinal_[static_cast<uint32_t>(n)] = soundTracks_.size();
      soundTracks_.push_back({totalChannels_, t.audio.channelCount});
      totalChannels_ += t.audio.channelCount;
    }
  }
  startTimecode_ = rateDenominator_ = 0;
  int64_t start = 0;
  if (source_timecode_start(reader_, 0, &start)) {
    startTimecode_ = static_cast<int32_t>(static_cast<uint32_t>(start));
    rateDenominator_ = reader_->clip.frameRate.denominator;
  }
  return kStatusOk;
}

TRVStatus LegacyParser::seek(uint32_t* frame) { return frame == nullptr ? kStatusWrongPointer : kStatusOk; }

TRVStatus LegacyParser::read(int32_t frame, TRVSample** out, int32_t mask) {
  if (out == nullptr) return kStatusWrongPointer;
  *out = nullptr;
  if (reader_ == nullptr) return kStatusReadError;
  if (move_to_frame(reader_, frame) == 0) return kStatusReadError;
  mask_ = mask;
  if (read_next_package(reader_, &listener_) != 1) {
    releaseSamples();
    return kStatusReadError;
  }
  // The frame's time code counts on from the start time code; a start near
  // the top of the range (no time code a file means) wraps.
  const auto timecode = static_cast<int32_t>(static_cast<uint32_t>(frame) + static_cast<uint32_t>(startTimecode_));
  const TRVStatus made = trv::createSample(out, video_, audio_, data_, nullptr, 0, 0, rateDenominator_, frame, timecode);
  releaseSamples();
  // A sample that cannot be made is a failed read, not an empty success.
  return made == kStatusOk ? kStatusOk : kStatusOutOfMemory;
}

int LegacyParser::wantsElement(FrameListener* listener, uint32_t trackIndex, int64_t) {
  const LegacyParser* p = parserOf(listener);
  if (trackIndex == p->videoTrack_) return p->mask_ & 1;
  if (trackIndex == p->dataTrack_) return p->mask_ & 4;
  return p->mask_ & 2;
}

int LegacyParser::allocateBuffer(FrameListener* listener, uint32_t trackIndex, uint8_t** buffer, uint32_t size) {
  return parserOf(listener)->allocate(trackIndex, buffer, size);
}

void LegacyParser::releaseBuffer(FrameListener*, uint32_t, uint8_t**) {}

int LegacyParser::receiveFrame(FrameListener* listener, uint32_t trackIndex, uint8_t* buffer, uint32_t size, int64_t) {
  return parserOf(listener)->receive(trackIndex, buffer, size);
}

int LegacyParser::allocate(uint32_t trackIndex, uint8_t** buffer, uint32_t size) {
  if (trackIndex == videoTrack_) {
    drop(video_);
    video_ = makeSample(size, 1);
    if (video_ == nullptr) return 0;
    *buffer = static_cast<uint8_t*>(video_->getBuffer(0));
    return 1;
  }
  if (trackIndex != dataTrack_ && soundTracks_.size() == 1) {
    drop(audio_);
    const int64_t stride = std::max<int64_t>(bytesPerSample_ * totalChannels_, 1);
    audio_ = makeSample(size, static_cast<uint32_t>(std::min<int64_t>(stride, UINT32_MAX)));
    if (audio_ == nullptr) return 0;
    *buffer = static_cast<uint8_t*>(audio_->getBuffer(0));
    return 1;
  }
  scratch_.resize(std::max<size_t>(size, 1));
  *buffer = scratch_.data();
  return 1;
}

int LegacyParser::receive(uint32_t trackIndex, uint8_t* buffer, uint32_t size) {
  if (trackIndex == videoTrack_) return 1;
  if (trackIndex == dataTrack_) {
    if (size <= 19) return 1;
    const size_t n = convert436Packets(buffer, size, ancBuffer_, sizeof ancBuffer_);
    drop(data_);
    data_ = makeSample(static_cast<uint32_t>(n), 1);
    if (data_ == nullptr) return 0;
    if (n) std::memcpy(data_->getBuffer(0), ancBuffer_, n);
    return 1;
  }
  if (soundTracks_.size() == 1) {
    // AES3 elements shrink when they become PCM: the sample keeps the PCM only.
    if (audio_ != nullptr && static_cast<uint32_t>(audio_->getSize(0)) != size) {
      const int32_t sizes[1] = {static_cast<int32_t>(size)};
      audio_->setSizes(sizes, 1);
    }
    return 1;
  }
  return receiveSound(trackIndex, buffer, size);
}

int LegacyParser::receiveSound(uint32_t trackIndex, const uint8_t* buffer, uint32_t size) {
  const auto it = soundOrdinal_.find(trackIndex);
  if (it == soundOrdinal_.end()) return 1;
  const SoundTrack& track = soundTracks_[it->second];
  const int64_t trackBytes = bytesPerSample_ * track.channels;
  const int64_t frameBytes = bytesPerSample_ * totalChannels_;
  if (trackBytes <= 0 || frameBytes <= 0 || frameBytes > UINT32_MAX) return 0;
  const int64_t samples = size / trackBytes;
  const int64_t total = frameBytes * samples;
  if (total > UINT32_MAX) return 0;
  if (audio_ == nullptr || audio_->getSize(0) != total) {
    drop(audio_);
    audio_ = makeSample(static_cast<uint32_t>(total), static_cast<uint32_t>(frameBytes));
    if (audio_ == nullptr) return 0;
    // Tracks that have not arrived yet stay silent.
    if (total) std::memset(audio_->getBuffer(0), 0, static_cast<size_t>(total));
  }
  uint8_t* out = static_cast<uint8_t*>(audio_->getBuffer(0)) + track.channelOffset * bytesPerSample_;
  trv::copyStridedRows(buffer, out, static_cast<uint32_t>(trackBytes), static_cast<uint32_t>(frameBytes),
                       static_cast<uint32_t>(samples), static_cast<uint32_t>(trackBytes));
  return 1;
}

}  // namespace vorlan::op1a::legacy
