// The audio playback filter: a queue of frames between the producer (a
// player's loop) and the device's buffer requests. The producer appends;
// only the buffer requests (or, with a stalled device, the producer after
// stopping it) take the oldest entry off. The lock guards appending,
// peeking at the oldest entry and removing it; the entry itself is worked
// on outside it.
#include "vorlan/player/audio_playback_filter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

#include "nominal_frame.h"
#include "trv/glue/ref_counted.h"
#include "trv/glue/timecode.h"
#include "trv/identifiers.h"
#include "trv/property.h"
#include "trv/sample.h"

namespace vorlan::player {
namespace {

constexpr int32_t kStartAbove = 5;      // queued frames that start a stopped device
constexpr int32_t kHoldAbove = 10;      // queued frames that hold the producer
constexpr int32_t kHoldStepMs = 10;
constexpr int32_t kStalledSteps = 100;  // about a second without the device taking a frame
constexpr int32_t kStarvedLimit = 1000;  // empty buffer requests before the stream completes
constexpr int32_t kMaxChannels = 1024;
constexpr int32_t kMaxBytesPerSample = 8;

struct Entry {
  TRVSample* sample = nullptr;
  int32_t bytesPerSample = 0;
  int32_t channels = 0;
  int32_t frameBytes = 0;
  int32_t frames = 0;
  int32_t remaining = 0;
  const uint8_t* position = nullptr;
  bool started = false;
  bool reverse = false;
};

int32_t bufferSize(TRVDataSample* audio) {
  if (!audio || audio->getBufferCount() < 1) return 0;
  return std::max(audio->getSize(0), 0);
}

class AudioPlaybackFilter final : public trv::RefCounted<TRVFilter>, public AudioRenderer {
 public:
  AudioPlaybackFilter(const AudioLayout& layout, Sleeper& sleeper)
      : bytesPerSample_(layout.bytesPerSample),
        channels_(layout.channels),
        sampleRate_(layout.sampleRate),
        rateNumerator_(layout.rateNumerator),
        rateDenominator_(layout.rateDenominator),
        sleeper_(sleeper) {}

  void attach(std::unique_ptr<AudioOutput> device) {
    device_ = std::move(device);
    deviceOpen_ = device_ && device_->open(sampleRate_, this);
  }

  const char* getName() override { return "fno audio out filter"; }

  TRVStatus setProperty(TRVProperty* record) override {
    if (!record) return kStatusWrongPointer;
    if (record->id() == kPropPlaybackState) {
      channelPair_.store(record->read<int32_t>(4));
      muteLeft_.store(record->read<int32_t>(8) != 0);
      muteRight_.store(record->read<int32_t>(12) != 0);
      volume_.store(static_cast<float>(record->read<double>(16)));
    } else if (record->id() == kPropDirection) {
      reverse_.store(record->read<int32_t>(4) < 0);
    }
    return kStatusOk;
  }
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }
  TRVStatus append(TRVFilter* next) override {
    if (next_) return next_->append(next);
    trv::holdReference(next_, next);
    return kStatusOk;
  }

  TRVStatus process(TRVSample* sample) override {
    if (!sample) return kStatusWrongPointer;
    if (sample->getType() == kSampleEndMarker) {
      if (next_) next_->process(sample);
      return kStatusOk;
    }
    TRVDataSample* audio = sample->getAudio();
    takeAudioFormat(audio);
    if (!deviceOpen_ || !audio || !layoutPlayable() || bufferSize(audio) < channels_ * bytesPerSample_) {
      // Paced by sleeping; in the device form only once the frames queued
      // before it have played, so that it does not overtake them.
      if (deviceOpen_ && queued_.load() > 0) {
        if (!running()) restart();
        holdWhileAbove(0);
      }
      sleeper_.sleepMs(paceMs(sample, audio));
      return next_ ? next_->process(sample) : kStatusOk;
    }
    enqueue(sample, audio);
    if (!running() && queued_.load() > kStartAbove) restart();
    holdWhileAbove(kHoldAbove);
    return kStatusOk;
  }

  TRVStatus endOfStream(int32_t flag, int32_t status) override {
    if (deviceOpen_ && !running() && queued_.load() > 0) restart();
    return next_ ? next_->endOfStream(flag, status) : kStatusOk;
  }

