// The file player: a thread of its own reads the frame at the position and
// pushes it into the chain; during a play run the audio playback filter at
// the chain's end sets the pace. The client's calls only change atomics
// and wake the thread.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>

#include "trv/glue/auto_reset_event.h"
#include "trv/glue/ref_counted.h"
#include "trv/glue/sample.h"
#include "trv/identifiers.h"
#include "trv/property.h"
#include "trv/sample.h"
#include "vorlan/player/players.h"

namespace vorlan::player {
namespace {

constexpr uint32_t kIdleWaitMs = 1000;

class FilePlayer final : public TRVPlayer {
 public:
  FilePlayer(TRVFileInfo* info, TRVReader* reader)
      : reader_(reader),
        outPoint_(info->getDuration()),
        duration_(info->getDuration()),
        essenceDuration_(info->getEssenceDuration()),
        startOffset_(info->getStartOffset()) {
    reader_->addRef();
  }

  // The chain and the audio out behind it; false when no audio playback
  // filter can be made.
  bool assemble(TRVFileInfo* info, TRVFilter* chain, TRVFilter* sink, const AudioFilterFactory& audio) {
    AudioLayout layout;
    layout.bytesPerSample = info->getAudioBitsPerSample() / 8;
    layout.channels = info->getAudioChannels();
    layout.sampleRate = info->getAudioSampleRate() != 0 ? info->getAudioSampleRate() : 48000;
    layout.rateNumerator = info->getRateNumerator();
    layout.rateDenominator = info->getRateDenominator();
    audio(&audioOut_, layout);
    if (!audioOut_) return false;
    if (chain) {
      trv::holdReference(chain_, chain);
      chain_->append(audioOut_);
    } else {
      trv::holdReference(chain_, audioOut_);
    }
    audioOut_->append(sink);
    return true;
  }
  bool start() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (...) {
      return false;
    }
    return true;
  }

  void addRef() override { refCount_.fetch_add(1, std::memory_order_relaxed); }
  int32_t release() override {
    const int32_t left = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left != 0) return left;
    if (!thread_.joinable()) {
      delete this;
      return 0;
    }
    // From the player's own thread (a sink in the pacing form) or from the
    // audio thread (a sink in the device form) the loop cannot be waited
    // for: it ends by itself and frees the player.
    if (thread_.get_id() == std::this_thread::get_id() || insideAudioRender()) {
      deleteOnExit_.store(true);
      thread_.detach();
      requestStop();
      return 0;
    }
    requestStop();
    thread_.join();
    delete this;
    return 0;
  }
  const char* getName() override { return "fno player v.2 instance"; }

  TRVStatus play(int32_t speed) override {
    speed_.store(speed);
    playing_.store(true);
    wake_.set();
    return kStatusOk;
  }
  TRVStatus stop() override { return kStatusOk; }
  TRVStatus sendState(int32_t channelPair, int32_t muteLeft, int32_t muteRight, double volume) override {
    TRVProperty record = playbackStateRecord(channelPair, muteLeft, muteRight, volume);
    audioOut_->setProperty(&record);
    return kStatusOk;
  }
  TRVStatus setProperty(TRVProperty* record) override {
    if (!record) return kStatusWrongPointer;
    if (record->id() == kPropLogger) {
      trv::holdReference(logger_, record->read<TRVLogger*>(4));
    } else if (record->id() == kPropPlayerFlag) {
      fileTimeline_.store(record->read<uint8_t>(4) != 0);
    }
    chain_->setProperty(record);
    return kStatusOk;
  }
  TRVStatus seek(int32_t frame) override {
    if (playing_.load()) return kStatusFileIsBusy;
    position_.store(frame);
    return kStatusOk;
  }
  TRVStatus pause() override {
    playing_.store(false);
    wake_.set();  // a run held by a step of 0 ends at once
    return kStatusOk;
  }
  TRVStatus setDirection(int32_t direction) override {
    direction_.store(direction);
    // A run held by a step of 0 takes the change at once.
    wake_.set();
    return kStatusOk;
  }
  TRVStatus setInPoint(int32_t frame) override {
    if (playing_.load()) return kStatusFileIsBusy;
    inPoint_.store(frame);
    return kStatusOk;
  }
  TRVStatus setOutPoint(int32_t frame) override {
    if (playing_.load()) return kStatusFileIsBusy;
    outPoint_.store(frame);
    return kStatusOk;
  }
  TRVStatus showFrame(int32_t frame) override {
    if (playing_.load()) return kStatusFileIsBusy;
    position_.store(frame);
    wake_.set();
    return kStatusOk;
  }
  TRVStatus resendLastFrame() override {
    if (playing_.load()) return kStatusFileIsBusy;
    resend_.store(true);
    wake_.set();
    return kStatusOk;
  }

 private:
  ~FilePlayer() {
    trv::safeRelease(&logger_);
    trv::safeRelease(&audioOut_);
    trv::safeRelease(&chain_);
    trv::safeRelease(&reader_);
  }

  // Under exitLock_: a loop that frees the player itself waits until the
  // request (the event's signal too) is over.
  void requestStop() {
    std::lock_guard<std::mutex> lock(exitLock_);
    stopRequested_.store(true);
    wake_.set();
  }

  int32_t lastFrame() const {
    const int32_t length = fileTimeline_.load() ? essenceDuration_ : duration_;
    // An out point at the lowest frame number ends a run there instead of
    // wrapping round to the highest and playing on.
    return saturated(static_cast<int64_t>(std::min(outPoint_.load(), length)) - 1);
  }

