#include "r3d_double.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

namespace vorlan::r3ddouble {

namespace {

struct Opaque {
  int tag = 0;
};

Script g_script;
Counters g_counters;
std::deque<VorlanR3dJob*> g_waiting;
std::deque<VorlanR3dJob*> g_ready;  // to finish on the decoder's thread
std::condition_variable g_wake;
int32_t g_finishing = 0;  // jobs handed to the thread and not yet called back

struct DecoderThread {
  std::thread thread;
  bool stop = false;
};

void run(DecoderThread* self) {
  std::unique_lock<std::mutex> guard(lock());
  while (true) {
    g_wake.wait(guard, [&] { return self->stop || !g_ready.empty(); });
    if (g_ready.empty()) return;
    VorlanR3dJob* job = g_ready.front();
    g_ready.pop_front();
    const int32_t status = g_script.failingFrames.count(job->frame) != 0 ? 7 : 0;
    // The intermediate data: the frame and the mode it was decoded for.
    std::memcpy(job->output, &job->frame, sizeof(job->frame));
    std::memcpy(static_cast<uint8_t*>(job->output) + sizeof(job->frame), &job->mode, sizeof(job->mode));
    ++g_counters.finished;
    guard.unlock();
    job->done(job->context, status);
    guard.lock();
    --g_finishing;
    g_wake.notify_all();
  }
}

int32_t initialize(const char*, int32_t) {
  std::lock_guard<std::mutex> guard(lock());
  return g_script.initialises ? 0 : 1;
}
int32_t concurrency() {
  std::lock_guard<std::mutex> guard(lock());
  return g_script.concurrency;
}
VorlanR3dClip* clipCreate() { return reinterpret_cast<VorlanR3dClip*>(new Opaque); }
void clipDestroy(VorlanR3dClip* clip) { delete reinterpret_cast<Opaque*>(clip); }
int32_t clipLoad(VorlanR3dClip*, const char* path) {
  std::lock_guard<std::mutex> guard(lock());
  return g_script.loads && path != nullptr && *path != '\0' ? 0 : 1;
}
int32_t clipWidth(VorlanR3dClip*) { return g_script.width; }
int32_t clipHeight(VorlanR3dClip*) { return g_script.height; }
int32_t clipFrames(VorlanR3dClip*) { return g_script.frames; }
int32_t clipMetadata(VorlanR3dClip*, const char* key, int32_t* value) {
  if (std::strcmp(key, "framerate_numerator") == 0) *value = g_script.rateNumerator;
  else if (std::strcmp(key, "framerate_denominator") == 0) *value = g_script.rateDenominator;
  else return 1;
  return 0;
}
const char* clipTimecode(VorlanR3dClip*, uint32_t) { return g_script.timecode.c_str(); }
VorlanR3dLook* lookDefaults(VorlanR3dClip*) { return reinterpret_cast<VorlanR3dLook*>(new Opaque); }
void lookDestroy(VorlanR3dLook* look) { delete reinterpret_cast<Opaque*>(look); }

VorlanR3dDecoder* decoderCreate() {
  auto* d = new DecoderThread;
  d->thread = std::thread(run, d);
  return reinterpret_cast<VorlanR3dDecoder*>(d);
}
int32_t decoderOpen(VorlanR3dDecoder*, int32_t, int32_t) { return 0; }
size_t outputSize(const VorlanR3dJob*) {
  std::lock_guard<std::mutex> guard(lock());
  return g_script.cpuBytes;
}
int32_t submit(VorlanR3dDecoder*, VorlanR3dJob* job) {
  std::lock_guard<std::mutex> guard(lock());
  if (g_script.refusedFrames.count(job->frame) != 0) return 1;
  g_counters.submitted.push_back(job->frame);
  ++g_finishing;
  g_wake.notify_all();
  if (g_script.finishAtOnce) {
    g_ready.push_back(job);
    g_wake.notify_all();
  } else {
    g_waiting.push_back(job);
  }
  return 0;
}
void decoderDestroy(VorlanR3dDecoder* decoder) {
  auto* d = reinterpret_cast<DecoderThread*>(decoder);
  {
    std::lock_guard<std::mutex> guard(lock());
    d->stop = true;
    // Jobs still waiting are finished on the way out, as a decoder that shuts down would.
    for (VorlanR3dJob* job : g_waiting) g_ready.push_back(job);
    g_waiting.clear();
    g_wake.notify_all();
  }
  d->thread.join();
  delete d;
}

int32_t deviceCount(int32_t* count) {
  *count = g_script.devices;
  return 0;
}
int32_t deviceSelect(int32_t) { return 0; }
void* streamCreate() { return new Opaque; }
void streamDestroy(void* s) { delete static_cast<Opaque*>(s); }
void* deviceAlloc(size_t bytes) {
  std::lock_guard<std::mutex> guard(lock());
  if (g_script.allocationsLeft == 0) return nullptr;
  if (g_script.allocationsLeft > 0) --g_script.allocationsLeft;
  ++g_counters.allocations;
  return new uint8_t[bytes];
}
void deviceFree(void* memory) {
  std::lock_guard<std::mutex> guard(lock());
  ++g_counters.frees;
  delete[] static_cast<uint8_t*>(memory);
}
int32_t copyIn(void* device, const void* host, size_t bytes, void*) {
  std::memcpy(device, host, bytes);
  return 0;
}
int32_t copyOut(void* host, const void* device, size_t bytes, void*) {
  std::memcpy(host, device, bytes);
  return 0;
}
int32_t clear(void* device, size_t bytes, void*) {
  std::memset(device, 0, bytes);
  return 0;
}
VorlanR3dGpu* gpuCreate() { return reinterpret_cast<VorlanR3dGpu*>(new Opaque); }
int32_t gpuOpen(VorlanR3dGpu*, int32_t, void*) { return 0; }
size_t inputSize(VorlanR3dClip*, uint32_t) { return 64; }
int32_t gpuDecode(VorlanR3dGpu*, int32_t, void*, const VorlanR3dLook*, uint32_t mode, uint32_t pixelType,
                  const void* input, size_t, void* output, size_t outputSize) {
  std::lock_guard<std::mutex> guard(lock());
  ++g_counters.gpuDecodes;
  g_counters.gpuModes.push_back(mode);
  if (pixelType != VORLAN_R3D_PIXEL_RGB16I) return 1;
  uint32_t frame = 0;
  std::memcpy(&frame, input, sizeof(frame));
  uint32_t decodedFor = 0;
  std::memcpy(&decodedFor, static_cast<const uint8_t*>(input) + sizeof(frame), sizeof(decodedFor));
  if (decodedFor != mode) return 3;  // data of one resolution cannot be decoded as another
  const int32_t divisor = mode == VORLAN_R3D_MODE_HALF ? 2 : 1;
  const int32_t w = g_script.width / divisor, h = g_script.height / divisor;
  if (outputSize < size_t(w) * size_t(h) * 6) return 2;
  auto* out = static_cast<uint16_t*>(output);
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) {
      uint16_t* p = out + (size_t(r) * size_t(w) + size_t(c)) * 3;
      p[0] = static_cast<uint16_t>(frame);
      p[1] = static_cast<uint16_t>(r);
      p[2] = static_cast<uint16_t>(c);
    }
  return 0;
}
void gpuDestroy(VorlanR3dGpu* gpu) { delete reinterpret_cast<Opaque*>(gpu); }

const VorlanR3dApi kTable{VORLAN_R3D_LAYER_VERSION, sizeof(VorlanR3dApi), initialize, concurrency, clipCreate,
                          clipDestroy, clipLoad, clipWidth, clipHeight, clipFrames, clipMetadata, clipTimecode,
                          lookDefaults, lookDestroy, decoderCreate, decoderOpen, outputSize, submit, decoderDestroy,
                          deviceCount, deviceSelect, streamCreate, streamDestroy, deviceAlloc, deviceFree, copyIn,
                          copyOut, clear, gpuCreate, gpuOpen, inputSize, gpuDecode, gpuDestroy};

}  // namespace

