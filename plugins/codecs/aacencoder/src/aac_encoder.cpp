#include "aac_encoder.h"

#include <algorithm>
#include <cstring>

#include <trv/base.h>
#include <trv/glue/audio.h>
#include <trv/glue/ref_counted.h>
#include <trv/glue/sample.h>
#include <trv/property.h>
#include <trv/property_ids.h>
#include <trv/property_payloads.h>

namespace trv::aac {
namespace {

constexpr int32_t kMaxBitRatePerChannel = 288000;
// Entry 0 of the buffer map belongs to the PCM, so units get one entry fewer than the map has.
constexpr int32_t kMaxUnitsPerSample = kAacBufferMapEntries - 1;
// The most samples held waiting for units. Above 48000 / 1024 frames per
// second (50, 59.94, 60) a frame brings less than one AAC frame of sound,
// so some samples find no unit ready when they could leave: waiting for one
// for every sample would hold one more sample every few frames for the
// whole run. Beyond this many (more than the encoder's start-up delay at
// any frame rate) the oldest leaves with the units there are, none or more.
constexpr size_t kMaxHeldSamples = 8;

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

}  // namespace

// Builds a fixed 27-byte MPEG-4 ES descriptor. The nested lengths depend on each other: 17 is 13
// bytes of decoder fields plus the 4-byte 0x05 part, and 25 is 3 + 19 + 3. A change to any part
// must change the lengths around it.
std::vector<uint8_t> esDescriptor(int32_t bitRate, int32_t channels, int32_t rateIndex) {
  const uint32_t rate = uint32_t(bitRate), buffer = rate / 8;
  // Eight channels are coded as channel configuration 7 in AAC; smaller counts are written as they
  // are.
  const uint32_t configuration = channels == 8 ? 7 : uint32_t(channels);
  std::vector<uint8_t> d = {0x03, 25, 0, 0, 0, 0x04, 17, 0x40, 5 << 2 | 1,
                            uint8_t(buffer >> 16), uint8_t(buffer >> 8), uint8_t(buffer)};
  // The rate goes in twice, as the maximum and then the average bit rate.
  put32(d, rate);
  put32(d, rate);
  // Object type 2 (AAC-LC), rate index and channel configuration, packed from the top bit. Rate
  // index 3 with 2 channels gives 0x1000 + 0x180 + 0x10 = 0x1190.
  const uint16_t config = uint16_t(2 << 11 | (rateIndex & 0xF) << 7 | (configuration & 0xF) << 3);
  for (uint8_t b : {uint8_t(0x05), uint8_t(2), uint8_t(config >> 8), uint8_t(config), uint8_t(0x06), uint8_t(1),
                    uint8_t(2)})
    d.push_back(b);
  return d;
}

AacEncoderFilter::AacEncoderFilter()
    : ChainFilter({.missingRecord = kStatusWrongPointer, .setPropertyAnswersNext = true, .caught = kStatusEncodeFailed}) {}

AacEncoderFilter::~AacEncoderFilter() {
  for (TRVSample* s : held_) s->release();
  safeRelease(&logger_);
}

void AacEncoderFilter::log(const std::string& text) {
  if (logger_ != nullptr) logger_->log(kLogError, text.c_str(), this, "AACEncoder::process", 0);
}

// Every record moves the channel count on, even one that is not to be encoded, since its channels
// still take room in the interleaved sound. After a 2-channel record, the next track starts at
// channel 2.
void AacEncoderFilter::takeTrack(TRVProperty& record) {
  const int32_t channels = record.read<int32_t>(8);
  const uint32_t first = announcedChannels_;
  announcedChannels_ += uint32_t(std::max(channels, 0));
  if (record.read<int32_t>(156) != 1) return;
  Track t;
  t.index = record.read<int32_t>(4);
  t.channels = channels;
  t.bytesPerSample = record.read<int32_t>(20) / 8;
  t.bitRate = record.read<int32_t>(164);
  t.firstChannel = int32_t(first);
  // A track that names its rate is coded at it; the engine's sound is 48 kHz.
  const int32_t named = record.read<int32_t>(24);
  if (named > 0 && samplingFrequencyIndex(uint32_t(named)) >= 0) t.sampleRate = uint32_t(named);
  const std::vector<uint8_t> descriptor = esDescriptor(t.bitRate, channels, samplingFrequencyIndex(t.sampleRate));
  // The descriptor is written into the caller's record, which setProperty then passes on, so the
  // next filter sees the track with it.
  record.write<int32_t>(168, 2);
  record.write<uint32_t>(176, uint32_t(descriptor.size()));
  std::memcpy(record.bytes + 180, descriptor.data(), descriptor.size());
  tracks_.push_back(std::move(t));
}

// An exception never stops the record from going down the chain; only one thrown by a drain is
// remembered as a failure.
TRVStatus AacEncoderFilter::setProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  try {
    switch (record->id()) {
      case kPropLogger:
        holdReference(logger_, record->read<TRVLogger*>(4));
        break;
      case kPropAudioTrack:
        takeTrack(*record);
        break;
      case kPropDrain:
        // The end of the stream reports a drain that lost units or samples.
        if (record->read<int32_t>(8) != 0) keepFailure(flush());
        break;
      default:
        break;
    }
  } catch (...) {
    if (record->id() == kPropDrain) keepFailure(kStatusEncodeFailed);
  }
  return ChainFilter::setProperty(record);
}

