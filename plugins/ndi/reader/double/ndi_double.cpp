/*
 * Stands in for the NDI layer by answering the table's calls from one process-wide script.
 * Captures and source lookups copy scripted values into the caller's records, while creations,
 * connects and frees leave a trace in a call record that a test reads back with calls(). One mutex
 * covers script and record, so a test can change the script while a finder thread polls. A run
 * begins with reset(), which installs a script and clears the record.
 */
#include "ndi_double.h"

#include <cstring>

namespace vorlan::ndidouble {

namespace {

Script g_script;
Calls g_calls;
// Entries point into the strings of g_script, so a returned list holds until the next
// findSources() or a change to the scripted sources.
std::vector<VorlanNdiSource> g_current;
std::vector<uint8_t> g_picture;
std::vector<int16_t> g_audio;
// Its address serves as both finder and receiver handle: callers need something non-null, and the
// functions here ignore the handles they get.
int g_handle = 0;

void* handle() { return &g_handle; }

bool initialize() {
  std::lock_guard<std::mutex> guard(lock());
  return g_script.initialises;
}

void* findCreate(const VorlanNdiFindSettings* settings) {
  std::lock_guard<std::mutex> guard(lock());
  // A null list is recorded as "(null)" so that a test can tell it from an empty one.
  g_calls.findAddresses.push_back(settings->extra_ips != nullptr ? settings->extra_ips : "(null)");
  ++g_calls.findersMade;
  return handle();
}

void findDestroy(void*) {
  std::lock_guard<std::mutex> guard(lock());
  ++g_calls.findersDestroyed;
}

const VorlanNdiSource* findSources(void*, uint32_t* count) {
  std::lock_guard<std::mutex> guard(lock());
  g_current.clear();
  for (const auto& [name, url] : g_script.sources) g_current.push_back({name.c_str(), url.c_str()});
  *count = static_cast<uint32_t>(g_current.size());
  return g_current.data();
}

void* recvCreate(const VorlanNdiRecvSettings* settings) {
  std::lock_guard<std::mutex> guard(lock());
  g_calls.receiverColours.push_back(settings->color_format);
  // With receivers off the caller gets null, which makes NDIReader::open() fail; the colour asked
  // for is recorded even then.
  return g_script.receivers ? handle() : nullptr;
}

void recvDestroy(void*) {
  std::lock_guard<std::mutex> guard(lock());
  ++g_calls.receiversDestroyed;
}

void recvConnect(void*, const VorlanNdiSource* source) {
  std::lock_guard<std::mutex> guard(lock());
  g_calls.connects.push_back(source->url != nullptr ? source->url : "");
}

void* syncCreate(void* receiver) { return receiver; }
void syncDestroy(void*) {}

void captureVideo(void*, VorlanNdiVideoFrame* frame, int32_t) {
  std::lock_guard<std::mutex> guard(lock());
  const Video& v = g_script.video;
  frame->xres = v.width;
  frame->yres = v.height;
  frame->line_stride = v.stride;
  frame->frame_rate_n = v.rateNumerator;
  frame->frame_rate_d = v.rateDenominator;
  frame->timestamp = v.timestamp;
  const int64_t bytes = int64_t{v.stride} * v.height;
  // The default script gives 8 * 2 = 16 bytes of 0x10. Sizes of zero, below zero or from 16 MiB up
  // allocate no bytes, yet the frame still reports the scripted dimensions, so size checks can be
  // tested cheaply.
  g_picture.assign(v.data && bytes > 0 && bytes < (1 << 24) ? static_cast<size_t>(bytes) : 0, v.fill);
  frame->data = v.data ? g_picture.data() : nullptr;
  frame->metadata = v.text.empty() ? nullptr : v.text.c_str();
}

void freeVideo(void*, VorlanNdiVideoFrame*) {
  std::lock_guard<std::mutex> guard(lock());
  ++g_calls.videoFreed;
}

void captureAudio(void*, VorlanNdiAudioFrame* frame, int32_t rate, int32_t, int32_t samples) {
  std::lock_guard<std::mutex> guard(lock());
  g_calls.audioAsked.push_back(samples);
  frame->sample_rate = rate;
  frame->no_channels = g_script.channels;
  // The override changes the reported count but not the one recorded in audioAsked.
  frame->no_samples = g_script.audioSampleOverride >= 0 ? g_script.audioSampleOverride : samples;
  // In 100 ns units this is about one frame at 30000/1001. The step comes before the time code is
  // handed out, so a script starting at 0 gives 333667 first.
  if (g_script.advanceAudioTimecode) g_script.audioTimecode += 333'667;
  frame->timecode = g_script.audioTimecode;
}

// Takes the sample count from the source and the channel count from the target. With two channels,
// sample 3 of channel 1 lands at index 7 with the value 25. It touches no shared state and so
// takes no lock.
void toInterleaved(const VorlanNdiAudioFrame* source, VorlanNdiAudioInterleaved16* target) {
  // Sample i of channel c is i * 8 + c.
  for (int32_t i = 0; i < source->no_samples; ++i)
    for (int32_t c = 0; c < target->no_channels; ++c)
      target->data[i * target->no_channels + c] = static_cast<int16_t>(i * 8 + c);
}

void freeAudio(void*, VorlanNdiAudioFrame*) {
  std::lock_guard<std::mutex> guard(lock());
  ++g_calls.audioFreed;
}

// Filled by position, so the order must match the members of VorlanNdiApi.
const VorlanNdiApi kTable{VORLAN_NDI_LAYER_VERSION, sizeof(VorlanNdiApi), initialize, findCreate, findDestroy,
                          findSources, recvCreate, recvDestroy, recvConnect, syncCreate, syncDestroy,
                          captureVideo, freeVideo, captureAudio, toInterleaved, freeAudio};

}  // namespace

std::mutex& lock() {
  static std::mutex m;
  return m;
}

Script& script() { return g_script; }

// Returns a copy, so the caller can examine it without holding the lock while other threads go on
// recording.
Calls calls() {
  std::lock_guard<std::mutex> guard(lock());
  return g_calls;
}

void reset(const Script& next) {
  std::lock_guard<std::mutex> guard(lock());
  g_script = next;
  g_calls = Calls{};
}

const VorlanNdiApi* table() { return &kTable; }

}  // namespace vorlan::ndidouble
