#include "ff_aac_decoder.h"

#include <algorithm>
#include <cstring>

#include <trv/glue/aac_units.h>
#include <trv/glue/timecode.h>
#include <trv/property.h>
#include <trv/property_ids.h>
#include <trv/property_payloads.h>

#include "pcm_conversion.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace trv::codecs {
namespace {

constexpr uint32_t kRingBytes = 32032;     // rounded up by the ring to 8192 floats
constexpr int32_t kScratchSamples = 64064;  // one channel's floats on their way out
constexpr int32_t kSkipModulus = 1024;

// The entries of the audio part's track map: entry i + 1 names the track of
// buffer i, -1 a buffer for PCM; only entries the metadata really holds.
struct TrackMap {
  const int32_t* entries = nullptr;
  int32_t buffers = 0;
  int32_t track(int32_t buffer) const { return entries[buffer + 1]; }
};

TrackMap trackMap(TRVDataSample* audio) {
  TrackMap map;
  const auto* entries = static_cast<const int32_t*>(audio->getMetadata(kMetaAacBufferMap));
  const int32_t bytes = audio->getMetadataSize(kMetaAacBufferMap);
  if (entries == nullptr || bytes < 4) return map;
  const int32_t held = std::min(bytes / 4 - 1, kAacBufferMapEntries);
  map.entries = entries;
  map.buffers = std::clamp(std::min(entries[0], audio->getBufferCount()), 0, held);
  return map;
}

// A plain AAC-LC configuration at 48 kHz: no SBR or PS can change its rate or
// channels, so the codec's channels from it are those it decodes.
bool plainLcAt48k(const std::vector<uint8_t>& configuration, uint32_t length) {
  if (length < 2) return false;
  const int objectType = configuration[0] >> 3;
  const int rateIndex = (configuration[0] & 7) << 1 | configuration[1] >> 7;
  return objectType == 2 && rateIndex == 3;
}

}  // namespace

FFAACDecoder::FFAACDecoder()
    : ChainFilter({.missingRecord = kStatusWrongPointer, .caught = kStatusDecodeFailed}),
      scratch_(kScratchSamples, 0.0f) {}

FFAACDecoder::~FFAACDecoder() {
  releasePending();
  safeRelease(&logger_);
}

void FFAACDecoder::releasePending() {
  for (TRVSample* s : pending_) s->release();
  pending_.clear();
  pendingSilent_.clear();
}

void FFAACDecoder::takeProperty(const TRVProperty& record) {
  switch (record.id()) {
    case kPropLogger:
      holdReference(logger_, record.read<TRVLogger*>(4));
      break;
    case kPropAudioTrack: {
      Track track;
      if (record.read<int32_t>(156) == 1) {
        track.coded = true;
        track.layoutPending = true;
        track.bytesPerSample = record.read<int32_t>(20) / 8;
        const uint32_t length =
            std::min<uint32_t>(record.read<uint32_t>(436), prop::kAudioTrackSecondConfigBytes);
        if (length > 0) {
          track.configuration.assign(record.bytes + 440, record.bytes + 440 + length);
          track.configuration.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
          track.configurationLength = length;
        } else {
          track.channels = record.read<int32_t>(8);
          track.sampleRate = record.read<int32_t>(24);
        }
      }
      tracks_[record.read<int32_t>(4)] = std::move(track);
      open_ = false;
      break;
    }
    case kPropFrameRate:
      rateNumerator_ = record.read<int32_t>(4);
      rateDenominator_ = record.read<int32_t>(8);
      break;
    case kPropStartOffset:
      startOffset_ = record.read<int32_t>(4);
      break;
    default:
      break;
  }
}

TRVStatus FFAACDecoder::getProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  if (record->id() != kPropAudioTrack) return kStatusOk;
  const auto found = tracks_.find(record->read<int32_t>(4));
  if (found == tracks_.end()) return kStatusNoData;
  const Track& t = found->second;
  record->write<int32_t>(156, t.coded ? 1 : -1);
  record->write<int32_t>(8, t.channels);
  if (t.coded) {
    record->write<int32_t>(172, t.frameSize);
    record->write<int32_t>(24, t.sampleRate);
  }
  return kStatusOk;
}

