/*
 * Stands in for the threads, clock, audio device, readers, filters and logger around a player, so
 * that a test can script what goes in and read back what came out. The reader makes frames whose
 * picture and samples can be computed from the frame number, and the sink copies what reaches it
 * for helpers such as channelOf and pictureOf to decode. Player threads write these records while
 * the test reads them, so the logs sit behind a mutex and are handed out as copies. Test callbacks
 * in the sink, sleeper and device run outside that lock, which lets them block or call back in.
 */
#include "player_test_support.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "trv/glue/sample.h"
#include "trv/identifiers.h"
#include "trv/property.h"

namespace playertest {

// The condition runs on the caller's thread about every 200 microseconds and is tried before the
// clock is looked at. Polling stops at the first true, so a condition that makes a request, such
// as a seek retried until it is taken, succeeds only once.
bool waitFor(const std::function<bool()>& condition, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

namespace {

class TestDevice final : public vorlan::player::AudioOutput {
 public:
  explicit TestDevice(std::shared_ptr<DeviceState> state) : state_(std::move(state)) {}
  // The renderer is borrowed, not owned: pull uses it until the device is destroyed. The result is
  // whatever the test put in opens, so a failed open can be played as well.
  bool open(int32_t, vorlan::player::AudioRenderer* renderer) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->renderer = renderer;
    return state_->opens;
  }
  bool active() override { return state_->active.load(); }
  void restart() override {
    {
      // No request runs across a restart.
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->restarts.fetch_add(1);
      state_->active.store(true);
      state_->completed = false;
    }
    // Called after the lock is dropped, because a callback that pulls takes the same non-recursive
    // mutex.
    if (state_->onStart) state_->onStart();
  }
  void stop() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stops.fetch_add(1);
    state_->active.store(false);
  }
  ~TestDevice() override {
    // Runs while the renderer is still set and the mutex free, so the callback can still pull. The
    // lock after it waits for a pull in progress, and later pulls find no renderer.
    if (state_->onClose) state_->onClose();
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->active.store(false);
    state_->renderer = nullptr;
  }

 private:
  std::shared_ptr<DeviceState> state_;
};

}  // namespace

// Plays the part of one device callback: renders one stereo buffer and appends it to the capture.
// The whole buffer is kept even when render answers false, so the renderer has to fill it on its
// last call too. False means that there is nothing more to pull, not that nothing was captured.
bool DeviceState::pull() {
  std::lock_guard<std::mutex> lock(mutex);
  if (!active.load() || completed || !renderer) return false;
  int16_t buffer[2 * vorlan::player::AudioOutput::kFramesPerBuffer];
  vorlan::player::RenderScope scope;
  const bool more = renderer->render(buffer, vorlan::player::AudioOutput::kFramesPerBuffer);
  capture.insert(capture.end(), std::begin(buffer), std::end(buffer));
  if (!more) {
    completed = true;
    // Without reportsCompletion the device goes on claiming to be active after its last buffer,
    // and only completed stops further pulls.
    if (reportsCompletion) active.store(false);
  }
  pulls.fetch_add(1);
  return more;
}

void DeviceState::pullUntilStopped() {
  while (pull()) {
  }
}

// Needs another thread to do the pulling, as the count moves nowhere else; a device that goes
// inactive also ends the wait.
void DeviceState::awaitNextPull() {
  const int64_t seen = pulls.load();
  while (active.load() && pulls.load() == seen) std::this_thread::yield();
}

std::unique_ptr<vorlan::player::AudioOutput> testDevice(std::shared_ptr<DeviceState> state) {
  return std::make_unique<TestDevice>(std::move(state));
}

// Returns at once unless held. The duration is logged before the wait, so waitSleeps can see a
// sleeper that is still blocked and the test knows where the loop stands.
void TestSleeper::sleepMs(int32_t milliseconds) {
  if (during) during();
  std::unique_lock<std::mutex> lock(mutex_);
  sleeps_.push_back(milliseconds);
  changed_.notify_all();
  if (!held_) return;
  changed_.wait(lock, [this] { return allowed_ > 0 || !held_; });
  // A sleep uses up one allowance; one freed by hold(false) with none left uses nothing. After
  // let(2) under hold, two sleeps pass and the third blocks.
  if (allowed_ > 0) --allowed_;
}

void TestSleeper::hold(bool held) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = held;
  changed_.notify_all();
}

