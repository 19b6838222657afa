#pragma once
// What the player tests share: a sound device that the test thread drives
// (its buffer requests and its capture), a sleeper that records each sleep
// and can hold the sleeping thread until the test lets it go, a sink that
// records what reaches it from any thread, and PCM frames as samples.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <set>

#include "trv/filter.h"
#include "trv/glue/file_info_base.h"
#include "trv/glue/ref_counted.h"
#include "trv/logger.h"
#include "trv/sample.h"
#include "trv/threads.h"
#include "vorlan/player/audio_output.h"

namespace playertest {

using Bytes = std::vector<uint8_t>;
using Stereo = std::vector<int16_t>;  // interleaved left, right

// Waits for a condition that other threads make true; fails the test after
// a generous bound instead of hanging.
bool waitFor(const std::function<bool()>& condition, int seconds = 20);

// The device side of a test: the filter opens it, the test asks it for
// buffers as the sound card would, only while the stream runs.
struct DeviceState {
  std::mutex mutex;
  bool opens = true;
  vorlan::player::AudioRenderer* renderer = nullptr;
  std::atomic<bool> active{false};
  std::atomic<int32_t> restarts{0};
  std::atomic<int32_t> stops{0};
  std::atomic<int64_t> pulls{0};
  Stereo capture;
  // Called as the filter closes the device (before the device goes), and
  // as a restart returns (the device may play at once).
  std::function<void()> onClose;
  std::function<void()> onStart;
  // False: a completed stream still reads as active until it is stopped,
  // as PortAudio's ALSA host may report it.
  bool reportsCompletion = true;
  bool completed = false;  // under mutex
  // One buffer request of 256 frames when the stream runs; false when it
  // does not run (or completed with this request).
  bool pull();
  // Requests buffers while the stream runs, until it completes.
  void pullUntilStopped();
  // Returns once the device has asked for another buffer, as a real one
  // would while a producer sleeps (at once when the stream does not run).
  void awaitNextPull();
};
std::unique_ptr<vorlan::player::AudioOutput> testDevice(std::shared_ptr<DeviceState> state);

class TestSleeper final : public vorlan::player::Sleeper {
 public:
  void sleepMs(int32_t milliseconds) override;
  // Held: every sleep waits for one let() of the test.
  void hold(bool held);
  void let(int32_t sleeps = 1);
  // Called in every sleep (for sleeps that last as long as something takes).
  std::function<void()> during;
  std::vector<int32_t> sleeps();
  // Waits until at least n sleeps have begun.
  bool waitSleeps(size_t n);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int32_t> sleeps_;
  bool held_ = false;
  int32_t allowed_ = 0;
};

// Everything that reaches the end of a chain, in order.
class RecordingSink final : public trv::RefCounted<TRVFilter> {
 public:
  struct Event {
    bool end = false;
    int32_t frameNumber = 0;
    int32_t type = 0;
    int32_t status = 0;
    Bytes video;
    int32_t videoStride = 0;
    Bytes audio;
    float peak0 = 0;
  };
  const char* getName() override { return "recording sink"; }
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }
  TRVStatus append(TRVFilter*) override { return kStatusOk; }
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

  std::vector<Event> events();
  std::vector<int32_t> frames();  // frame numbers of the samples
  size_t sampleCount();
  size_t endCount();
  std::vector<int32_t> propertyIds();
  // Called inside process (from whatever thread calls it).
  std::function<void(TRVSample*)> onProcess;
  // Called inside endOfStream, before it is recorded.
  std::function<void(int32_t status)> onEnd;
  // What process answers.
  std::atomic<TRVStatus> answer{kStatusOk};
  // False: only frame numbers, types and levels are kept.
  bool keepBytes = true;

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<int32_t> ids_;
};

// A file info whose answers the test sets.
class ScriptedInfo final : public trv::FileInfoBase {
 public:
  const char* getName() override { return "scripted file info"; }
  bool open(const wchar_t*) override { return true; }
  trv::FileInfoValues& values() { return v_; }
};

