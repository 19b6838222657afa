#include "mov_insert_writer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "media_data.h"
#include "parameter_sets.h"
#include "trv/glue/audio.h"
#include "trv/glue/captions.h"
#include "trv/glue/sample.h"
#include "trv/glue/cross_fade.h"
#include "trv/glue/timecode.h"
#include "trv/identifiers.h"
#include "trv/sample.h"
#include "trv/property_payloads.h"
#include "trv/status.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mp4/mp4_track.h"

namespace vorlan::movinsert {

namespace {

constexpr const char* kProcess = "MovInsertWriter::process";
constexpr int32_t kRouteKeep = -1;
constexpr uint32_t kAudioBufferBytes = MovInsertWriter::kMaxSamplesPerFrame * MovInsertWriter::kMaxChannels * 4;

}  // namespace

MovInsertWriter::MovInsertWriter()
    : ChainFilter({.missingRecord = kStatusWrongPointer, .setPropertyAnswersNext = false,
                   .endOfStreamAnswersNext = false}),
      newAudio_(kAudioBufferBytes, 0),
      keep_(kAudioBufferBytes, 0),
      fade_(kAudioBufferBytes, 0) {
  routes_.fill(kRouteKeep);
}

MovInsertWriter::~MovInsertWriter() {
  trv::safeRelease(&held_);
  trv::safeRelease(&info_);
  trv::safeRelease(&logger_);
}

void MovInsertWriter::log(int32_t level, const std::string& text) {
  if (logger_ != nullptr) logger_->log(level, text.c_str(), this, kProcess, __LINE__);
}

void MovInsertWriter::takeProperty(const TRVProperty& r) {
  switch (r.id()) {
    case kPropInsertPosition: position_ = uint32_t(r.value32()); break;
    case kPropInsertType: insertType_ = r.value32() & (kInsertVideo | kInsertAudio | kInsertData); break;
    case kPropFileInfo: trv::holdReference(info_, r.get<trv::prop::FileInfo>().value); break;
    case kPropAudioRoute: {
      // Target channels past the table are refused.
      const int32_t channel = r.read<int32_t>(4);
      if (channel < 0 || channel >= kMaxChannels) break;
      routes_[size_t(channel)] = r.read<int32_t>(8);
      fades_[size_t(channel)] = r.read<int32_t>(12);
      break;
    }
    case kPropInsertParameter: crossFade_ = float(r.read<uint64_t>(4)); break;
    case kPropLogger: trv::holdReference(logger_, r.get<trv::prop::Logger>().value); break;
    case kPropCodecPrivateData: {
      // The decoder configuration record of re-coded H.264 pictures.
      const auto& record = r.get<trv::prop::CodecPrivateData>();
      const uint32_t length = std::min<uint32_t>(record.length, trv::prop::kMaxCodecPrivateBytes);
      pictureConfig_.assign(record.bytes, record.bytes + length);
      break;
    }
    default: break;
  }
}

bool MovInsertWriter::open() {
  if (!reader_.open(path_.c_str())) {
    log(kLogError, "failed to open file " + pathToUtf8(path_.c_str()));
    return false;
  }
  try {
    target_ = std::make_unique<vorlan::JournaledFile>(std::filesystem::path(pathToUtf8(path_.c_str())));
  } catch (const std::exception& e) {
    log(kLogError, "failed to open file " + pathToUtf8(path_.c_str()) + ": " + e.what());
    return false;
  }
  cache_ = std::make_unique<vorlan::mp4::CachedReader>(&reader_);
  file_ = std::make_unique<vorlan::mp4::MP4File>(0);
  file_->Read(cache_.get());
  audioPosition_ = uint64_t(trv::audioSamplesBeforeFrame(int32_t(position_), info_->getRateNumerator(),
                                                         info_->getRateDenominator()));
  crossFade_ = float(info_->getTimebase()) * crossFade_ / 1000.0f;
  openPending_ = false;
  return true;
}

// Sample tables that point past the end would make the file grow.
bool MovInsertWriter::insideFile(uint64_t offset, uint64_t length) const {
  const auto size = uint64_t(reader_.size());
  return offset <= size && length <= size - offset;
}

bool MovInsertWriter::overwrite(uint64_t offset, const uint8_t* bytes, uint32_t size) {
  if (target_->write(offset, bytes, size)) return true;
  log(kLogError, target_->error());
  return false;
}

bool MovInsertWriter::putBack() {
  if (!target_ || target_->putBack()) return true;
  log(kLogError, "the target could not be put back as it was: " + target_->error());
  return false;
}

vorlan::mp4::MP4Track* MovInsertWriter::videoTrack() {
  const int32_t id = info_->getStreamId(1, 0);
  vorlan::mp4::MP4Track* track = id > 0 ? file_->GetTrack(uint32_t(id)) : nullptr;
  if (track == nullptr)
    log(kLogError, "failed to get target mp4 video track, stream Id - " + std::to_string(id) +
                       " , frame number - " + std::to_string(position_));
  return track;
}

// The writer puts frame n in place of the video track's sample n: an edit
// list that delays the pictures (an empty edit before them) or starts them
// at a later sample shows that sample elsewhere, and the new picture would
// replace another frame.
bool MovInsertWriter::picturesPlaceable() {
  vorlan::mp4::MP4Track* track = videoTrack();
  if (track == nullptr) return false;
  uint32_t first = 0, count = 0;
  if (track->GetLeadingEmptyDuration() != 0 || (track->GetPresentedSamples(&first, &count) && first != 0)) {
    log(kLogError, "the edit list of the target's video track does not show its first sample as the first frame: "
                   "the new pictures would replace other frames");
    return false;
  }
  return true;
}

bool MovInsertWriter::writeVideo(TRVSample& sample) {
  TRVDataSample* video = sample.getVideo();
  const auto* bytes = video ? static_cast<const uint8_t*>(video->getBuffer(0)) : nullptr;
  const int32_t size = video ? video->getSize(0) : 0;
  if (bytes == nullptr || size <= 0) {
    log(kLogError, "sample has no video data, frame number - " + std::to_string(sample.getFrameNumber()));
    return false;
  }
  vorlan::mp4::MP4Track* track = videoTrack();
  if (track == nullptr) return false;
  uint32_t room = 0, rest = 0;
  const uint64_t offset = track->GetSampleFileOffset(position_ + 1, &room, &rest);
  if (offset == 0) {
    log(kLogError, "failed to get offset, target frame number - " + std::to_string(position_));
    return false;
  }
  // A frame larger than the target's sample would run into the next one.
  if (uint32_t(size) > room) {
    log(kLogError, "new frame of " + std::to_string(size) + " bytes does not fit target frame " +
                       std::to_string(position_) + " of " + std::to_string(room) + " bytes");
    return false;
  }
  if (!insideFile(offset, uint32_t(size)) || !insideMediaData(*file_, offset, uint32_t(size))) {
    log(kLogError, "target frame " + std::to_string(position_) + " lies outside the file's media data");
    return false;
  }
  if (!overwrite(offset, bytes, uint32_t(size))) {
    log(kLogError, "failed to write video data to frame " + std::to_string(position_));
    return false;
  }
  return true;
}

// Writes samples frames of one track's channels (already in the new-audio
// buffer) from the audio position on, chunk piece by chunk piece; channels
// routed -1 keep the target's samples.
bool MovInsertWriter::readTrackAudio(vorlan::mp4::MP4Track& track, uint64_t s, uint32_t frameBytes, uint32_t bytes,
                                     uint8_t* out) {
  for (uint32_t done = 0; done < bytes;) {
    uint32_t size = 0, rest = 0;
    const uint64_t offset = track.GetSampleFileOffset(uint32_t(s + 1), &size, &rest);
    if (offset == 0 || rest < frameBytes) return false;
    int32_t piece = int32_t(std::min<uint64_t>(bytes - done, rest - rest % frameBytes));
    if (!reader_.seek(int64_t(offset)) || !reader_.read(out + done, &piece) || piece <= 0) return false;
    done += uint32_t(piece);
    s += uint32_t(piece) / frameBytes;
  }
  return true;
}

bool MovInsertWriter::writeTrackAudio(int32_t track, int32_t firstChannel, int32_t channels, uint32_t samples,
                                      bool first, uint32_t fade) {
  const int32_t B = info_->getAudioBitsPerSample() / 8;
  const uint32_t n = uint32_t(channels * B);
  const int32_t id = info_->getStreamId(2, track);
  vorlan::mp4::MP4Track* t = id > 0 ? file_->GetTrack(uint32_t(id)) : nullptr;
  if (t == nullptr) return false;
  const bool bigEndian = info_->getEndianness() == 1;
  // The edges meet the audio that stays: a cross-fade over the kept audio
  // of the faded channels (none at the very start of the file).
  bool fades = false;
  for (int32_t c = 0; c < channels; ++c)
    fades = fades || (routes_[size_t(firstChannel + c)] != kRouteKeep && fades_[size_t(firstChannel + c)] != 0);
  if (edge_ && audioPosition_ != 0 && fades && fade > 0) {
    const uint64_t from = first ? audioPosition_ : audioPosition_ + samples - fade;
    if (readTrackAudio(*t, from, n, fade * n, fade_.data())) {
      if (bigEndian) trv::swapAudioSampleBytes(fade_.data(), fade * n, B);
      trv::crossFadeAudio(newAudio_.data() + (first ? 0 : (samples - fade) * n), fade_.data(), fade, uint32_t(channels),
                          &fades_[size_t(firstChannel)], uint32_t(B), first);
    }
  }
  if (bigEndian) trv::swapAudioSampleBytes(newAudio_.data(), samples * n, B);
  uint64_t s = audioPosition_;
  uint64_t left = uint64_t(samples) * n;
  uint8_t* from = newAudio_.data();
  for (uint32_t pieces = 0; left > 0 && pieces < kMaxSamplesPerFrame; ++pieces) {
    uint32_t size = 0, rest = 0;
    const uint64_t offset = t->GetSampleFileOffset(uint32_t(s + 1), &size, &rest);
    if (offset == 0 || rest < n) return false;
    const uint32_t piece = uint32_t(std::min<uint64_t>(left, rest - rest % n));
    uint8_t* out = from;
    bool keeps = false;
    for (int32_t c = 0; c < channels; ++c) keeps = keeps || routes_[size_t(firstChannel + c)] == kRouteKeep;
    if (keeps) {
      int32_t got = int32_t(piece);
      if (!reader_.seek(int64_t(offset)) || !reader_.read(keep_.data(), &got) || got != int32_t(piece)) return false;
      for (int32_t c = 0; c < channels; ++c) {
        if (routes_[size_t(firstChannel + c)] != kRouteKeep) continue;
        trv::copyAudioSamples(keep_.data() + c * B, out + c * B, n, n, piece / n, B, B, false);
      }
    }
    if (!insideFile(offset, piece) || !insideMediaData(*file_, offset, piece) || !overwrite(offset, out, piece))
      return false;
    from += piece;
    left -= piece;
    s += piece / n;
  }
  return left == 0;
}

uint32_t MovInsertWriter::samplesPerChannel(TRVDataSample* audio) const {
  const int32_t B = info_->getAudioBitsPerSample() / 8;
  const int32_t C = info_->getAudioChannels();
  if (B <= 0 || C <= 0) return 0;
  // The channel count comes from the target file: a frame of it in 64 bits.
  return uint32_t(uint64_t(std::max(audio->getSize(0), 0)) / (uint64_t(C) * uint64_t(B)));
}

bool MovInsertWriter::soundFits(uint64_t start, uint32_t samples) {
  const int32_t B = info_->getAudioBitsPerSample() / 8;
  // The frames' sound comes, and its positions are counted, in samples of
  // 48 kHz; sound of another rate would take it at the wrong place (and
  // speed).
  if (info_->getAudioSampleRate() != 48000) {
    log(kLogError, "the target's sound of " + std::to_string(info_->getAudioSampleRate()) +
                       " Hz cannot take the insert's 48 kHz sound");
    return false;
  }
  int32_t k = 0;
  for (int32_t t = 0; t < info_->getAudioTracks(); ++t) {
    const int32_t c = info_->getChannelsInTrack(t);
    if (c <= 0 || k + c > kMaxChannels) break;
    bool routed = false;
    for (int32_t i = 0; i < c; ++i) routed = routed || routes_[size_t(k + i)] != kRouteKeep;
    k += c;
    if (!routed) continue;
    const int32_t id = info_->getStreamId(2, t);
    vorlan::mp4::MP4Track* track = id > 0 ? file_->GetTrack(uint32_t(id)) : nullptr;
    const uint64_t length = track != nullptr ? track->GetNumberOfSamples() : 0;
    // The new audio is PCM: over coded sound (AAC) it would go in place of
    // its packets, one sample frame counted as a packet.
    if (track != nullptr && !track->IsPcm()) {
      log(kLogError, "target track " + std::to_string(t) + " does not hold PCM: its sound cannot be replaced in place");
      return false;
    }
    // The new audio comes in the file's one sample size; a track stored in
    // another (16-bit beside 24-bit tracks) would take it misaligned.
    if (track != nullptr && track->GetBytesPerPcmFrame() != uint32_t(c * B)) {
      log(kLogError, "target track " + std::to_string(t) + " stores " + std::to_string(track->GetBytesPerPcmFrame()) +
                         " bytes per sample frame, not " + std::to_string(c * B) + " of " + std::to_string(c) +
                         " channels of " + std::to_string(B * 8) + " bits");
      return false;
    }
    // The writer counts a track's samples from its first one at the movie's
    // start; an edit list that delays the sound (an empty edit before it) or
    // starts it later in its media presents them elsewhere, and the new
    // sound would land off its pictures.
    if (track != nullptr) {
      const uint64_t media = track->GetEditMediaStart();
      const bool shifted = media != 0 && media != 0xFFFFFFFFu && media != UINT64_MAX;
      if (track->GetLeadingEmptyDuration() != 0 || shifted) {
        log(kLogError, "the edit list of target track " + std::to_string(t) +
                           " does not start its sound with the movie: the insert would not meet its pictures");
        return false;
      }
    }
    if (start + samples > length) {
      log(kLogError, "inserted audio runs past the end of target track " + std::to_string(t) + " (" +
                         std::to_string(length) + " samples), frame number - " + std::to_string(position_));
      return false;
    }
  }
  return true;
}

uint32_t MovInsertWriter::samplesBefore(uint64_t start, uint32_t samples, int64_t frame) const {
  const uint64_t end = uint64_t(std::max<int64_t>(
      trv::audioSamplesBeforeFrame(int32_t(std::min<int64_t>(frame, INT32_MAX)), info_->getRateNumerator(),
                                   info_->getRateDenominator()),
      0));
  return start >= end ? 0 : uint32_t(std::min<uint64_t>(samples, end - start));
}

bool MovInsertWriter::writeHeldAudio(bool first) {
  TRVDataSample* audio = held_->getAudio();
  const auto* bytes = static_cast<const uint8_t*>(audio->getBuffer(0));
  const int32_t B = info_->getAudioBitsPerSample() / 8;
  const int32_t C = info_->getAudioChannels();
  if (B <= 0 || B > 4 || C <= 0 || C > kMaxChannels) {
    log(kLogError, "target audio of " + std::to_string(C) + " channels of " + std::to_string(B) + " bytes not supported");
    return false;
  }
  const uint32_t N = uint32_t(audio->getSize(0)) / uint32_t(C * B);
  if (N > kMaxSamplesPerFrame) {
    log(kLogError, "audio frame of " + std::to_string(N) + " samples per channel is too long");
    return false;
  }
  // The frame's sound runs on from where the one before it ended, so that a
  // source out of step with the target's 29.97 or 59.94 cadence (1602,
  // 1601, ...) loses no sample inside the insert; but it never goes past the
  // end of the last frame that came (the frame now written, or at the end
  // the held one itself): samples a frame brings beyond what the target's
  // frames hold would go over the sound of a frame the insert leaves.
  const uint32_t written = samplesBefore(audioPosition_, N, int64_t(position_) + (first ? 1 : 0));
  // The fade length in samples, never more than the frame holds.
  const uint32_t fade = std::min(written, trv::crossFadeSamples(N, crossFade_));
  bool ok = true;
  int32_t k = 0;
  for (int32_t t = 0; t < info_->getAudioTracks(); ++t) {
    const int32_t c = info_->getChannelsInTrack(t);
    if (c <= 0 || k + c > C) break;
    bool routed = false;
    for (int32_t i = 0; i < c; ++i) routed = routed || routes_[size_t(k + i)] != kRouteKeep;
    if (routed) {
      // One channel's run at a time out of the interleaved frame.
      for (int32_t i = 0; i < c; ++i)
        trv::copyAudioSamples(bytes + (k + i) * B, newAudio_.data() + i * B, uint32_t(C * B), uint32_t(c * B), N, B,
                              B, false);
      if (written > 0 && !writeTrackAudio(t, k, c, written, first, fade)) {
        log(kLogError, "failed to write audio of track " + std::to_string(t) + " at sample " +
                           std::to_string(audioPosition_));
        ok = false;
      }
    }
    k += c;
  }
  audioPosition_ += written;
  edge_ = false;
  return ok;
}

bool MovInsertWriter::writeLongGopPicture(TRVSample& sample) {
  vorlan::mp4::MP4Track* track = videoTrack();
  if (track == nullptr) return false;
  if (!pictures_) {
    // Re-coded H.264 pictures decode with the target's sample description
    // only when they were coded with its parameter sets.
    if (info_->getCodec() == kCodecH264 && !pictureConfig_.empty() &&
        !sameAvcParameterSets(pictureConfig_, trackAvcConfig(*track, reader_))) {
      log(kLogError, "the new pictures' parameter sets are not the target's: they would not decode with its sample "
                     "description");
      return false;
    }
    pictures_ = std::make_unique<ChunkRepacker>(*track, reader_, position_, *target_);
  }
  TRVDataSample* video = sample.getVideo();
  trv::CodedFrameInfo frame;
  frame.keyFrame = 1;
  if (video->getMetadata(kMetaCodedFrame) != nullptr &&
      video->getMetadataSize(kMetaCodedFrame) >= int32_t(sizeof(trv::CodedFrameInfo)))
    std::memcpy(&frame, video->getMetadata(kMetaCodedFrame), sizeof frame);
  // The sync-sample table stays: the new pictures' key frames must fall on
  // the target's.
  const bool key = frame.keyFrame != 0, targetKey = track->IsSyncSample(position_ + 1);
  if (key != targetKey) {
    log(kLogError, "new frame " + std::to_string(sample.getFrameNumber()) + (key ? " is" : " is not") +
                       " a key frame where target frame " + std::to_string(position_) + (targetKey ? " is" : " is not") +
                       ": the groups of pictures do not line up");
    return false;
  }
  const uint8_t dependency = frame.pictureKind == 2 || frame.pictureKind == 3 ? 0x60
                             : frame.pictureKind == 4                        ? 0x48
                             : frame.pictureKind == 5                        ? 0x08
                                                                             : 0x00;
  const int64_t offset = int64_t(frame.temporalOffset) * track->GetCommonSampleDelta();
  if (!pictures_->writePicture(static_cast<const uint8_t*>(video->getBuffer(0)), uint32_t(video->getSize(0)),
                               int32_t(std::clamp<int64_t>(offset, INT32_MIN, INT32_MAX)), dependency)) {
    log(kLogError, "failed to write video data to frame " + std::to_string(position_) + ": " + pictures_->error());
    return false;
  }
  return true;
}

bool MovInsertWriter::finishPictures() {
  if (!pictures_ || pictures_->untouched()) {
    pictures_.reset();
    return true;
  }
  vorlan::mp4::MP4Track* track = videoTrack();
  // The pictures after the insert must not refer to replaced ones.
  const uint32_t after = pictures_->next();
  bool ok = true;
  if (track != nullptr && after < track->GetNumberOfSamples() && !track->IsSyncSample(after + 1)) {
    log(kLogError, "the insert ends before target frame " + std::to_string(after) +
                       ", which is no key frame: its last pictures are not written");
    ok = false;
  } else if (!pictures_->finish()) {
    log(kLogError, "failed to write video data before target frame " + std::to_string(after) + ": " + pictures_->error());
    ok = false;
  }
  pictures_.reset();
  return ok;
}

bool MovInsertWriter::writeCaptions(TRVSample& sample) {
  if (!captions_) {
    const int32_t id = info_->getStreamId(3, 0);
    vorlan::mp4::MP4Track* track = id > 0 ? file_->GetTrack(uint32_t(id)) : nullptr;
    if (track == nullptr) {
      log(kLogError, "failed to get target caption track, stream Id - " + std::to_string(id));
      return false;
    }
    captions_ = std::make_unique<ChunkRepacker>(*track, reader_, position_, *target_);
  }
  // The frame's caption packet, or a packet without captions when it has
  // none, as the MOV writer writes it.
  TRVDataSample* data = sample.getData();
  int32_t offset = 0, length = 0;
  auto find = [&](TRVDataSample* d) {
    return d != nullptr && d->getBuffer(0) != nullptr &&
           trv::findCaptionAncPacket(static_cast<const uint8_t*>(d->getBuffer(0)), d->getSize(0), &offset, &length,
                                     nullptr) != 0;
  };
  TRVDataSample* padding = nullptr;
  if (!find(data)) {
    const float rate = float(info_->getRateNumerator()) / float(std::max(info_->getRateDenominator(), 1));
    trv::createPaddingCDPSample(&padding, nullptr, trv::cdpFrameRateCode(rate), uint16_t(sample.getFrameNumber()));
    data = padding;
  }
  std::vector<uint8_t> box;
  if (find(data)) {
    const uint32_t total = uint32_t(length) + 8;
    box = {uint8_t(total >> 24), uint8_t(total >> 16), uint8_t(total >> 8), uint8_t(total), 'c', 'c', 'd', 'p'};
    const auto* bytes = static_cast<const uint8_t*>(data->getBuffer(0)) + offset;
    box.insert(box.end(), bytes, bytes + length);
  }
  trv::safeRelease(&padding);
  if (box.empty() || !captions_->write(box.data(), uint32_t(box.size()))) {
    log(kLogError, "failed to write captions to target frame number " + std::to_string(position_) +
                       (captions_->error().empty() ? "" : ": " + captions_->error()));
    return false;
  }
  return true;
}

bool MovInsertWriter::gatherC608(TRVSample& sample) {
  if (!c608_) {
    const int32_t id = info_->getStreamId(3, 0);
    vorlan::mp4::MP4Track* video = videoTrack();
    if (id <= 0 || video == nullptr || file_->GetTrack(uint32_t(id)) == nullptr) {
      log(kLogError, "failed to get target caption track, stream Id - " + std::to_string(id));
      return false;
    }
    c608_ = std::make_unique<C608Inserter>(*file_, uint32_t(id), *video, reader_, position_, *target_);
  }
  uint8_t pairs[4] = {0x80, 0x80, 0x80, 0x80};
  TRVDataSample* data = sample.getData();
  int32_t offset = 0, length = 0;
  if (data != nullptr && data->getBuffer(0) != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(data->getBuffer(0));
    if (trv::findCaptionAncPacket(bytes, data->getSize(0), &offset, &length, nullptr) != 0)
      cdpCea608Pairs(bytes + offset, length, pairs);
  }
  c608_->add(pairs);
  return true;
}

bool MovInsertWriter::finishC608(int32_t status) {
  if (!c608_) return true;
  std::unique_ptr<C608Inserter> c608 = std::move(c608_);
  // An insert that ended with a failure or was stopped leaves the track as it was.
  if (status != kStatusOk) {
    log(kLogWarning, "captions are not written: the insert ended with status " + std::to_string(status));
    return true;
  }
  try {
    if (c608->finish()) return true;
    log(kLogError, "failed to write captions to target frame number " + std::to_string(position_) + ": " + c608->error());
  } catch (...) {
    log(kLogError, "failed to read the caption track of " + pathToUtf8(path_.c_str()));
  }
  return false;
}

TRVStatus MovInsertWriter::fail() {
  failed_ = true;
  return kStatusAllBits;
}

TRVStatus MovInsertWriter::process(TRVSample* sample) {
  if (info_ != nullptr && position_ != UINT32_MAX && int64_t(position_) >= info_->getDuration()) {
    log(kLogInfo, "reached end of target file");
    return kStatusAllBits;
  }
  if (sample == nullptr) return kStatusWrongPointer;
  if (insertType_ == 0 || position_ == UINT32_MAX || info_ == nullptr) {
    // Told once: an edit that writes no essence passes every frame here.
    if (!toldNotInitialized_)
      log(kLogWarning, "insert settings are not initialized, insert type - " + std::to_string(insertType_) +
                           " frame number - " + std::to_string(position_));
    toldNotInitialized_ = true;
    return kStatusNotInitialized;
  }
  // After a failed frame nothing more is written: a stage in front that
  // goes on (an encoder) would otherwise have later frames land at the
  // failed one's place.
  if (failed_) return kStatusAllBits;
  try {
    // A target that cannot be opened ends the insert instead of reporting
    // frames as written.
    if (openPending_ && !open()) return fail();
    // Long-GOP pictures are re-packed within their chunks.
    const int32_t codec = info_->getCodec();
    const bool longGop = codec == kCodecH264 || codec == kCodecXdcam;
    // Captions go into a "c708" track frame by frame; a "c608" track takes
    // those of a captions-only insert, written when it ends, and skips them
    // in an insert of pictures or sound.
    const bool captions = (insertType_ & kInsertData) && info_->getCaptions() != 0;
    // Sound that would run past the end of a routed target track is
    // refused before anything of its frame is written.
    TRVDataSample* audio = sample->getAudio();
    const bool sound = (insertType_ & kInsertAudio) && audio != nullptr && audio->getBuffer(0) != nullptr;
    // A frame's sound follows the one before it: a frame of a sound insert
    // without sound would leave its samples out, and every later frame's
    // sound would land a frame early (or the insert would tell of sound it
    // did not write).
    if (insertType_ & kInsertAudio) {
      if (carriesSound_ < 0) carriesSound_ = sound ? 1 : 0;
      if (carriesSound_ != (sound ? 1 : 0)) {
        log(kLogError, "frame " + std::to_string(sample->getFrameNumber()) + (sound ? " has" : " has no") +
                           " sound, unlike the insert's first frame");
        return fail();
      }
    }
    // Pictures go in place of the samples of the frames the reader shows.
    if ((insertType_ & kInsertVideo) && !picturesPlaced_) {
      if (!picturesPlaceable()) return fail();
      picturesPlaced_ = true;
    }
    if (sound) {
      // Where the held frame's sound ends once written, and how much of this
      // frame's sound its own frame takes (the rest, if any, is checked as
      // the start of the next frame's).
      const uint64_t start =
          audioPosition_ + (held_ != nullptr ? samplesBefore(audioPosition_, samplesPerChannel(held_->getAudio()),
                                                             int64_t(position_) + 1)
                                             : 0);
      if (!soundFits(start, samplesBefore(start, samplesPerChannel(audio), int64_t(position_) + 1))) return fail();
    }
    bool ok = true;
    if (insertType_ & kInsertVideo) {
      if (sample->getVideo() == nullptr || sample->getVideo()->getBuffer(0) == nullptr) {
        log(kLogError, "sample has no video data, frame number - " + std::to_string(sample->getFrameNumber()));
        return kStatusWrongData;
      }
      ok = longGop ? writeLongGopPicture(*sample) : writeVideo(*sample);
    }
    if (sound) {
      if (held_ != nullptr && !writeHeldAudio(true)) ok = false;
      trv::holdReference(held_, sample);
    }
    if (ok && captions)
      ok = info_->getCaptions() != 2 ? writeCaptions(*sample) : insertType_ != kInsertData || gatherC608(*sample);
    if (!ok) return fail();
    if (next() != nullptr) next()->process(sample);
    ++position_;
    return kStatusOk;
  } catch (...) {
    log(kLogError, "failed to read target file " + pathToUtf8(path_.c_str()));
    return fail();
  }
}

TRVStatus MovInsertWriter::endOfStream(int32_t flag, int32_t status) {
  // A run that failed or was stopped elsewhere (a source that failed
  // part-way) leaves no frame of it in the target either.
  if (!failed_ && !trv::isSuccessStatus(TRVStatus(status))) {
    log(kLogError, "the insert ended with status " + std::to_string(status));
    fail();
  }
  bool ok = true;
  try {
    // A failed insert writes nothing more: its last sound neither.
    if (held_ != nullptr && file_ != nullptr && !failed_) {
      edge_ = true;
      ok = writeHeldAudio(false);
    }
  } catch (...) {
    ok = false;
  }
  trv::safeRelease(&held_);
  try {
    // Re-packed pictures of an insert that failed are put back.
    if (failed_) pictures_.reset();
    if (!finishPictures()) ok = false;
  } catch (...) {
    ok = false;
  }
  if (captions_ && !captions_->finish()) {
    log(kLogError, "failed to write captions before target frame number " + std::to_string(position_) + ": " +
                       captions_->error());
    ok = false;
  }
  captions_.reset();
  if (!finishC608(status)) ok = false;
  if (target_ && !target_->close()) {
    log(kLogError, target_->error());
    ok = false;
  }
  // A failure here, or of a frame the stage in front did not stop at, is
  // the insert's end status: the job's own end (0, or -1 at the frame the
  // writer stopped it) would count as success.
  if (failed_) ok = false;
  // The insert is whole, or the target goes back to what it was: every
  // byte written before the failure too.
  if (!ok) {
    putBack();
  } else if (target_) {
    target_->discard();
  }
  passEndOfStreamAfter(flag, status, ok ? kStatusOk : kStatusWriteError);
  return ok ? kStatusOk : kStatusWriteError;
}

}  // namespace vorlan::movinsert