void TestSleeper::let(int32_t sleeps) {
  std::lock_guard<std::mutex> lock(mutex_);
  allowed_ += sleeps;
  changed_.notify_all();
}

std::vector<int32_t> TestSleeper::sleeps() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleeps_;
}

// n is the total since construction, not a number of further sleeps.
bool TestSleeper::waitSleeps(size_t n) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return sleeps_.size() >= n; });
}

TRVStatus RecordingSink::setProperty(TRVProperty* record) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (record) ids_.push_back(record->id());
  return kStatusOk;
}

// Copies the first buffer only, since the sink keeps no reference to the sample. A missing or
// empty part gives no bytes.
static Bytes partBytes(TRVDataSample* part) {
  if (!part || part->getBufferCount() < 1 || part->getSize(0) <= 0 || !part->getBuffer(0)) return {};
  const auto* at = static_cast<const uint8_t*>(part->getBuffer(0));
  return Bytes(at, at + part->getSize(0));
}

TRVStatus RecordingSink::process(TRVSample* sample) {
  // Comes before the recording, so a frame shows up in events() only once the callback has
  // returned. A test can hold the player's loop here.
  if (onProcess) onProcess(sample);
  Event event;
  if (sample) {
    event.frameNumber = sample->getFrameNumber();
    event.type = sample->getType();
    if (keepBytes) {
      event.video = partBytes(sample->getVideo());
      event.audio = partBytes(sample->getAudio());
    }
    if (sample->getVideo()) event.videoStride = sample->getVideo()->getStride(0);
    if (sample->getAudio()) event.peak0 = sample->getAudio()->getPeakLevel(0);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(std::move(event));
  return answer.load();
}

TRVStatus RecordingSink::endOfStream(int32_t, int32_t status) {
  if (onEnd) onEnd(status);
  Event event;
  event.end = true;
  event.status = status;
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(std::move(event));
  return kStatusOk;
}

std::vector<RecordingSink::Event> RecordingSink::events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<int32_t> RecordingSink::frames() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int32_t> out;
  for (const Event& e : events_)
    if (!e.end) out.push_back(e.frameNumber);
  return out;
}

size_t RecordingSink::sampleCount() { return frames().size(); }

size_t RecordingSink::endCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const Event& e : events_) n += e.end ? 1 : 0;
  return n;
}

std::vector<int32_t> RecordingSink::propertyIds() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ids_;
}

ScriptedReader::ScriptedReader(std::atomic<int32_t>* live) : live_(live) {
  if (live_) live_->fetch_add(1);
}

ScriptedReader::~ScriptedReader() {
  // Gives back the one reference the cache holds on each kept frame.
  for (auto& [frame, sample] : cache_) sample->release();
  if (live_) live_->fetch_sub(1);
}

TRVStatus ScriptedReader::setProperty(TRVProperty* record) {
  if (record && record->id() == kPropDirection) {
    std::lock_guard<std::mutex> lock(mutex_);
    directions_.push_back(record->read<int32_t>(4));
  }
  return kStatusOk;
}

// Logs the frame number first, so reads() also lists reads that then fail. A failing frame leaves
// *out untouched.
TRVStatus ScriptedReader::read(int32_t frame, TRVSample** out, int32_t) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reads_.push_back(frame);
  }
  if (failing.count(frame)) return failStatus;
  if (caching) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto kept = cache_.find(frame);
    if (kept != cache_.end()) {
      // The caller gets a reference to the very same sample, not a copy, so a player that mixed
      // into it in place would change what the next read returns.
      kept->second->addRef();
      *out = kept->second;
      return kStatusOk;
    }
  }
  TRVDataSample* audio = nullptr;
  // A value of -1 for the first sample of channel 0 stands for a frame without audio, so a script
  // cannot use it there as a sound value.
  if (channels > 0 && valueOf(frame, 0, 0) != -1) {
    const int32_t n = samplesOf(frame);
    const uint32_t size = static_cast<uint32_t>(n * channels * bytesPerSample), stride = 0;
    trv::createDataSample(&audio, nullptr, &size, &stride, 1, nullptr, nullptr);
    auto* at = static_cast<uint8_t*>(audio->getBuffer(0));
    for (int32_t i = 0; i < n; ++i)
      for (int32_t c = 0; c < channels; ++c) {
        const auto v = static_cast<uint32_t>(valueOf(frame, c, i));
        // Low byte first, interleaved by channel: 2 << 16 in three bytes becomes 00 00 02. Bits
        // above the sample size are dropped.
        for (int32_t b = 0; b < bytesPerSample; ++b) *at++ = static_cast<uint8_t>(v >> (8 * b));
      }
  }
  TRVDataSample* video = nullptr;
  const uint32_t size = 4, stride = 4;
  trv::createDataSample(&video, nullptr, &size, &stride, 1, nullptr, nullptr);
  // The picture is just a number: with a base of 1000, frame 5 carries 1005, which tells insert
  // frames from main ones.
  const int32_t picture = pictureBase + frame;
  std::memcpy(video->getBuffer(0), &picture, 4);
  trv::createSample(out, video, audio, nullptr, nullptr, 0, 0, 1, frame, frame);
  video->release();
  trv::safeRelease(&audio);
  if (caching) {
    std::lock_guard<std::mutex> lock(mutex_);
    (*out)->addRef();
    // The cache's own reference, besides the one the caller receives from createSample.
    cache_[frame] = *out;
  }
  return kStatusOk;
}

