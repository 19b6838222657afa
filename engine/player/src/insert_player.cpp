// The insert player. Its loop runs on a pool thread and takes the client's
// requests as commands; inside the insert range each frame is mixed from
// the main and the insert frame: picture, ancillary data, and audio
// channel by channel (an insert channel, silence or a tone).
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "command_loop.h"
#include "nominal_frame.h"
#include "trv/glue/audio.h"
#include "trv/glue/ref_counted.h"
#include "trv/glue/sample.h"
#include "trv/glue/timecode.h"
#include "trv/identifiers.h"
#include "trv/property.h"
#include "trv/sample.h"
#include "vorlan/player/players.h"

namespace vorlan::player {
namespace {

enum State : int32_t {
  kCreated = 0,
  kPaused = 1,
  kAtOutPoint = 2,
  kPlaying = 3,
  kQuit = 5,
  kEnded = 6,
  kShowing = 7
};

constexpr int32_t kRoutes = 64;
constexpr int32_t kRouteKeep = -1;
constexpr int32_t kRouteSilence = 64;
constexpr size_t kScratchBytes = 128128;
constexpr int32_t kRingSamples = 6006;

// Bytes waiting in a channel's ring, and whether the run has used it.
struct RingUse {
  uint32_t fill = 0;
  bool used = false;
};

class InsertPlayer final : public PooledLoop<InsertPlayerSetup> {
 public:
  explicit InsertPlayer(AudioFilterFactory audio) : PooledLoop(kQuit, kEnded), audioFactory_(std::move(audio)) {
    routes_.fill(0);
  }

  TRVStatus setMainSource(TRVReader* reader, TRVFilter* chain, TRVFileInfo* info) override {
    if (!info) return kStatusWrongPointer;
    AudioLayout layout;
    layout.bytesPerSample = info->getAudioBitsPerSample() / 8;
    layout.channels = info->getAudioChannels();
    layout.sampleRate = info->getAudioSampleRate();
    layout.rateNumerator = info->getRateNumerator();
    layout.rateDenominator = info->getRateDenominator();
    trv::safeRelease(&audioOut_);
    audioFactory_(&audioOut_, layout);
    if (!audioOut_) return kStatusOutOfMemory;
    trv::holdReference(mainReader_, reader);
    if (chain) {
      trv::holdReference(mainChain_, chain);
      mainChain_->append(audioOut_);
    } else {
      trv::holdReference(mainChain_, audioOut_);
    }
    mainBytesPerSample_ = std::max(layout.bytesPerSample, 0);
    mainChannels_ = std::max(layout.channels, 0);
    rateNumerator_ = layout.rateNumerator;
    rateDenominator_ = layout.rateDenominator;
    duration_ = info->getDuration();
    outPoint_.store(duration_);
    rings_.clear();
    for (int32_t c = 0; c < std::min(mainChannels_, kRoutes); ++c) {
      routes_[static_cast<size_t>(c)] = kRouteKeep;
      rings_.push_back(std::make_shared<trv::CircularBuffer>(static_cast<uint32_t>(mainBytesPerSample_ * kRingSamples)));
    }
    ringUse_.assign(rings_.size(), RingUse{});
    resetRings();
    return kStatusOk;
  }
  void setInsertSource(TRVReader* reader, TRVFilter* chain, TRVFileInfo* info) override {
    trv::holdReference(insertReader_, reader);
    if (chain) {
      trv::holdReference(insertChain_, chain);
      if (audioOut_) insertChain_->append(audioOut_);
    } else {
      trv::holdReference(insertChain_, audioOut_);
    }
    insertBytesPerSample_ = info ? std::max(info->getAudioBitsPerSample() / 8, 0) : 0;
    insertChannels_ = info ? std::max(info->getAudioChannels(), 0) : 0;
  }
  void setLevels(TRVFilter* levels) override {
    levels_ = levels;
    if (audioOut_ && levels) audioOut_->append(levels);
  }

  const char* getName() override { return "fno multi player instance"; }