bool AacEncoderFilter::setUp() {
  if (tracks_.empty()) return false;
  for (Track& t : tracks_) {
    t.faac.reset();
    if (t.channels <= 0 || t.bytesPerSample < 2 || t.bytesPerSample > 4 ||
        uint32_t(t.firstChannel + t.channels) > announcedChannels_ || t.bytesPerSample != tracks_[0].bytesPerSample)
      return false;
    uint32_t maxOutput = 0;
    t.faac = FaacEncoder::open(t.sampleRate, uint32_t(t.channels), &t.inputSamples, &maxOutput);
    if (!t.faac) return false;
    t.outputCapacity = 4 * maxOutput;
    t.block.assign(size_t(t.inputSamples) * size_t(t.bytesPerSample), 0);
    t.output.assign(t.outputCapacity, 0);
    t.units.clear();
    t.pending = t.written = t.read = 0;
    FaacConfiguration c = t.faac->configuration();
    c.mpegVersion = 0;
    c.aacObjectType = 2;
    c.allowMidside = 1;
    c.useLfe = 1;
    c.useTns = 1;
    c.bitRate = std::min(t.bitRate / t.channels, kMaxBitRatePerChannel);
    c.bandWidth = 48000;
    c.outputFormat = 1;
    c.inputFormat = t.bytesPerSample - 1;
    if (!t.faac->setConfiguration(c)) {
      t.faac.reset();
      return false;
    }
  }
  bytesPerFrame_ = uint32_t(tracks_[0].bytesPerSample) * announcedChannels_;
  // A part frame kept over a drain completes with the next buffer, unless
  // the sample frame is no longer than it.
  if (partFrame_.size() >= bytesPerFrame_) partFrame_.clear();
  return bytesPerFrame_ > 0;
}

// Appends to the track's output and returns true only when bytes came out. Zero bytes is normal
// while the encoder is filling, and flush() uses it to know the encoder is empty.
bool AacEncoderFilter::encode(Track& t, const uint8_t* pcm, uint32_t samples) {
  const int32_t n = t.faac->encode(pcm, samples, t.output.data() + t.written, t.outputCapacity - t.written);
  if (n > 0) t.written += uint32_t(n);
  // The sound of a refused encode (or the frames a refused drain held) is
  // lost: the end of the stream reports it.
  if (n < 0) keepFailure(kStatusEncodeFailed);
  return n > 0;
}

void AacEncoderFilter::parse(Track& t) {
  while (t.written - t.read >= 7) {
    const uint8_t* f = t.output.data() + t.read;
    if (f[0] != 0xFF || (f[1] & 0xF0) != 0xF0) break;
    // The 13-bit length includes the header. With f[3] & 3 = 0, f[4] = 46 and f[5] >> 5 = 3 it is
    // 368 + 3 = 371.
    const uint32_t length = uint32_t(f[3] & 3) << 11 | uint32_t(f[4]) << 3 | f[5] >> 5;
    if (length < 7 || t.written - t.read < length) break;
    // A set protection bit means no CRC, which makes the header two bytes shorter.
    const uint32_t header = (f[1] & 1) != 0 ? 7 : 9;
    t.read += length;
    // Each unit is copied out, so the output buffer can be reused at once.
    if (length > header) t.units.emplace_back(f + header, f + length);
    if (t.read == t.written) t.read = t.written = 0;
  }
  // Parsed bytes before what stays make room for the next encode.
  if (t.read > 0) {
    std::memmove(t.output.data(), t.output.data() + t.read, t.written - t.read);
    t.written -= t.read;
    t.read = 0;
  }
}