  bool render(int16_t* out, uint32_t frames) override {
    std::memset(out, 0, static_cast<size_t>(frames) * 4);
    const int32_t pair = channelPair_.load();
    const float gain = volume_.load();
    const bool muteLeft = muteLeft_.load(), muteRight = muteRight_.load();
    uint32_t filled = 0;
    while (filled < frames) {
      Entry* entry = oldest();
      if (!entry && underruns_.load(std::memory_order_relaxed) > kStarvedLimit) {
        // Completing: the producer restarts a completing stream as it does
        // a stopped one. Marked before a last look at the queue, so a frame
        // queued meanwhile is either seen here or restarts the stream.
        completing_.store(true);
        entry = oldest();
        if (!entry) return false;
        completing_.store(false);
      }
      if (!entry) {
        underruns_.fetch_add(1, std::memory_order_relaxed);
        return true;
      }
      if (!entry->started) {
        if (next_) next_->process(entry->sample);
        entry->started = true;
      }
      const auto k = static_cast<uint32_t>(std::min<int64_t>(entry->remaining, frames - filled));
      int16_t* target = out + 2 * static_cast<size_t>(filled);
      if (entry->bytesPerSample == 2)
        playPair<2>(*entry, target, k, pair, muteLeft, muteRight, gain);
      else if (entry->bytesPerSample == 3)
        playPair<3>(*entry, target, k, pair, muteLeft, muteRight, gain);
      entry->remaining -= static_cast<int32_t>(k);
      if (entry->remaining <= 0) {
        removeOldest();
      } else {
        const int64_t step = static_cast<int64_t>(k) * entry->frameBytes;
        entry->position += entry->reverse ? -step : step;
      }
      filled += k;
    }
    underruns_.store(0, std::memory_order_relaxed);
    return true;
  }

 private:
  ~AudioPlaybackFilter() override {
    device_.reset();
    for (Entry& entry : queue_) entry.sample->release();
    trv::safeRelease(&next_);
  }

  bool running() { return device_->active() && !completing_.load(); }
  // Cleared before the start: an unpaced device may play the queue, starve
  // and complete before the start has returned, and that mark must stay.
  void restart() {
    completing_.store(false);
    device_->restart();
  }

  void takeAudioFormat(TRVDataSample* audio) {
    if (!audio || audio->getMetadataSize(kMetaAudioFormat) < static_cast<int32_t>(sizeof(trv::AudioFormat))) return;
    const void* data = audio->getMetadata(kMetaAudioFormat);
    if (!data) return;
    trv::AudioFormat format;
    std::memcpy(&format, data, sizeof format);
    channels_ = format.channels;
    bytesPerSample_ = format.bytesPerSample;
  }
  bool layoutPlayable() const {
    return channels_ > 0 && channels_ <= kMaxChannels && bytesPerSample_ > 0 && bytesPerSample_ <= kMaxBytesPerSample;
  }
  int32_t rateForSleeping() const { return sampleRate_ > 0 ? sampleRate_ : 48000; }

  // The frame's duration: its own sample count, else the nominal one.
  int32_t paceMs(TRVSample* sample, TRVDataSample* audio) const {
    int64_t n = nominalSamples(sample->getFrameNumber(), rateNumerator_, rateDenominator_);
    const int32_t size = bufferSize(audio);
    if (size > 0 && layoutPlayable()) n = size / (channels_ * bytesPerSample_);
    return sleepFor(n);
  }
  int32_t sleepFor(int64_t samples) const {
    // Never longer than a frame lasts for the players: a sound rate of a few
    // hertz (a damaged file) would otherwise have the producer sleep minutes
    // per frame, and a player's release wait that long for its loop.
    return static_cast<int32_t>(
        std::min(static_cast<double>(samples) * 1000.0 / rateForSleeping(), double{kLongestFrameMs}));
  }

  void enqueue(TRVSample* sample, TRVDataSample* audio) {
    Entry entry;
    entry.sample = sample;
    entry.bytesPerSample = bytesPerSample_;
    entry.channels = channels_;
    entry.frameBytes = channels_ * bytesPerSample_;
    entry.frames = bufferSize(audio) / entry.frameBytes;
    entry.remaining = entry.frames;
    entry.reverse = reverse_.load();
    const auto* start = entry.frames > 0 ? static_cast<const uint8_t*>(audio->getBuffer(0)) : nullptr;
    if (!start) entry.frames = entry.remaining = 0;
    entry.position = start;
    if (start && entry.reverse) entry.position = start + static_cast<int64_t>(entry.frames - 1) * entry.frameBytes;
    sample->addRef();
    {
      std::lock_guard<std::mutex> lock(queueLock_);
      queue_.push_back(entry);
    }
    queued_.fetch_add(1);
  }

  // The oldest entry; it stays where it is while others are appended.
  Entry* oldest() {
    std::lock_guard<std::mutex> lock(queueLock_);
    return queue_.empty() ? nullptr : &queue_.front();
  }
  void removeOldest() {
    TRVSample* sample = nullptr;
    {
      std::lock_guard<std::mutex> lock(queueLock_);
      sample = queue_.front().sample;
      queue_.pop_front();
    }
    queued_.fetch_sub(1);
    sample->release();
  }