  TRVStatus play(int32_t speed) override {
    const int32_t state = commands_.state();
    if (state == kPlaying) return kStatusOk;
    if (state != kCreated && state != kPaused && state != kAtOutPoint && state != kShowing)
      return refuse("InsertPlayer::play", "failed to play with speed " + std::to_string(speed), state);
    if (state == kCreated) position_.store(inPoint_.load());
    resetRingsOnPlay_.store(true);
    commands_.awaitTaken(commands_.push(kPlaying));
    return kStatusOk;
  }
  TRVStatus stop() override { return kStatusOk; }
  TRVStatus sendState(int32_t channelPair, int32_t muteLeft, int32_t muteRight, double volume) override {
    TRVProperty record = playbackStateRecord(channelPair, muteLeft, muteRight, volume);
    if (audioOut_) audioOut_->setProperty(&record);
    return kStatusOk;
  }
  TRVStatus setProperty(TRVProperty* record) override {
    if (!record) return kStatusWrongPointer;
    const int32_t state = commands_.state();
    if (state != kCreated && state != kPaused && state != kAtOutPoint) return kStatusFileIsBusy;
    switch (record->id()) {
      case kPropPlayRange:
        insertStart_.store(record->read<int32_t>(4));
        insertSourceFrame_.store(record->read<int32_t>(8));
        insertEnd_.store(static_cast<int32_t>(std::clamp<int64_t>(
            static_cast<int64_t>(record->read<int32_t>(4)) + record->read<int32_t>(12), INT32_MIN, INT32_MAX)));
        break;
      case kPropAudioRoute: {
        const int32_t channel = record->read<int32_t>(4), source = record->read<int32_t>(8);
        if (channel < 0 || channel >= kRoutes) return kStatusWrongData;
        routes_[static_cast<size_t>(channel)] = source;
        if (source > kRouteSilence)
          tones_[channel] = std::make_shared<trv::audio::ToneGenerator>(source, mainBytesPerSample_);
        break;
      }
      case kPropInsertType:
        insertFlags_.store(record->read<int32_t>(4));
        break;
      case kPropLogger: {
        std::lock_guard<std::mutex> lock(loggerLock_);
        trv::holdReference(logger_, record->read<TRVLogger*>(4));
        break;
      }
      case kPropWavInsertEntry: {
        const int32_t target = record->read<int32_t>(8);
        if (target >= 0 && target < kRoutes) routes_[static_cast<size_t>(target)] = kRouteSilence;
        break;
      }
      default:
        break;
    }
    if (mainChain_) mainChain_->setProperty(record);
    if (insertChain_ && insertChain_ != mainChain_) insertChain_->setProperty(record);
    return kStatusOk;
  }
  TRVStatus seek(int32_t frame) override {
    const int32_t state = commands_.state();
    if (state != kCreated && state != kPaused)
      return refuse("InsertPlayer::seek", "failed to seek frame " + std::to_string(frame), state);
    const int32_t in = inPoint_.load();
    position_.store(static_cast<uint32_t>(frame) < static_cast<uint32_t>(in) ? in : frame);
    return kStatusOk;
  }
  TRVStatus pause() override {
    const int32_t state = commands_.state();
    if (state == kPaused) return kStatusOk;
    if (state != kCreated && state != kAtOutPoint && state != kPlaying && state != kShowing)
      return refuse("InsertPlayer::pause", "failed to pause, player is busy with state ", state, false);
    commands_.awaitTaken(commands_.push(kPaused));
    return kStatusOk;
  }
  TRVStatus setDirection(int32_t direction) override {
    const int32_t state = commands_.state();
    if (state != kCreated && state != kPaused)
      return refuse("InsertPlayer::setDirection", "failed to set direction " + std::to_string(direction), state);
    return kStatusOk;
  }
  TRVStatus setInPoint(int32_t frame) override {
    const int32_t state = commands_.state();
    if (state != kCreated && state != kPaused)
      return refuse("InsertPlayer::setInPoint", "failed to set in point on frame " + std::to_string(frame), state);
    inPoint_.store(frame);
    return kStatusOk;
  }
  TRVStatus setOutPoint(int32_t frame) override {
    const int32_t state = commands_.state();
    if (state != kCreated && state != kPaused)
      return refuse("InsertPlayer::setOutPoint", "failed to set out point on frame " + std::to_string(frame), state);
    outPoint_.store(static_cast<uint32_t>(frame) < static_cast<uint32_t>(duration_) ? frame : duration_);
    return kStatusOk;
  }
  TRVStatus showFrame(int32_t frame) override {
    const int32_t state = commands_.state();
    if (state != kCreated && state != kPaused && state != kAtOutPoint)
      return refuse("InsertPlayer::showFrame", "failed to show frame " + std::to_string(frame), state);
    position_.store(frame);
    commands_.awaitTaken(commands_.push(kShowing));
    return kStatusOk;
  }
  TRVStatus resendLastFrame() override {
    const int32_t state = commands_.state();
    if (state != kCreated && state != kPaused && state != kAtOutPoint)
      return refuse("InsertPlayer::resendLastFrame", "failed to show frame " + std::to_string(position_.load()),
                    state);
    commands_.awaitTaken(commands_.push(kShowing));
    return kStatusOk;
  }