  static int32_t saturated(int64_t position) {
    return static_cast<int32_t>(std::clamp<int64_t>(position, INT32_MIN, INT32_MAX));
  }

  void sendDirection(int32_t direction) {
    TRVProperty record;
    record.reset(kPropDirection);
    record.write<int32_t>(4, direction);
    reader_->setProperty(&record);
    audioOut_->setProperty(&record);
  }

  void run() {
    loop();
    if (!deleteOnExit_.load()) return;
    { std::lock_guard<std::mutex> lock(exitLock_); }
    delete this;
  }

  void loop() {
    bool running = false;
    int32_t sentDirection = 0;
    while (!stopRequested_.load()) {
      bool held = false;
      if (playing_.load()) {
        const int32_t d = direction_.load();
        if (!running || d != sentDirection) {
          sentDirection = d;
          sendDirection(d);
          running = true;
        }
        // The step is added atomically, saturating at the ends of the
        // frame numbers: a far seek target or a large speed lands on a
        // bound instead of wrapping round to the other end.
        const int64_t step = static_cast<int64_t>(speed_.load()) * d;
        int32_t from = position_.load();
        while (!position_.compare_exchange_weak(from, saturated(from + step))) {
        }
        const bool moved = saturated(from + step) != from;
        // The bound is the one the step moves towards: a negative speed
        // turns the direction round.
        if (step < 0 || (step == 0 && d <= 0)) {
          const int32_t lo = std::max(inPoint_.load(), 0);
          if (position_.load() <= lo) {
            position_.exchange(lo);
            playing_.store(false);
          }
        } else if (position_.load() >= lastFrame()) {
          position_.exchange(lastFrame());
          playing_.store(false);
        }
        held = !moved && playing_.load();
      }
      const int32_t position = position_.load();
      const bool again = resend_.exchange(false);
      if (position != lastShown_ || again) {
        lastShown_ = position;
        show(position, running);
      }
      if (!playing_.load()) {
        if (running) {
          sendDirection(0);
          chain_->endOfStream(1, kStatusOk);
          running = false;
          sentDirection = 0;
        }
        if (stopRequested_.load()) break;
        wake_.wait(kIdleWaitMs);
      } else if (held) {
        // A step that moves nothing (0, or against a bound of the frame
        // numbers): wait for the next request instead of passing round
        // without end.
        wake_.wait(kIdleWaitMs);
      }
    }
  }

  void show(int32_t frame, bool running) {
    const bool fileTimeline = fileTimeline_.load();
    const int32_t offset = fileTimeline ? startOffset_ : 0;
    // A position whose file frame lies beyond the frame numbers is no frame
    // of the file: it is refused, not wrapped round to one at the other end.
    const int64_t fileFrame = static_cast<int64_t>(frame) - offset;
    if (fileFrame != saturated(fileFrame)) {
      chain_->endOfStream(1, kStatusOutOfRange);
      return;
    }
    TRVSample* sample = nullptr;
    TRVStatus status = reader_->read(static_cast<int32_t>(fileFrame), &sample, 3);
    if (status == kStatusOk && !sample) status = kStatusReadError;
    if (status != kStatusOk) {
      trv::safeRelease(&sample);
      chain_->endOfStream(1, status);
      return;
    }
    // A frame shown outside a run passes the audio out silently. The
    // reader's sample may be shared (a cache keeps it), so a changed one
    // is a new sample over the same parts.
    if (!running || fileTimeline) {
      TRVSample* shown = nullptr;
      trv::createSample(&shown, sample->getVideo(), sample->getAudio(), sample->getData(), sample->getExtra(),
                        running ? sample->getType() : kSampleEndMarker, sample->getValue(),
                        sample->getRateDenominator(),
                        saturated(static_cast<int64_t>(sample->getFrameNumber()) + offset), sample->getTimecode());
      sample->release();
      sample = shown;
      if (!sample) return;
    }
    chain_->process(sample);
    sample->release();
  }

  std::atomic<int32_t> refCount_{1};
  TRVReader* reader_ = nullptr;
  TRVFilter* chain_ = nullptr;
  TRVFilter* audioOut_ = nullptr;
  TRVLogger* logger_ = nullptr;
  trv::AutoResetEvent wake_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> deleteOnExit_{false};
  std::mutex exitLock_;
  std::atomic<int32_t> position_{-1};
  int32_t lastShown_ = -1;
  std::atomic<bool> playing_{false};
  std::atomic<bool> resend_{false};
  std::atomic<int32_t> speed_{1};
  std::atomic<int32_t> direction_{1};
  std::atomic<int32_t> inPoint_{0};
  std::atomic<int32_t> outPoint_;
  const int32_t duration_;
  const int32_t essenceDuration_;
  const int32_t startOffset_;
  std::atomic<bool> fileTimeline_{false};
  std::thread thread_;
};

}  // namespace

TRVStatus createFilePlayer(TRVPlayer** out, TRVFileInfo* info, TRVReader* reader, TRVFilter* chain, TRVFilter* sink,
                           const AudioFilterFactory& audio) {
  if (!out) return kStatusWrongPointer;
  *out = nullptr;
  if (!info || !reader || !sink || !audio) return kStatusWrongPointer;
  auto* player = new (std::nothrow) FilePlayer(info, reader);
  if (!player) return kStatusOutOfMemory;
  if (!player->assemble(info, chain, sink, audio) || !player->start()) {
    player->release();
    return kStatusOutOfMemory;
  }
  *out = player;
  return kStatusOk;
}

}  // namespace vorlan::player