  // k sample frames of the entry's channels 2 pair and 2 pair + 1 into
  // the stereo target (16-bit samples as they are, 24-bit ones by their two
  // high bytes), scaled by a gain between 0 and 1; muted sides, channels
  // the entry lacks and gains of 0 or less stay silent.
  template <int32_t kBytes>
  static void playPair(const Entry& entry, int16_t* target, uint32_t k, int32_t pair, bool muteLeft, bool muteRight,
                       float gain) {
    if (gain <= 0.0f || pair < 0) return;
    const int64_t left = 2 * static_cast<int64_t>(pair), right = left + 1;
    const bool hasLeft = !muteLeft && left < entry.channels, hasRight = !muteRight && right < entry.channels;
    if (!hasLeft && !hasRight) return;
    const bool scaled = gain < 1.0f;
    const int64_t step = entry.reverse ? -entry.frameBytes : entry.frameBytes;
    for (uint32_t i = 0; i < k; ++i) {
      // Within the entry's remaining frames: never before its first.
      const uint8_t* frame = entry.position + static_cast<int64_t>(i) * step;
      int16_t l = hasLeft ? sampleAt<kBytes>(frame + left * kBytes) : 0;
      int16_t r = hasRight ? sampleAt<kBytes>(frame + right * kBytes) : 0;
      if (scaled) {
        l = static_cast<int16_t>(static_cast<float>(l) * gain);
        r = static_cast<int16_t>(static_cast<float>(r) * gain);
      }
      target[2 * i] = l;
      target[2 * i + 1] = r;
    }
  }
  template <int32_t kBytes>
  static int16_t sampleAt(const uint8_t* at) {
    return static_cast<int16_t>(static_cast<uint16_t>(at[kBytes - 2] | at[kBytes - 1] << 8));
  }

  // The producer waits while more than limit frames are queued (10 for a
  // frame that joins the queue). A device that takes nothing for about a
  // second is stopped, and the producer plays out the surplus itself at
  // the frames' pace.
  void holdWhileAbove(int32_t limit) {
    int32_t stalled = 0;
    int32_t seen = queued_.load();
    while (queued_.load() > limit) {
      sleeper_.sleepMs(kHoldStepMs);
      const int32_t now = queued_.load();
      if (now < seen) {
        stalled = 0;
      } else if (++stalled >= kStalledSteps) {
        device_->stop();
        paceSurplus(limit);
        stalled = 0;
      }
      seen = queued_.load();
    }
  }
  void paceSurplus(int32_t limit) {
    while (queued_.load() > limit) {
      Entry* entry = oldest();
      if (!entry->started) {
        if (next_) next_->process(entry->sample);
        entry->started = true;
      }
      sleeper_.sleepMs(sleepFor(entry->remaining));
      removeOldest();
    }
  }

  TRVFilter* next_ = nullptr;
  std::mutex queueLock_;
  std::atomic<int32_t> queued_{0};
  std::deque<Entry> queue_;
  std::atomic<int32_t> underruns_{0};
  std::atomic<bool> completing_{false};
  int32_t bytesPerSample_;
  int32_t channels_;
  int32_t sampleRate_;
  int32_t rateNumerator_;
  int32_t rateDenominator_;
  std::atomic<bool> muteLeft_{false};
  std::atomic<bool> muteRight_{false};
  std::atomic<bool> reverse_{false};
  std::atomic<float> volume_{1.0f};
  std::atomic<int32_t> channelPair_{0};
  Sleeper& sleeper_;
  bool deviceOpen_ = false;
  std::unique_ptr<AudioOutput> device_;
};

}  // namespace

TRVStatus createAudioPlaybackFilter(TRVFilter** out, const AudioLayout& layout, std::unique_ptr<AudioOutput> device,
                                    Sleeper& sleeper) {
  if (!out) return kStatusWrongPointer;
  *out = nullptr;
  auto* filter = new (std::nothrow) AudioPlaybackFilter(layout, sleeper);
  if (!filter) return kStatusOutOfMemory;
  filter->attach(std::move(device));
  *out = filter;
  return kStatusOk;
}

TRVStatus createAudioPlaybackFilter(TRVFilter** out, const AudioLayout& layout, TRVLogger* logger) {
  if (!out) return kStatusWrongPointer;
  return createAudioPlaybackFilter(out, layout, makePortAudioOutput(logger), systemSleeper());
}

TRVProperty playbackStateRecord(int32_t channelPair, int32_t muteLeft, int32_t muteRight, double volume) {
  TRVProperty record;
  record.reset(kPropPlaybackState);
  record.write(4, channelPair);
  record.write(8, muteLeft);
  record.write(12, muteRight);
  record.write(16, volume);
  return record;
}

AudioFilterFactory portAudioFilters(TRVLogger* logger) {
  return [logger](TRVFilter** out, const AudioLayout& layout) { return createAudioPlaybackFilter(out, layout, logger); };
}

}  // namespace vorlan::player