 private:
  ~InsertPlayer() override {
    trv::safeRelease(&logger_);
    trv::safeRelease(&audioOut_);
    trv::safeRelease(&mainChain_);
    trv::safeRelease(&mainReader_);
    trv::safeRelease(&insertChain_);
    trv::safeRelease(&insertReader_);
  }

  TRVStatus refuse(const char* function, const std::string& text, int32_t state, bool busyText = true) {
    const std::string line = text + (busyText ? ", player is busy with state " : "") + std::to_string(state);
    std::lock_guard<std::mutex> lock(loggerLock_);
    if (logger_) logger_->log(kLogWarning, line.c_str(), this, function, __LINE__);
    return kStatusFileIsBusy;
  }

  // Each ring starts a run two samples of silence ahead, unused. The lead
  // is written as zeros: after a run the ring's first bytes hold that
  // run's samples.
  void resetRings() {
    const std::vector<uint8_t> lead(static_cast<size_t>(2 * mainBytesPerSample_), 0);
    for (auto& ring : rings_) {
      ring->positions()[0] = 0;
      ring->positions()[1] = 0;
      ring->write(lead.data(), static_cast<int32_t>(lead.size()));
    }
    for (RingUse& use : ringUse_) use = RingUse{static_cast<uint32_t>(2 * mainBytesPerSample_), false};
  }

  bool inRange(int32_t p) const { return insertStart_.load() <= p && p <= insertEnd_.load(); }
  TRVFilter* chainFor(int32_t p) const { return inRange(p) ? insertChain_ : mainChain_; }
  void selectSource(int32_t p) {
    activeChain_ = chainFor(p);
    const bool shifted = inRange(p) && (insertFlags_.load() & 1);
    sourcePosition_ = shifted ? saturated(insertFrameOf(p)) : p;
  }
  // The insert file's frame at p, counted without overflow: a play range
  // may name frames far apart.
  int64_t insertFrameOf(int32_t p) const {
    return static_cast<int64_t>(insertSourceFrame_.load()) - insertStart_.load() + p;
  }
  static int32_t saturated(int64_t frame) {
    return static_cast<int32_t>(std::clamp<int64_t>(frame, INT32_MIN, INT32_MAX));
  }

  void beforeQuit() override {
    if (commands_.state() == kPlaying) pause();
  }
  void take(int32_t command) override {
    if (command == kPlaying && resetRingsOnPlay_.exchange(false)) resetRings();
    if (command == kPlaying || command == kShowing) selectSource(position_.load());
    commands_.setState(command);
  }
  void pass(int32_t state) override {
    if (state == kPlaying) {
      playStep();
    } else if (state == kShowing) {
      showStep();
    } else {
      commands_.idle();
    }
  }

  void playStep() {
    const int32_t p = position_.load();
    if (p >= outPoint_.load()) {
      activeChain_->endOfStream(1, kStatusOk);
      settle(kAtOutPoint);
      return;
    }
    // A failed frame is reported once and skipped, as the file player
    // does, rather than read again at once without end.
    showAndAdvance(p, false);
    // The source is selected again where the chain changes, and also where
    // the range begins or ends when both take the same chain (the core's
    // player of a main file without sound): a run that started inside the
    // range reads the main file at its own frames after it.
    const int32_t next = position_.load();
    if (chainFor(next) != activeChain_ || inRange(next) != inRange(p)) selectSource(next);
  }