std::mutex& lock() {
  static std::mutex m;
  return m;
}

void reset(const Script& next) {
  std::lock_guard<std::mutex> guard(lock());
  g_script = next;
  g_counters = Counters{};
}

Script& script() { return g_script; }

Counters counters() {
  std::lock_guard<std::mutex> guard(lock());
  return g_counters;
}

std::vector<uint32_t> waiting() {
  std::lock_guard<std::mutex> guard(lock());
  std::vector<uint32_t> frames;
  for (VorlanR3dJob* job : g_waiting) frames.push_back(job->frame);
  return frames;
}

void waitSubmitted(size_t count) {
  std::unique_lock<std::mutex> guard(lock());
  g_wake.wait(guard, [&] { return g_counters.submitted.size() >= count; });
}

void finish(uint32_t frame) {
  std::unique_lock<std::mutex> guard(lock());
  for (auto it = g_waiting.begin(); it != g_waiting.end(); ++it) {
    if ((*it)->frame != frame) continue;
    g_ready.push_back(*it);
    g_waiting.erase(it);
    g_wake.notify_all();
    const int32_t finishedBefore = g_counters.finished;
    g_wake.wait(guard, [&] { return g_counters.finished > finishedBefore && g_ready.empty(); });
    // The callback has run once the thread counts the job off.
    g_wake.wait(guard, [&] { return g_finishing == static_cast<int32_t>(g_waiting.size()); });
    return;
  }
}

const VorlanR3dApi* table() { return &kTable; }

}  // namespace vorlan::r3ddouble
