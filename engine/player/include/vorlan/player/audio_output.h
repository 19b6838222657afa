#pragma once
// The sound device behind the audio playback filter, and the sleeps of its
// pacing. Both are interfaces so that the filter can be driven by a test
// thread (the device's buffer requests) and a test clock (its sleeps).
#include <cstdint>
#include <memory>

#include "trv/logger.h"

namespace vorlan::player {

// What the device asks for: frames stereo 16-bit sample frames; false when
// the stream is to complete after this buffer.
class AudioRenderer {
 public:
  virtual bool render(int16_t* out, uint32_t frames) = 0;

 protected:
  ~AudioRenderer() = default;
};

// The default output device: 2 channels of 16-bit samples, 256 frames per
// buffer, at the rate it was opened with.
class AudioOutput {
 public:
  static constexpr uint32_t kFramesPerBuffer = 256;
  virtual ~AudioOutput() = default;
  // False when no stream could be opened (the filter then only paces).
  virtual bool open(int32_t sampleRate, AudioRenderer* renderer) = 0;
  virtual bool active() = 0;
  // Stops the stream (if it runs) and starts it again.
  virtual void restart() = 0;
  // Stops the stream; no buffer request is running when it returns.
  virtual void stop() = 0;
};

// The machine's default device through PortAudio. Initialising, opening,
// closing and terminating are serialised across the engine; the messages of
// the sound libraries during them go to logger (or nowhere), never to the
// process's standard streams.
std::unique_ptr<AudioOutput> makePortAudioOutput(TRVLogger* logger);

// True on a thread while it is inside a device buffer request (the sink
// called from the audio thread).
bool insideAudioRender();
// Marks the current thread as inside a buffer request while it lives (for
// devices that call their renderer themselves).
class RenderScope {
 public:
  RenderScope();
  ~RenderScope();
  RenderScope(const RenderScope&) = delete;
  RenderScope& operator=(const RenderScope&) = delete;
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleepMs(int32_t milliseconds) = 0;
};

// Real sleeps.
Sleeper& systemSleeper();

}  // namespace vorlan::player