bool FFAACDecoder::open() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) return false;
  if (!packet_) {
    AVPacket* p = av_packet_alloc();
    if (p == nullptr) return false;
    packet_ = std::shared_ptr<AVPacket>(p, [](AVPacket* q) { av_packet_free(&q); });
  }
  if (!frame_) {
    AVFrame* f = av_frame_alloc();
    if (f == nullptr) return false;
    frame_ = std::shared_ptr<AVFrame>(f, [](AVFrame* q) { av_frame_free(&q); });
  }
  for (auto& [index, track] : tracks_) {
    if (track.context) continue;  // opened before; a track described again opens alone
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (c == nullptr) return false;
    track.context = std::shared_ptr<AVCodecContext>(c, [](AVCodecContext* p) {
      p->extradata = nullptr;  // the configuration stays the track's
      p->extradata_size = 0;
      avcodec_free_context(&p);
    });
    if (track.configurationLength == 0) {
      if (track.channels > 0) av_channel_layout_default(&c->ch_layout, track.channels);
      c->sample_rate = track.sampleRate;
    } else {
      c->extradata = track.configuration.data();
      c->extradata_size = static_cast<int>(track.configurationLength);
    }
    track.buffered = 0;
    if (avcodec_open2(c, codec, nullptr) < 0) {
      track.context.reset();
      return false;
    }
  }
  return true;
}

void FFAACDecoder::makeRings(Track& track, int32_t channels) {
  channels = std::max(channels, 0);
  if (static_cast<int32_t>(track.rings.size()) > channels) track.rings.erase(track.rings.begin() + channels, track.rings.end());
  while (static_cast<int32_t>(track.rings.size()) < channels) track.rings.emplace_back(kRingBytes);
}

void FFAACDecoder::takeFirstFrame(Track& track) {
  const AVCodecContext* c = track.context.get();
  track.frameSize = c->frame_size > 0 ? c->frame_size : frame_->nb_samples;
  track.sampleRate = c->sample_rate;
  track.channels = c->ch_layout.nb_channels;
  makeRings(track, track.channels);
  track.layoutPending = false;
}

void FFAACDecoder::writeRings(Track& track, const float* const* planes, int32_t offset, int32_t count) {
  // The rings keep no fill level: what would overrun the audio still waiting
  // in them is dropped, never written over it.
  const int32_t room = kRingSamples - track.buffered;
  const int32_t n = std::clamp(count, 0, std::max(room, 0));
  if (n == 0) return;
  for (size_t c = 0; c < track.rings.size(); ++c) {
    const float* plane = planes != nullptr ? planes[c] + offset : scratch_.data();
    if (planes == nullptr) std::fill_n(scratch_.data(), n, 0.0f);
    track.rings[c].write(reinterpret_cast<const uint8_t*>(plane), n * 4);
  }
  track.buffered += n;
}