void AacEncoderFilter::encodeFrames(Track& t, const uint8_t* pcm, uint32_t frames) {
  const uint32_t bytes = uint32_t(t.bytesPerSample);
  const uint32_t trackFrame = bytes * uint32_t(t.channels);
  const uint32_t blockFrames = t.inputSamples / uint32_t(t.channels);
  const uint8_t* source = pcm + size_t(t.firstChannel) * bytes;
  uint32_t done = 0;
  while (done < frames) {
    const uint32_t left = frames - done;
    // The direct path is taken only with nothing pending, or sound would be encoded out of order.
    // With 1024-frame blocks and 1920-frame samples, the first sample encodes 1024 and leaves 896;
    // the second tops the block up with 128, encodes 1024 directly and leaves 768.
    if (t.pending == 0 && left >= blockFrames) {
      // A whole block straight from the sample.
      scratch_.resize(size_t(blockFrames) * trackFrame);
      for (int32_t c = 0; c < t.channels; ++c)
        copyAudioSamples(source + size_t(done) * bytesPerFrame_ + size_t(c) * bytes, scratch_.data() + size_t(c) * bytes,
                         bytesPerFrame_, trackFrame, blockFrames, t.bytesPerSample, t.bytesPerSample, false);
      encode(t, scratch_.data(), t.inputSamples);
      done += blockFrames;
    } else {
      const uint32_t room = (uint32_t(t.block.size()) - t.pending) / trackFrame;
      const uint32_t take = std::min(left, room);
      for (int32_t c = 0; c < t.channels; ++c)
        copyAudioSamples(source + size_t(done) * bytesPerFrame_ + size_t(c) * bytes,
                         t.block.data() + t.pending + size_t(c) * bytes, bytesPerFrame_, trackFrame, take,
                         t.bytesPerSample, t.bytesPerSample, false);
      t.pending += take * trackFrame;
      done += take;
      if (t.pending == t.block.size()) {
        encode(t, t.block.data(), t.inputSamples);
        t.pending = 0;
      }
    }
    parse(t);
  }
}

TRVSample* AacEncoderFilter::emit(bool flushing) {
  if (held_.empty() || (!flushing && held_.size() < 2)) return nullptr;
  if (!flushing && held_.size() <= kMaxHeldSamples)
    for (const Track& t : tracks_)
      if (t.faac && t.units.empty()) return nullptr;
  TRVSample* input = held_.front();
  TRVDataSample* pcm = input->getAudio();
  std::vector<uint32_t> sizes = {uint32_t(pcm->getSize(0))};
  AacBufferMap map;
  map.tracks[0] = -1;
  std::vector<size_t> taken;  // units that go, per track
  for (const Track& t : tracks_) {
    size_t n = 0;
    for (; n < t.units.size() && int32_t(sizes.size()) <= kMaxUnitsPerSample; ++n) {
      map.tracks[sizes.size()] = t.index;
      sizes.push_back(uint32_t(t.units[n].size()));
    }
    taken.push_back(n);
  }
  map.count = int32_t(sizes.size());
  TRVDataSample* audio = nullptr;
  if (createWritableDataSample(&audio, nullptr, sizes.data(), sizes.data(), int32_t(sizes.size()), nullptr, nullptr) !=
      kStatusOk)
    return nullptr;
  std::memcpy(audio->getBuffer(0), pcm->getBuffer(0), sizes[0]);
  size_t buffer = 1;
  for (size_t i = 0; i < tracks_.size(); ++i) {
    std::deque<std::vector<uint8_t>>& units = tracks_[i].units;
    for (size_t k = 0; k < taken[i]; ++k, ++buffer)
      std::memcpy(audio->getBuffer(int32_t(buffer)), units[k].data(), units[k].size());
    units.erase(units.begin(), units.begin() + long(taken[i]));
  }
  audio->setMetadata(kMetaAacBufferMap, &map, sizeof(map));
  TRVSample* out = nullptr;
  createSample(&out, input->getVideo(), audio, input->getData(), input->getExtra(), input->getType(),
               input->getValue(), input->getRateDenominator(), input->getFrameNumber(), input->getTimecode());
  audio->release();
  held_.pop_front();
  input->release();
  return out;
}

