// The live streamer. Its loop runs on a pool thread: while playing it reads
// the live source's newest frame (an empty sample when none can be had)
// and hands it to the chain, whose audio playback filter sets the pace.
#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "command_loop.h"
#include "trv/glue/ref_counted.h"
#include "trv/glue/sample.h"
#include "trv/property.h"
#include "trv/sample.h"
#include "vorlan/player/players.h"

namespace vorlan::player {
namespace {

// Pulls samples from a reader and pushes them through a filter chain for as long as the state is
// playing. Client calls turn into queued commands and wait until the loop has taken them, while
// reading and processing happen in the loop's own passes. Samples enter at the levels filter when
// there is one, otherwise at the audio filter, and the sink is appended behind the audio filter.
// The audio filter must exist before levels or a sink are attached, so the factory function builds
// it before it starts the loop or hands out the object.
enum State : int32_t { kCreated = 0, kPlaying = 1, kQuit = 2, kStopped = 3, kEnded = 4 };

class Streamer final : public PooledLoop<StreamerSetup> {
 public:
  Streamer() : PooledLoop(kQuit, kEnded) {}

  bool assemble(const AudioLayout& layout, const AudioFilterFactory& audio) {
    audio(&audioOut_, layout);
    return audioOut_ != nullptr;
  }
  void setReader(TRVReader* reader) override { trv::holdReference(reader_, reader); }
  void setLevels(TRVFilter* levels) override {
    trv::holdReference(levels_, levels);
    if (levels_) levels_->append(audioOut_);
  }
  void setOutput(TRVFilter* sink) override {
    trv::holdReference(sink_, sink);
    audioOut_->append(sink);
  }

  const char* getName() override { return "fno streamer instance"; }

  TRVStatus play(int32_t speed) override {
    const int32_t state = commands_.state();
    if (state == kPlaying) return kStatusOk;
    // Created and stopped both pass this check, so a stopped streamer can be played again;
    // quitting and ended are refused.
    if (state == kQuit || state == kEnded)
      return refuse("Streamer::play",
                    "failed to play with speed " + std::to_string(speed) + ", player is busy with state " +
                        std::to_string(state));
    {
      // The lock keeps logger_ from being replaced and released by setProperty while its pointer
      // travels in the record.
      std::lock_guard<std::mutex> lock(loggerLock_);
      TRVProperty record;
      record.reset(kPropLogger);
      record.write<TRVLogger*>(4, logger_);
      if (levels_) levels_->setProperty(&record);
    }
    commands_.awaitTaken(commands_.push(kPlaying));
    return kStatusOk;
  }
  TRVStatus stop() override {
    const int32_t state = commands_.state();
    if (state == kStopped) return kStatusOk;
    if (state == kQuit || state == kEnded)
      return refuse("Streamer::stop", "failed to pause, player is busy with state " + std::to_string(state));
    commands_.awaitTaken(commands_.push(kStopped));
    return kStatusOk;
  }
  TRVStatus sendState(int32_t channelPair, int32_t muteLeft, int32_t muteRight, double volume) override {
    TRVProperty record = playbackStateRecord(channelPair, muteLeft, muteRight, volume);
    // Goes straight to the audio filter rather than through head(), so a levels filter in front
    // does not receive this record from here.
    audioOut_->setProperty(&record);
    return kStatusOk;
  }
  TRVStatus setProperty(TRVProperty* record) override {
    if (!record) return kStatusWrongPointer;
    if (record->id() == kPropLogger) {
      // The lock covers the swap and the first message, and is released before the record goes on
      // to the chain.
      std::lock_guard<std::mutex> lock(loggerLock_);
      trv::holdReference(logger_, record->read<TRVLogger*>(4));
      if (logger_) logger_->log(kLogInfo, "streamer created", this, "Streamer::setProperty", __LINE__);
    }
    head()->setProperty(record);
    return kStatusOk;
  }

 private:
  ~Streamer() override {
    {
      std::lock_guard<std::mutex> lock(loggerLock_);
      if (logger_) logger_->log(kLogInfo, "streamer destroyed", this, "Streamer::~Streamer", __LINE__);
      trv::safeRelease(&logger_);
    }
    trv::safeRelease(&audioOut_);
    trv::safeRelease(&sink_);
    trv::safeRelease(&levels_);
    trv::safeRelease(&reader_);
  }

  // The entry of the chain: samples, properties and end of stream all go in here, so they take the
  // same path with or without levels.
  TRVFilter* head() const { return levels_ ? levels_ : audioOut_; }

  TRVStatus refuse(const char* function, const std::string& line) {
    std::lock_guard<std::mutex> lock(loggerLock_);
    if (logger_) logger_->log(kLogWarning, line.c_str(), this, function, __LINE__);
    return kStatusFileIsBusy;
  }

  void beforeQuit() override {
    // stop() returns once its command is taken, so a playing streamer has left the playing state
    // before the quit goes on.
    if (commands_.state() == kPlaying) stop();
  }
  void pass(int32_t state) override {
    if (state == kPlaying)
      streamOne();
    else
      commands_.idle();
  }

  void streamOne() {
    TRVSample* sample = nullptr;
    if (!reader_ || reader_->read(0, &sample, 3) != kStatusOk || !sample) {
      // A read can fail and still leave a sample behind; it is released before the pointer is
      // reused for the empty one.
      trv::safeRelease(&sample);
      trv::createSample(&sample, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
      // With no sample at all this pass does nothing, and the state stays playing, so a later pass
      // tries again.
      if (!sample) return;
    }
    const TRVStatus result = head()->process(sample);
    // A request for more data counts as normal and playing continues; another failure ends the
    // stream with that status.
    if (result != kStatusOk && result != kStatusNeedMoreData) {
      head()->endOfStream(1, result);
      // Queued without awaitTaken, because this runs on the loop that has to take the command and
      // would be waiting for itself.
      commands_.push(kStopped);
      std::lock_guard<std::mutex> lock(loggerLock_);
      if (logger_) {
        const std::string line = "error from filters chain " + std::to_string(result);
        logger_->log(kLogError, line.c_str(), this, "Streamer::loop", __LINE__);
      }
    }
    // Drops the reference obtained from the read or from createSample, after success and failure
    // alike.
    sample->release();
  }

  TRVReader* reader_ = nullptr;
  TRVFilter* levels_ = nullptr;
  TRVFilter* sink_ = nullptr;
  TRVFilter* audioOut_ = nullptr;
  std::mutex loggerLock_;
  TRVLogger* logger_ = nullptr;
};

}  // namespace

TRVStatus createStreamer(StreamerSetup** out, TRVThreadPool* pool, const AudioLayout& layout,
                         const AudioFilterFactory& audio) {
  if (!out) return kStatusWrongPointer;
  *out = nullptr;
  if (!pool || !audio) return kStatusWrongPointer;
  auto* streamer = new (std::nothrow) Streamer;
  if (!streamer) return kStatusOutOfMemory;
  // The order matters: if assemble fails, startOn is not called, so no pass can run with audioOut_
  // null. The destructor is private, so a failed streamer is given up through release().
  if (!streamer->assemble(layout, audio) || !streamer->startOn(pool)) {
    streamer->release();
    return kStatusOutOfMemory;
  }
  *out = streamer;
  return kStatusOk;
}

}  // namespace vorlan::player