// A reader whose frame i carries frame number i, a 4-byte picture holding
// pictureBase + i and audio of the given layout (by default a stereo 16-bit
// frame of 1920 samples of value i + 1); it records what it is asked and
// the directions it is told, and fails where asked.
class ScriptedReader final : public trv::RefCounted<TRVReader> {
 public:
  explicit ScriptedReader(std::atomic<int32_t>* live = nullptr);
  const char* getName() override { return "scripted reader"; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus open(const wchar_t*) override { return kStatusOk; }
  TRVStatus seek(uint32_t*) override { return kStatusOk; }
  TRVStatus read(int32_t frame, TRVSample** out, int32_t mask) override;

  std::vector<int32_t> reads();
  std::vector<int32_t> directions();
  // Set before use.
  std::set<int32_t> failing;
  TRVStatus failStatus = kStatusReadError;
  int32_t pictureBase = 0;
  int32_t channels = 2, bytesPerSample = 2;
  // Hands out the same sample each time a frame is read again, as a cache does.
  bool caching = false;
  std::function<int32_t(int32_t frame)> samplesOf = [](int32_t) { return 1920; };
  // The value of sample index of a channel in a frame (-1: no audio part);
  // by default the frame number plus one, wrapping at the last number.
  std::function<int32_t(int32_t frame, int32_t channel, int32_t index)> valueOf =
      [](int32_t frame, int32_t, int32_t) { return static_cast<int32_t>(static_cast<uint32_t>(frame) + 1u); };

 private:
  ~ScriptedReader() override;
  std::atomic<int32_t>* live_;
  std::mutex mutex_;
  std::vector<int32_t> reads_;
  std::vector<int32_t> directions_;
  std::map<int32_t, TRVSample*> cache_;
};

// Reads channel of interleaved little-endian audio as signed values.
std::vector<int32_t> channelOf(const Bytes& audio, int32_t channels, int32_t bytesPerSample, int32_t channel);

// A pool whose every thread is a new one, joined when the pool goes.
class TestPool final : public TRVThreadPool {
 public:
  ~TestPool();
  TRVThread* acquire() override;
  void giveBack(TRVThread*) override {}
  uint32_t hardwareConcurrency() override { return 2; }
  bool refuse = false;

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<void>> threads_;
};

// A filter that records the frames passing through it.
class Tap final : public trv::RefCounted<TRVFilter> {
 public:
  const char* getName() override { return "tap"; }
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }
  TRVStatus append(TRVFilter* next) override;
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;
  std::vector<int32_t> frames();
  std::vector<int32_t> propertyIds();

 private:
  ~Tap() override;
  TRVFilter* next_ = nullptr;
  std::mutex mutex_;
  std::vector<int32_t> frames_;
  std::vector<int32_t> ids_;
};

// A logger that keeps its lines.
class TestLogger final : public trv::RefCounted<TRVLogger> {
 public:
  struct Line {
    int32_t level;
    std::string text, function;
  };
  const char* getName() override { return "test logger"; }
  void log(int32_t level, const char* text, const void*, const char* function, int32_t) override;
  void setLevel(int32_t) override {}
  std::vector<Line> lines();

 private:
  std::mutex mutex_;
  std::vector<Line> lines_;
};

// The 4-byte picture of a scripted frame.
int32_t pictureOf(const RecordingSink::Event& event);

// One frame of interleaved PCM, with the audio format key when asked.
TRVSample* pcmSample(int32_t frameNumber, const Bytes& pcm, int32_t channels = 0, int32_t bytesPerSample = 0,
                     int32_t type = 0);
// A frame without an audio part.
TRVSample* silentSample(int32_t frameNumber, int32_t type = 0);

// The frequency of a tone, from its rising zero crossings (interpolated);
// 0 with fewer than two.
double toneHz(const std::vector<int32_t>& samples, double sampleRate = 48000);

// Stereo frames of a capture without the frames where both sides are 0.
Stereo withoutSilence(const Stereo& stereo);
// 16-bit little-endian bytes as samples.
std::vector<int16_t> toSamples(const std::string& bytes);

// A temporary HOME whose .asoundrc makes ALSA's default device a file
// PCM over the null device (the capture file), or one that cannot open.
class AlsaHome {
 public:
  enum Kind { kCaptureFile, kNoDevice };
  explicit AlsaHome(Kind kind);
  ~AlsaHome();
  std::string capturePath() const { return root_ + "/capture.raw"; }
  Stereo capture() const;

 private:
  std::string root_;
  std::string oldHome_;
  bool hadHome_ = false;
};

}  // namespace playertest