bool FFAACDecoder::collect(Track& track) {
  for (;;) {
    const int received = avcodec_receive_frame(track.context.get(), frame_.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
    if (received < 0) return false;
    struct FrameUnref {
      AVFrame* f;
      ~FrameUnref() { av_frame_unref(f); }
    } unref{frame_.get()};
    if (track.layoutPending) takeFirstFrame(track);
    if (track.frameSize == 0) track.frameSize = frame_->nb_samples;
    // Only planar float is what the rings hold; a frame of another layout
    // or channel count is a decode failure, not audio read wrongly.
    if (frame_->format != AV_SAMPLE_FMT_FLTP || frame_->ch_layout.nb_channels != static_cast<int>(track.rings.size()))
      return false;
    const int32_t skip = std::min(track.skip, frame_->nb_samples);
    const int32_t n = frame_->nb_samples - skip;
    const bool fits = n <= kRingSamples - track.buffered;
    writeRings(track, reinterpret_cast<const float* const*>(frame_->extended_data), skip, n);
    track.skip -= skip;
    if (!fits) return false;
  }
}

bool FFAACDecoder::takeConfiguredLayout(Track& track) {
  if (!track.layoutPending) return true;
  if (!track.context || !plainLcAt48k(track.configuration, track.configurationLength)) return false;
  const int32_t channels = track.context->ch_layout.nb_channels;
  if (channels <= 0) return false;
  track.channels = channels;
  track.sampleRate = 48000;
  makeRings(track, channels);
  track.layoutPending = false;
  return true;
}

void FFAACDecoder::startSilence(Track& track, int32_t samples) {
  if (samples <= 0) return;
  if (track.layoutPending) {
    const int32_t channels = track.context ? track.context->ch_layout.nb_channels : 0;
    if (channels <= 0) return;
    makeRings(track, channels);
  }
  writeRings(track, nullptr, 0, samples);
}

void FFAACDecoder::fillSilence(Track& track) {
  if (track.layoutPending) {
    // The configuration gave the codec its channels even when no frame came out.
    const int32_t channels = track.context ? track.context->ch_layout.nb_channels : 0;
    if (channels <= 0) return;
    makeRings(track, channels);
  }
  const int32_t length = track.frameSize > 0 ? track.frameSize : kSkipModulus;
  const int32_t skip = std::min(track.skip, length);
  track.skip -= skip;
  writeRings(track, nullptr, 0, length - skip);
}

bool FFAACDecoder::decodeUnit(Track& track, const uint8_t* data, int32_t size) {
  // FFmpeg may read AV_INPUT_BUFFER_PADDING_SIZE bytes past the data: it gets
  // a zero-padded copy, never the sample's own buffer.
  padded_.assign(data, data + size);
  padded_.resize(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  packet_->data = padded_.data();
  packet_->size = size;
  int sent = avcodec_send_packet(track.context.get(), packet_.get());
  bool collected = true;
  if (sent == AVERROR(EAGAIN)) {
    collected = collect(track);
    sent = avcodec_send_packet(track.context.get(), packet_.get());
  }
  packet_->data = nullptr;
  packet_->size = 0;
  if (sent < 0) return false;
  return collect(track) && collected;
}

TRVStatus FFAACDecoder::process(TRVSample* sample) {
  try {
    TRVDataSample* audio = sample != nullptr ? sample->getAudio() : nullptr;
    if (audio == nullptr) return next() != nullptr ? next()->process(sample) : kStatusWrongPointer;
    if (!open_) open_ = open();
    if (!open_) return kStatusNotInitialized;
    sample->addRef();
    pending_.push_back(sample);
    pendingSilent_.push_back(0);
    const TrackMap map = trackMap(audio);
    const trv::AacUnitNumbers numbers = trv::aacUnitNumbers(audio);
    if (resync_) {
      int64_t skip = audioSamplesBeforeFrame(sample->getFrameNumber() + startOffset_, rateNumerator_,
                                             rateDenominator_) % kSkipModulus;
      if (skip < 0) skip = 0;
      for (auto& [index, track] : tracks_) {
        track.skip = static_cast<int32_t>(skip);
        track.nextUnit = -1;
        track.ended = false;
      }
    }
    resync_ = false;
    bool failed = false;
    for (auto& [index, track] : tracks_) track.unitThisFrame = false;
    for (int32_t i = 0; i < map.buffers; ++i) {
      const int32_t index = map.track(i);
      if (index == -1) continue;
      const auto found = tracks_.find(index);
      if (found == tracks_.end()) continue;
      Track& track = found->second;
      // A unit the previous frame already brought (the reader's priming
      // unit) is decoded once.
      const int32_t unit = numbers.unit(i);
      // A unit decoded already still says the frame has the track's sound.
      track.unitThisFrame = true;
      if (unit >= 0) {
        if (unit < track.nextUnit) continue;
        // A track's first numbered unit, in the first frame or in the frame
        // its sound begins (after a lead-in), says itself how much of it
        // comes before the frame, and how much of the frame comes before
        // its sound.
        if (track.nextUnit < 0) {
          track.skip = std::max(numbers.lead(i), 0);
          if (track.coded) startSilence(track, numbers.silenceBefore(i));
        }
        track.nextUnit = unit + 1;
      }
      const auto* data = static_cast<const uint8_t*>(audio->getBuffer(i));
      const int32_t size = data != nullptr ? std::max(audio->getSize(i), 0) : 0;
      track.unitThisFrame = true;
      track.ended = false;
      if (!track.coded || decodeUnit(track, data, size)) continue;
      fillSilence(track);
      failed = true;
    }
    // A reader gives each frame every unit its sound needs (a numbered
    // first unit places the frame in it): a track that brings none while
    // the oldest waiting sample still lacks sound has ended (or not begun),
    // and the samples go on, not held with their pictures to the end.
    TRVDataSample* oldest = pending_.front()->getAudio();
    const int32_t wanted = samplesWanted(pending_.front(), oldest);
    for (auto& [index, track] : tracks_) {
      if (!track.coded || track.unitThisFrame) continue;
      if (index >= 0 && index < 64) pendingSilent_.back() |= uint64_t{1} << index;
      if (pending_.size() > 1 && track.buffered < wanted) track.ended = true;
    }
    // Every sample that can go goes: samples that waited for a track's
    // first units (which give the layout) follow each other out, not one a
    // frame, which would keep them and the sound after them waiting.
    TRVStatus emitted = emit(false);
    while (emitted == kStatusOk && !pending_.empty()) {
      const size_t waiting = pending_.size();
      const TRVStatus more = emit(false);
      if (pending_.size() == waiting) break;
      emitted = more;
    }
    if (failed) return kStatusDecodeFailed;
    return emitted;
  } catch (...) {
    return kStatusDecodeFailed;
  }
}

bool FFAACDecoder::computeLayout() {
  int32_t total = 0;
  int32_t bytes = bytesPerSample_;
  for (const auto& [index, track] : tracks_) {
    if (!track.coded) continue;
    bytes = track.bytesPerSample;
    if (track.layoutPending) return false;
  }
  for (auto& [index, track] : tracks_) {
    track.firstOutputChannel = total;
    total += track.channels;
  }
  totalChannels_ = total;
  bytesPerSample_ = bytes;
  bytesPerFrame_ = bytes * total;
  layoutPending_ = false;
  return true;
}

int32_t FFAACDecoder::pcmIndex(TRVDataSample* audio) {
  const TrackMap map = trackMap(audio);
  int32_t found = -1;
  for (int32_t i = 0; i < map.buffers; ++i)
    if (map.track(i) == -1) found = i;
  return found;
}

uint8_t* FFAACDecoder::pcmBuffer(TRVDataSample* audio) {
  const int32_t i = pcmIndex(audio);
  return i >= 0 ? static_cast<uint8_t*>(audio->getBuffer(i)) : nullptr;
}

int32_t FFAACDecoder::samplesWanted(TRVSample* sample, TRVDataSample* audio) const {
  int32_t n = audioSamplesPerFrame(sample->getFrameNumber(), rateNumerator_, rateDenominator_);
  const uint8_t* output = pcmBuffer(audio);
  const int32_t outputSize = output != nullptr ? std::max(audio->getSize(pcmIndex(audio)), 0) : 0;
  if (output != nullptr && outputSize != 0 && bytesPerFrame_ != 0) n = outputSize / bytesPerFrame_;
  return std::clamp(n, 0, kRingSamples);
}

TRVStatus FFAACDecoder::emit(bool flush) {
  if (pending_.empty()) return kStatusNeedMoreData;
  // A sample before a track's sound begins need not wait for its first
  // units when the track's configuration already gives its layout.
  if (layoutPending_)
    for (auto& [index, track] : tracks_)
      if (track.coded && track.layoutPending && index >= 0 && index < 64 && (pendingSilent_.front() >> index & 1) != 0)
        takeConfiguredLayout(track);
  if (layoutPending_ && !computeLayout()) return kStatusNeedMoreData;
  // Sound this decoder cannot give at 48 kHz, or in samples of 1 to 4 whole
  // bytes, is refused, never left out of samples that go on as if they held
  // it.
  for (const auto& [index, track] : tracks_)
    if (track.coded && (track.sampleRate != 48000 || track.bytesPerSample < 1 || track.bytesPerSample > 4))
      return kStatusUnsupportedFile;
  TRVSample* sample = pending_.front();
  TRVDataSample* audio = sample->getAudio();
  const int32_t n = samplesWanted(sample, audio);
  uint8_t* output = pcmBuffer(audio);
  const int32_t outputSize = output != nullptr ? std::max(audio->getSize(pcmIndex(audio)), 0) : 0;
  const uint64_t silent = pendingSilent_.front();
  const auto silentIn = [silent](int32_t index) { return index >= 0 && index < 64 && (silent >> index & 1) != 0; };
  for (const auto& [index, track] : tracks_)
    if (track.coded && !silentIn(index) && track.buffered < n && !flush && !track.ended) return kStatusNeedMoreData;
  pending_.pop_front();
  pendingSilent_.pop_front();
  struct Release {
    TRVSample* s;
    ~Release() { s->release(); }
  } release{sample};
  for (auto& [index, track] : tracks_) {
    if (!track.coded) continue;
    // A track whose sound has ended gives what it holds; the rest of its
    // channels stay as the reader cleared them, and the other tracks still
    // give their whole frame.
    const int32_t taken = silentIn(index) ? 0 : std::min(n, track.buffered);
    // Rows written: never more than the output buffer holds.
    const int32_t rows = bytesPerFrame_ > 0 ? std::min(taken, outputSize / bytesPerFrame_) : 0;
    for (size_t c = 0; c < track.rings.size(); ++c) {
      track.rings[c].read(reinterpret_cast<uint8_t*>(scratch_.data()), taken * 4);
      const int32_t channel = track.firstOutputChannel + static_cast<int32_t>(c);
      if (output == nullptr || rows == 0 || channel >= totalChannels_) continue;
      storeFloatSamples(scratch_.data(), rows, output + static_cast<int64_t>(bytesPerSample_) * channel,
                        bytesPerFrame_, bytesPerSample_);
    }
    track.buffered -= taken;
  }
  return next() != nullptr ? next()->process(sample) : kStatusOk;
}

TRVStatus FFAACDecoder::endOfStream(int32_t flag, int32_t status) {
  // A frame refused here (the filter behind failed, or sound this decoder
  // cannot give) leaves the frames after it unsent: the stream did not end
  // whole.
  TRVStatus failure = kStatusOk;
  try {
    if (open_) {
      packet_->data = nullptr;
      packet_->size = 0;
      for (auto& [index, track] : tracks_) {
        if (!track.context) continue;
        avcodec_send_packet(track.context.get(), packet_.get());
        collect(track);
      }
      // Each emit passes one sample on or stops: the drain ends with the
      // queue. A filter after this one that holds what it takes answers
      // "need more data"; the samples after it still go on.
      while (!pending_.empty()) {
        const size_t waiting = pending_.size();
        const TRVStatus emitted = emit(true);
        if (emitted != kStatusOk && emitted != kStatusNeedMoreData) {
          failure = emitted;
          break;
        }
        if (pending_.size() == waiting) break;
      }
      for (auto& [index, track] : tracks_) {
        if (!track.context) continue;
        while (avcodec_receive_frame(track.context.get(), frame_.get()) == 0) av_frame_unref(frame_.get());
        track.buffered = 0;
        avcodec_flush_buffers(track.context.get());
        if (!track.layoutPending)
          for (auto& ring : track.rings) setPairByMask(ring.positions(), 0, 3);
      }
    }
  } catch (...) {
    failure = kStatusDecodeFailed;
  }
  releasePending();
  resync_ = true;
  const TRVStatus passed = passEndOfStreamAfter(flag, status, failure);
  return failure != kStatusOk ? failure : passed;
}

}  // namespace trv::codecs