std::vector<int32_t> ScriptedReader::reads() {
  std::lock_guard<std::mutex> lock(mutex_);
  return reads_;
}

std::vector<int32_t> ScriptedReader::directions() {
  std::lock_guard<std::mutex> lock(mutex_);
  return directions_;
}

// Starts at the channel's first byte and steps by whole interleaved frames; a cut-off sample at
// the end is left out. Sample sizes from 1 to 4 bytes work.
std::vector<int32_t> channelOf(const Bytes& audio, int32_t channels, int32_t bytesPerSample, int32_t channel) {
  std::vector<int32_t> out;
  const size_t frame = static_cast<size_t>(channels * bytesPerSample);
  for (size_t at = static_cast<size_t>(channel * bytesPerSample); at + bytesPerSample <= audio.size(); at += frame) {
    uint32_t v = 0;
    for (int32_t b = 0; b < bytesPerSample; ++b) v |= static_cast<uint32_t>(audio[at + b]) << (8 * b);
    const int32_t shift = 32 - 8 * bytesPerSample;
    // Shifting up and back down extends the sign: 16-bit FFFF is moved by 16 bits and comes back
    // as -1, not 65535.
    out.push_back(static_cast<int32_t>(v << shift) >> shift);
  }
  return out;
}

namespace {

class TestThread final : public TRVThread {
 public:
  ~TestThread() {
    // Destroying a std::thread that is still joinable ends the process, so the function must be
    // able to finish by now.
    if (thread_.joinable()) thread_.join();
  }
  void run(void* context, TRVThreadFunction function) override {
    thread_ = std::thread([context, function] { function(context); });
  }
  uint32_t id() override { return 1; }

 private:
  std::thread thread_;
};

}  // namespace

TestPool::~TestPool() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Dropping the list joins the threads it alone owns, with the mutex held. Players must have been
  // released before, or their loops never end, and a thread must not call acquire meanwhile.
  threads_.clear();
}

// The pool keeps ownership and the caller gets a plain pointer, good for the pool's lifetime. With
// refuse set it answers null, as a pool without threads.
TRVThread* TestPool::acquire() {
  if (refuse) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  auto thread = std::make_shared<TestThread>();
  threads_.push_back(thread);
  return thread.get();
}

Tap::~Tap() { trv::safeRelease(&next_); }

TRVStatus Tap::setProperty(TRVProperty* record) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (record) ids_.push_back(record->id());
  }
  return next_ ? next_->setProperty(record) : kStatusOk;
}

// Only the first filter is held here; later ones are passed down, so appending B and then C to a
// tap gives tap, B, C when B chains likewise.
TRVStatus Tap::append(TRVFilter* next) {
  if (next_) return next_->append(next);
  trv::holdReference(next_, next);
  return kStatusOk;
}

TRVStatus Tap::process(TRVSample* sample) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Logged before it is passed on, so a frame counts even if the next filter refuses it. A null
    // sample is logged as -1.
    frames_.push_back(sample ? sample->getFrameNumber() : -1);
  }
  return next_ ? next_->process(sample) : kStatusOk;
}

TRVStatus Tap::endOfStream(int32_t flag, int32_t status) { return next_ ? next_->endOfStream(flag, status) : kStatusOk; }

std::vector<int32_t> Tap::frames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