  void showStep() {
    showAndAdvance(position_.load(), true);
    settle(kPaused);
  }

  // The state the loop itself moves on to. It is set, not queued: a
  // command the client queued meanwhile (a play right after a shown frame,
  // a pause at the out point) is taken next and has the last word, instead
  // of being undone by this state coming after it.
  void settle(int32_t state) { commands_.setState(state); }

  // Frame p to the active chain (silently when marked), the position one
  // on whatever happens; a failed read or a failed process (other than 12
  // in a run) goes to the chain as the end of a stream.
  void showAndAdvance(int32_t p, bool marked) {
    TRVSample* sample = nullptr;
    const TRVStatus status = readFrame(p, &sample);
    // The last frame number stays the last: a step past it would wrap
    // round to the lowest and play on through every number below.
    position_.store(p < INT32_MAX ? p + 1 : p);
    if (sourcePosition_ < INT32_MAX) ++sourcePosition_;
    if (status != kStatusOk) {
      activeChain_->endOfStream(1, status);
      return;
    }
    if (marked) sample->setType(kSampleEndMarker);
    const TRVStatus result = activeChain_->process(sample);
    if (result != kStatusOk && (marked || result != kStatusNeedMoreData)) activeChain_->endOfStream(1, result);
    sample->release();
  }

  // The frame at p: the main reader's, or inside the range the mix of the
  // main and the insert frame, always a sample of its own.
  TRVStatus readFrame(int32_t p, TRVSample** out) {
    *out = nullptr;
    const int32_t flags = insertFlags_.load();
    TRVSample* main = nullptr;
    if (!inRange(p) || flags == 0) {
      const TRVStatus status = mainReader_ ? mainReader_->read(sourcePosition_, &main, 3) : kStatusNotInitialized;
      if (status != kStatusOk || !main) {
        trv::safeRelease(&main);
        return status != kStatusOk ? status : kStatusReadError;
      }
      const TRVStatus made = trv::createSample(out, main->getVideo(), main->getAudio(), main->getData(), main->getExtra(),
                                               main->getType(), main->getValue(), main->getRateDenominator(), p,
                                               main->getTimecode());
      main->release();
      return made;
    }
    TRVStatus status = mainReader_ ? mainReader_->read(p, &main, 3) : kStatusNotInitialized;
    TRVSample* insert = nullptr;
    if (status == kStatusOk && main && insertReader_) {
      // An insert frame beyond the frame numbers is none of the insert
      // file's, not one at the other end.
      const int64_t insertFrame = insertFrameOf(p);
      status = insertFrame == saturated(insertFrame)
                   ? insertReader_->read(static_cast<int32_t>(insertFrame), &insert, 3)
                   : kStatusOutOfRange;
    }
    if (status == kStatusOk && !main) status = kStatusReadError;
    if (status != kStatusOk) {
      trv::safeRelease(&main);
      trv::safeRelease(&insert);
      return status;
    }
    TRVDataSample* audio = main->getAudio();
    TRVDataSample* made = nullptr;
    if ((flags & 2) && mainChannels_ > 0 && mainBytesPerSample_ > 0) {
      made = mixedAudio(main);
      audio = made;
      if (audio) mixAudio(audio, insert ? insert->getAudio() : nullptr);
    }
    TRVSample* videoFrom = (flags & 1) && insert ? insert : main;
    TRVSample* dataFrom = (flags & 4) && insert ? insert : main;
    status = trv::createSample(out, videoFrom->getVideo(), audio, dataFrom->getData(), nullptr, main->getType(),
                               main->getValue(), main->getRateDenominator(), p, main->getTimecode());
    trv::safeRelease(&made);
    main->release();
    trv::safeRelease(&insert);
    return status;
  }

