// A live source for the streamer tests (the system has none of its own):
// the only reader of file kind 19. Frame k of its stream carries a 4-byte
// picture holding k and 2002 stereo 16-bit samples continuing one count
// (left n, right -n, n running from 1 up to 30000 and round again). The
// source named "failing" has no frame to give. What it was told is kept
// for the test, which reaches it through liveSourceState.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "trv/exports.h"
#include "trv/filter.h"
#include "trv/glue/ref_counted.h"
#include "trv/glue/sample.h"
#include "trv/identifiers.h"
#include "trv/lib.h"
#include "trv/property.h"

namespace {

struct State {
  std::mutex mutex;
  int32_t pixelFormat = -1;
  std::string sourceName;
  int32_t sourceValue = 0;
  int32_t frames = 0;
};

State& state() {
  static State s;
  return s;
}

class LibInfo final : public trv::RefCounted<TRVLibInfo> {
 public:
  const char* getName() override { return "live source test library"; }
  int32_t getCount() override { return 1; }
  int32_t getKind(uint32_t) override { return kKindReader; }
  int32_t getSubType(uint32_t) override { return kReaderLiveSource; }
};

class LiveSource final : public trv::RefCounted<TRVReader> {
 public:
  const char* getName() override { return "live source test reader"; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }
  TRVStatus setProperty(TRVProperty* record) override {
    if (!record) return kStatusWrongPointer;
    std::lock_guard<std::mutex> lock(state().mutex);
    if (record->id() == kPropPixelFormat) state().pixelFormat = record->read<int32_t>(4);
    if (record->id() == kPropLiveSourceName) {
      state().sourceName.assign(reinterpret_cast<const char*>(record->bytes + 4), strnlen(reinterpret_cast<const char*>(record->bytes + 4), 1024));
      state().sourceValue = record->read<int32_t>(1028);
    }
    return kStatusOk;
  }
  TRVStatus open(const wchar_t*) override { return kStatusOk; }
  TRVStatus seek(uint32_t*) override { return kStatusOk; }
  TRVStatus read(int32_t, TRVSample** out, int32_t) override {
    if (!out) return kStatusWrongPointer;
    *out = nullptr;
    int32_t frame;
    {
      std::lock_guard<std::mutex> lock(state().mutex);
      if (state().sourceName == "failing") return kStatusReadError;
      frame = state().frames++;
    }
    constexpr int32_t kSamples = 2002;
    const uint32_t audioSize = kSamples * 4, videoSize = 4, stride = 0;
    TRVDataSample* audio = nullptr;
    TRVDataSample* video = nullptr;
    trv::createDataSample(&audio, nullptr, &audioSize, &stride, 1, nullptr, nullptr);
    trv::createDataSample(&video, nullptr, &videoSize, &stride, 1, nullptr, nullptr);
    auto* pcm = static_cast<int16_t*>(audio->getBuffer(0));
    for (int32_t i = 0; i < kSamples; ++i) {
      const auto n = static_cast<int16_t>((frame * kSamples + i) % 30000 + 1);
      pcm[2 * i] = n;
      pcm[2 * i + 1] = static_cast<int16_t>(-n);
    }
    std::memcpy(video->getBuffer(0), &frame, 4);
    const TRVStatus status = trv::createSample(out, video, audio, nullptr, nullptr, 0, 0, 1001, frame, frame);
    audio->release();
    video->release();
    return status;
  }
};

}  // namespace

TRV_EXPORT TRVStatus CreateLibInfo(TRVLibInfo** out) {
  if (!out) return kStatusWrongPointer;
  *out = new LibInfo;
  return kStatusOk;
}

TRV_EXPORT TRVStatus CreateReader(TRVReader** out, const wchar_t*) {
  if (!out) return kStatusWrongPointer;
  *out = new LiveSource;
  return kStatusOk;
}

// For the test: what the source was told, and how many frames it gave.
TRV_EXPORT void liveSourceState(int32_t* pixelFormat, char* name, size_t nameSize, int32_t* value, int32_t* frames) {
  std::lock_guard<std::mutex> lock(state().mutex);
  *pixelFormat = state().pixelFormat;
  std::snprintf(name, nameSize, "%s", state().sourceName.c_str());
  *value = state().sourceValue;
  *frames = state().frames;
}