std::vector<int32_t> Tap::propertyIds() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ids_;
}

void TestLogger::log(int32_t level, const char* text, const void*, const char* function, int32_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back({level, text ? text : "", function ? function : ""});
}

std::vector<TestLogger::Line> TestLogger::lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

// Gives -1 when no picture was recorded, as with keepBytes off.
int32_t pictureOf(const RecordingSink::Event& event) {
  int32_t value = -1;
  if (event.video.size() >= 4) std::memcpy(&value, event.video.data(), 4);
  return value;
}

// The caller owns the returned sample. With channels at 0 the audio carries no format metadata.
TRVSample* pcmSample(int32_t frameNumber, const Bytes& pcm, int32_t channels, int32_t bytesPerSample, int32_t type) {
  TRVDataSample* audio = nullptr;
  const uint32_t size = static_cast<uint32_t>(pcm.size());
  const uint32_t stride = 0;
  trv::createDataSample(&audio, nullptr, &size, &stride, 1, nullptr, nullptr);
  if (size) std::memcpy(audio->getBuffer(0), pcm.data(), size);
  if (channels > 0) {
    const trv::AudioFormat format{48000, channels, bytesPerSample};
    audio->setMetadata(kMetaAudioFormat, &format, sizeof format);
  }
  TRVSample* sample = nullptr;
  trv::createSample(&sample, nullptr, audio, nullptr, nullptr, type, 0, 1, frameNumber, frameNumber);
  audio->release();
  return sample;
}

TRVSample* silentSample(int32_t frameNumber, int32_t type) {
  TRVSample* sample = nullptr;
  trv::createSample(&sample, nullptr, nullptr, nullptr, nullptr, type, 0, 1, frameNumber, frameNumber);
  return sample;
}

// Counts rising zero crossings, placed between samples by linear interpolation: -100 followed by
// 300 crosses a quarter of the way. Crossings at 10.25, 110.25 and 210.25 are two periods over 200
// samples, which at 48000 is 480 Hz. Fewer than two crossings give 0.
double toneHz(const std::vector<int32_t>& samples, double sampleRate) {
  std::vector<double> crossings;
  for (size_t i = 1; i < samples.size(); ++i)
    if (samples[i - 1] < 0 && samples[i] >= 0)
      crossings.push_back(static_cast<double>(i - 1) +
                          static_cast<double>(-samples[i - 1]) / (samples[i] - samples[i - 1]));
  if (crossings.size() < 2) return 0;
  return static_cast<double>(crossings.size() - 1) * sampleRate / (crossings.back() - crossings.front());
}

// Drops a pair only when both sides are zero, wherever it stands, so gaps inside the sound vanish
// too.
Stereo withoutSilence(const Stereo& stereo) {
  Stereo out;
  for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
    if (stereo[i] == 0 && stereo[i + 1] == 0) continue;
    out.push_back(stereo[i]);
    out.push_back(stereo[i + 1]);
  }
  return out;
}

std::vector<int16_t> toSamples(const std::string& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

AlsaHome::AlsaHome(Kind kind) {
  // In memory where there is a memory file system: an unpaced device writes
  // fast, and a write held back by the disk cache for a second would look
  // to the filter like a stalled device.
  char memory[] = "/dev/shm/vorlan-alsa-XXXXXX";
  // mkdtemp writes the chosen name into its argument, hence arrays and not literals.
  char disk[] = "/tmp/vorlan-alsa-XXXXXX";
  const char* made = mkdtemp(memory);
  root_ = made ? made : mkdtemp(disk);
  if (const char* home = std::getenv("HOME")) {
    hadHome_ = true;
    oldHome_ = home;
  }
  std::ofstream config(root_ + "/.asoundrc");
  if (kind == kCaptureFile) {
    config << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" << capturePath()
           << "\"\n  format \"raw\"\n}\n";
  } else {
    config << "pcm.!default {\n  type hw\n  card 97\n}\n";
  }
  // Closed before HOME changes, so the configuration is on file in full when ALSA looks for it
  // there.
  config.close();
  setenv("HOME", root_.c_str(), 1);
}

AlsaHome::~AlsaHome() {
  if (hadHome_) setenv("HOME", oldHome_.c_str(), 1);
  std::error_code ignored;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root_, ignored);
}

Stereo AlsaHome::capture() const {
  std::ifstream in(capturePath(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return toSamples(bytes);
}

}  // namespace playertest
