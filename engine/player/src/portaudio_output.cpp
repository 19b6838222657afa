// The default sound device through PortAudio. PortAudio keeps process-wide
// state behind Pa_Initialize/Pa_Terminate, so every call that changes it is
// made under one engine-wide lock; while one runs, the messages that ALSA
// and JACK print on their own are routed to the caller's logger.
#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "vorlan/core/dynamic_library.h"
#include "vorlan/player/audio_output.h"

namespace vorlan::player {
namespace {

thread_local bool tInsideRender = false;

std::mutex& portAudioLock() {
  static std::mutex lock;
  return lock;
}

// The logger of the PortAudio call now running under the lock (or none).
std::atomic<TRVLogger*> gMessageLogger{nullptr};

void logMessage(const char* library, const char* text) {
  TRVLogger* logger = gMessageLogger.load();
  if (!logger || !text) return;
  char line[1024];
  std::snprintf(line, sizeof line, "%s: %s", library, text);
  logger->log(kLogInfo, line, nullptr, "AudioPlaybackFilter::device", __LINE__);
}

void jackMessage(const char* text) { logMessage("JACK", text); }

void alsaMessage(const char*, int, const char*, int, const char* format, ...) {
  char text[768];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  logMessage("ALSA", text);
}

// The message hooks of the libraries PortAudio brings along; libraries
// that are not there are left alone.
void installMessageHooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    static core::DynamicLibrary jack("libjack.so.0");
    static core::DynamicLibrary alsa("libasound.so.2");
    using JackHook = void (*)(void (*)(const char*));
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"})
      if (auto set = jack.function<JackHook>(name)) set(jackMessage);
    using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    if (auto set = alsa.function<int (*)(AlsaHandler)>("snd_lib_error_set_handler")) set(alsaMessage);
  });
}

// PortAudio, loaded the first time a sound device is wanted: it brings
// ALSA, JACK and their own libraries along, which every tool that loads
// the engine would otherwise load at its start without playing a sound.
struct PortAudio {
  core::DynamicLibrary library{"libportaudio.so.2"};
  decltype(&Pa_Initialize) initialize = library.function<decltype(&Pa_Initialize)>("Pa_Initialize");
  decltype(&Pa_Terminate) terminate = library.function<decltype(&Pa_Terminate)>("Pa_Terminate");
  decltype(&Pa_OpenDefaultStream) openDefaultStream =
      library.function<decltype(&Pa_OpenDefaultStream)>("Pa_OpenDefaultStream");
  decltype(&Pa_CloseStream) closeStream = library.function<decltype(&Pa_CloseStream)>("Pa_CloseStream");
  decltype(&Pa_StartStream) startStream = library.function<decltype(&Pa_StartStream)>("Pa_StartStream");
  decltype(&Pa_StopStream) stopStream = library.function<decltype(&Pa_StopStream)>("Pa_StopStream");
  decltype(&Pa_IsStreamActive) isStreamActive = library.function<decltype(&Pa_IsStreamActive)>("Pa_IsStreamActive");
  decltype(&Pa_GetErrorText) errorText = library.function<decltype(&Pa_GetErrorText)>("Pa_GetErrorText");

  bool complete() const {
    return initialize && terminate && openDefaultStream && closeStream && startStream && stopStream &&
           isStreamActive && errorText;
  }
};

// The library and its functions, or null when it is not there whole. Kept
// loaded for the rest of the process (never unloaded under a player's
// thread): PortAudio's state outlives any one output.
const PortAudio* portAudio() {
  static const PortAudio* const loaded = [] {
    const auto* library = new PortAudio;
    return library->complete() ? library : nullptr;
  }();
  return loaded;
}

// The lock and the message route for one state-changing PortAudio call.
class Serialized {
 public:
  explicit Serialized(TRVLogger* logger) : guard_(portAudioLock()) {
    installMessageHooks();
    gMessageLogger.store(logger);
  }
  ~Serialized() { gMessageLogger.store(nullptr); }

 private:
  std::lock_guard<std::mutex> guard_;
};

class PortAudioOutput final : public AudioOutput {
 public:
  explicit PortAudioOutput(TRVLogger* logger) : logger_(logger) {
    if (logger_) logger_->addRef();
  }
  ~PortAudioOutput() override {
    {
      Serialized serialized(logger_);
      if (initialised_) {
        if (stream_) {
          pa_->stopStream(stream_);
          pa_->closeStream(stream_);
        }
        pa_->terminate();
      }
    }
    if (logger_) logger_->release();
  }

  bool open(int32_t sampleRate, AudioRenderer* renderer) override {
    Serialized serialized(logger_);
    renderer_ = renderer;
    if (pa_ == nullptr) pa_ = portAudio();
    if (pa_ == nullptr || pa_->initialize() != paNoError) return false;
    initialised_ = true;
    if (pa_->openDefaultStream(&stream_, 0, 2, paInt16, static_cast<double>(sampleRate), kFramesPerBuffer,
                             &PortAudioOutput::callback, this) != paNoError) {
      stream_ = nullptr;
      return false;
    }
    return true;
  }
  bool active() override { return stream_ && pa_->isStreamActive(stream_) == 1; }
  void restart() override {
    if (!stream_) return;
    pa_->stopStream(stream_);
    const PaError started = pa_->startStream(stream_);
    if (started != paNoError && logger_) {
      const std::string line = std::string("the sound device did not start: ") + pa_->errorText(started);
      logger_->log(kLogWarning, line.c_str(), nullptr, "AudioPlaybackFilter::device", __LINE__);
    }
  }
  void stop() override {
    if (stream_) pa_->stopStream(stream_);
  }

 private:
  static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* self) {
    RenderScope scope;
    const auto* out = static_cast<PortAudioOutput*>(self);
    return out->renderer_->render(static_cast<int16_t*>(output), static_cast<uint32_t>(frames)) ? paContinue
                                                                                               : paComplete;
  }

  TRVLogger* logger_ = nullptr;
  AudioRenderer* renderer_ = nullptr;
  const PortAudio* pa_ = nullptr;  // set by open; a stream needs it
  bool initialised_ = false;
  PaStream* stream_ = nullptr;
};

class SystemSleeper final : public Sleeper {
 public:
  void sleepMs(int32_t milliseconds) override {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
};

}  // namespace

std::unique_ptr<AudioOutput> makePortAudioOutput(TRVLogger* logger) {
  return std::make_unique<PortAudioOutput>(logger);
}

bool insideAudioRender() { return tInsideRender; }

RenderScope::RenderScope() { tInsideRender = true; }
RenderScope::~RenderScope() { tInsideRender = false; }

Sleeper& systemSleeper() {
  static SystemSleeper sleeper;
  return sleeper;
}

}  // namespace vorlan::player