// Stops at the first real refusal with later samples still held. A request for more data does not
// stop it.
TRVStatus AacEncoderFilter::sendAll(bool flushing) {
  TRVStatus last = kStatusOk;
  while (TRVSample* out = emit(flushing)) {
    last = next() != nullptr ? next()->process(out) : kStatusOk;
    out->release();
    if (last != kStatusOk && last != kStatusNeedMoreData) return last;
  }
  return last;
}

TRVStatus AacEncoderFilter::process(TRVSample* sample) {
  try {
    TRVDataSample* audio = sample != nullptr ? sample->getAudio() : nullptr;
    if (audio == nullptr || tracks_.empty()) return next() != nullptr ? next()->process(sample) : kStatusWrongPointer;
    if (audio->getBufferCount() < 1 || audio->getBuffer(0) == nullptr || audio->getSize(0) <= 0) {
      log("sample has no video data, frame number - " + std::to_string(sample->getFrameNumber()));
      return kStatusWrongData;
    }
    if (!started_) {
      if (!setUp()) return kStatusNotInitialized;
      started_ = true;
    }
    sample->addRef();
    held_.push_back(sample);
    const auto* pcm = static_cast<const uint8_t*>(audio->getBuffer(0));
    uint32_t size = uint32_t(audio->getSize(0));
    // A buffer need not end with a whole sample frame: the part frame at its
    // end is completed by the next buffer's first bytes, so no sound is lost
    // and the sound that follows is not read out of step.
    if (!partFrame_.empty()) {
      const uint32_t take = std::min(size, bytesPerFrame_ - uint32_t(partFrame_.size()));
      partFrame_.insert(partFrame_.end(), pcm, pcm + take);
      pcm += take;
      size -= take;
      if (partFrame_.size() == bytesPerFrame_) {
        for (Track& t : tracks_)
          if (t.faac) encodeFrames(t, partFrame_.data(), 1);
        partFrame_.clear();
      }
    }
    const uint32_t frames = size / bytesPerFrame_;
    for (Track& t : tracks_)
      if (t.faac) encodeFrames(t, pcm, frames);
    partFrame_.insert(partFrame_.end(), pcm + size_t(frames) * bytesPerFrame_, pcm + size);
    return sendAll(false);
  } catch (...) {
    return kStatusEncodeFailed;
  }
}

TRVStatus AacEncoderFilter::flush() {
  if (!started_) return kStatusOk;
  for (Track& t : tracks_) {
    if (!t.faac) continue;
    if (t.pending > 0) {
      // A part-filled block is passed with its true sample count, not padded.
      encode(t, t.block.data(), t.pending / uint32_t(t.bytesPerSample));
      t.pending = 0;
      parse(t);
    }
    while (encode(t, nullptr, 0)) parse(t);
    parse(t);
  }
  TRVStatus status = sendAll(true);
  if (status == kStatusNeedMoreData) status = kStatusOk;
  // A sample still held did not leave: the next filter refused one, or no
  // sample could be made for it.
  if (status == kStatusOk && !held_.empty()) status = kStatusOutOfMemory;
  // With nothing held, the next sample opens new encoders, and a second flush returns at once.
  if (held_.empty()) started_ = false;
  return status;
}

// The first failure wins; later ones do not replace it.
void AacEncoderFilter::keepFailure(TRVStatus status) {
  if (failure_ == kStatusOk && status != kStatusNeedMoreData) failure_ = status;
}

TRVStatus AacEncoderFilter::endOfStream(int32_t flag, int32_t status) {
  try {
    keepFailure(flush());
  } catch (...) {
    keepFailure(kStatusEncodeFailed);
  }
  // A sound that ends inside a sample frame: no encoder takes part of one,
  // so those last bytes are left out, and said so. (A drain within the
  // stream keeps them for the next buffer.)
  if (!partFrame_.empty()) {
    if (logger_ != nullptr) {
      const std::string text = "the sound ends with " + std::to_string(partFrame_.size()) +
                               " bytes of a part sample frame, left out of the AAC tracks";
      logger_->log(kLogWarning, text.c_str(), this, "AACEncoder::endOfStream", __LINE__);
    }
    partFrame_.clear();
  }
  const TRVStatus failure = failure_;
  failure_ = kStatusOk;
  return next() != nullptr ? passEndOfStreamAfter(flag, status, failure) : kStatusOk;
}

}  // namespace trv::aac