  // The audio the mix is written into: a copy of the main frame's (the
  // reader's sample may be a cache's, shown again later), or silence of
  // the frame's nominal length when it has none.
  TRVDataSample* mixedAudio(TRVSample* main) {
    TRVDataSample* from = main->getAudio();
    const bool has = from && from->getBufferCount() >= 1 && from->getBuffer(0) && from->getSize(0) > 0;
    const uint32_t size = has ? static_cast<uint32_t>(from->getSize(0))
                              : static_cast<uint32_t>(nominalSamples(main->getFrameNumber(), rateNumerator_,
                                                                     rateDenominator_) *
                                                      mainChannels_ * mainBytesPerSample_);
    const uint32_t stride = 0;
    TRVDataSample* made = nullptr;
    trv::createDataSample(&made, nullptr, &size, &stride, 1, nullptr, nullptr);
    if (!made) return nullptr;
    auto* bytes = static_cast<uint8_t*>(made->getBuffer(0));
    if (!has) {
      std::memset(bytes, 0, size);
      return made;
    }
    std::memcpy(bytes, from->getBuffer(0), size);
    const int32_t formatSize = from->getMetadataSize(kMetaAudioFormat);
    if (formatSize > 0 && from->getMetadata(kMetaAudioFormat))
      made->setMetadata(kMetaAudioFormat, from->getMetadata(kMetaAudioFormat), static_cast<uint32_t>(formatSize));
    return made;
  }

  // Fills each routed main channel of audio; channels beyond the route
  // table keep the main audio.
  void mixAudio(TRVDataSample* audio, TRVDataSample* insert) {
    auto* out = static_cast<uint8_t*>(audio->getBuffer(0));
    const int32_t frameBytes = mainChannels_ * mainBytesPerSample_;
    const uint32_t c = static_cast<uint32_t>(std::max(audio->getSize(0), 0) / frameBytes);
    const int32_t routed = std::min(mainChannels_, kRoutes);
    for (int32_t i = 0; i < routed; ++i) {
      const int32_t route = routes_[static_cast<size_t>(i)];
      uint8_t* channel = out + static_cast<size_t>(i) * mainBytesPerSample_;
      if (route == kRouteKeep) continue;
      if (route > kRouteSilence) {
        auto tone = tones_.find(i);
        if (tone != tones_.end()) {
          tone->second->generate(channel, static_cast<int32_t>(c), mainChannels_);
          continue;
        }
      }
      if (route < 0 || route >= kRouteSilence || !copyInsertChannel(i, route, insert, channel, c))
        trv::fillSilence(channel, static_cast<uint32_t>(frameBytes), static_cast<uint32_t>(mainBytesPerSample_), c);
    }
  }

  // Insert channel `route` into main channel i; false (silence there)
  // when the insert frame has no such channel or the scratch cannot hold it.
  bool copyInsertChannel(int32_t i, int32_t route, TRVDataSample* insert, uint8_t* channel, uint32_t c) {
    if (!insert || insert->getBufferCount() < 1 || !insert->getBuffer(0)) return false;
    if (route >= insertChannels_ || insertBytesPerSample_ < 1 || insertBytesPerSample_ > 4) return false;
    if (mainBytesPerSample_ > 4) return false;
    const int32_t insertFrameBytes = insertChannels_ * insertBytesPerSample_;
    const uint32_t l = static_cast<uint32_t>(std::max(insert->getSize(0), 0) / insertFrameBytes);
    const auto* from = static_cast<const uint8_t*>(insert->getBuffer(0)) + static_cast<size_t>(route) * insertBytesPerSample_;
    const auto frameBytes = static_cast<uint32_t>(mainChannels_ * mainBytesPerSample_);
    RingUse& use = ringUse_[static_cast<size_t>(i)];
    if (l == c && !use.used)
      return trv::copyAudioSamples(from, channel, static_cast<uint32_t>(insertFrameBytes), frameBytes, c,
                                   insertBytesPerSample_, mainBytesPerSample_, false);
    const size_t inBytes = static_cast<size_t>(l) * mainBytesPerSample_, outBytes = static_cast<size_t>(c) * mainBytesPerSample_;
    trv::CircularBuffer& ring = *rings_[static_cast<size_t>(i)];
    if (inBytes > scratch_.size() || outBytes > scratch_.size() || inBytes > ring.capacity() ||
        outBytes > ring.capacity())
      return false;
    trv::copyAudioSamples(from, scratch_.data(), static_cast<uint32_t>(insertFrameBytes),
                          static_cast<uint32_t>(mainBytesPerSample_), l, insertBytesPerSample_, mainBytesPerSample_,
                          false);
    passThroughRing(ring, use, inBytes, outBytes);
    return trv::copyAudioSamples(scratch_.data(), channel, static_cast<uint32_t>(mainBytesPerSample_), frameBytes, c,
                                 mainBytesPerSample_, mainBytesPerSample_, false);
  }

  // The insert's samples in scratch into the ring, the main frame's count
  // back out into scratch. The ring keeps the channel's samples in order
  // once it is in use (frames of equal counts then pass it too); what it
  // lacks is silence, never bytes of an earlier lap, and a ring that runs
  // full drops its oldest samples rather than mixing laps.
  void passThroughRing(trv::CircularBuffer& ring, RingUse& use, size_t inBytes, size_t outBytes) {
    use.used = true;
    ring.write(scratch_.data(), static_cast<int32_t>(inBytes));
    use.fill += static_cast<uint32_t>(inBytes);
    if (use.fill > ring.capacity()) {
      // The ring keeps its newest whole samples: where its capacity holds
      // no whole number of them (3-byte samples) the oldest part-sample
      // goes too, so that reading stays on sample boundaries.
      const uint32_t part = ring.capacity() % static_cast<uint32_t>(mainBytesPerSample_);
      ring.positions()[0] =
          static_cast<int32_t>((static_cast<uint32_t>(ring.positions()[1]) + part) & (ring.capacity() - 1));
      use.fill = ring.capacity() - part;
    }
    const size_t have = std::min<size_t>(use.fill, outBytes);
    ring.read(scratch_.data(), static_cast<int32_t>(have));
    use.fill -= static_cast<uint32_t>(have);
    std::memset(scratch_.data() + have, 0, outBytes - have);
  }

  AudioFilterFactory audioFactory_;
  TRVReader* insertReader_ = nullptr;
  TRVFilter* insertChain_ = nullptr;
  TRVReader* mainReader_ = nullptr;
  TRVFilter* mainChain_ = nullptr;
  TRVFilter* levels_ = nullptr;  // held by the audio out
  TRVFilter* audioOut_ = nullptr;
  TRVFilter* activeChain_ = nullptr;
  int32_t duration_ = 0;
  std::atomic<int32_t> inPoint_{0};
  std::atomic<int32_t> outPoint_{0};
  std::atomic<int32_t> position_{0};
  int32_t sourcePosition_ = 0;
  std::atomic<int32_t> insertStart_{0};
  std::atomic<int32_t> insertEnd_{-1};
  std::atomic<int32_t> insertSourceFrame_{0};
  std::atomic<int32_t> insertFlags_{0};
  std::atomic<bool> resetRingsOnPlay_{false};
  std::array<int32_t, kRoutes> routes_{};
  std::vector<std::shared_ptr<trv::CircularBuffer>> rings_;
  std::vector<RingUse> ringUse_;
  std::map<int32_t, std::shared_ptr<trv::audio::ToneGenerator>> tones_;
  std::vector<uint8_t> scratch_ = std::vector<uint8_t>(kScratchBytes, 0);
  int32_t mainBytesPerSample_ = 0, mainChannels_ = 0;
  int32_t insertBytesPerSample_ = 0, insertChannels_ = 0;
  int32_t rateNumerator_ = 0, rateDenominator_ = 1;
  std::mutex loggerLock_;
  TRVLogger* logger_ = nullptr;
};

}  // namespace

TRVStatus createInsertPlayer(InsertPlayerSetup** out, TRVThreadPool* pool, const AudioFilterFactory& audio) {
  if (!out) return kStatusWrongPointer;
  *out = nullptr;
  if (!pool || !audio) return kStatusWrongPointer;
  auto* player = new (std::nothrow) InsertPlayer(audio);
  if (!player) return kStatusOutOfMemory;
  if (!player->startOn(pool)) {
    player->release();
    return kStatusOutOfMemory;
  }
  *out = player;
  return kStatusOk;
}

}  // namespace vorlan::player
