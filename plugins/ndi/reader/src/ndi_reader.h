#pragma once
// The NDI reader: on each read, the current video frame and a frame's worth
// of 48 kHz audio of one live source, through the layer's receiver and
// frame synchroniser.
#include <cstdint>
#include <functional>
#include <string>

#include "ndi_finder.h"
#include "ndi_layer.h"
#include "trv/filter.h"
#include "trv/glue/ref_counted.h"
#include "trv/logger.h"
#include "trv/sample.h"

namespace vorlan::ndireader {

// Nanoseconds of a monotonic clock.
using Clock = std::function<int64_t()>;
Clock steadyClock();

class NDIReader final : public trv::RefCounted<TRVReader> {
 public:
  NDIReader(const VorlanNdiApi& api, NDIFinder* finder, Clock clock);

  const char* getName() override { return "ndi stream reader"; }
  TRVStatus getProperty(TRVProperty* record) override;
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus open(const wchar_t* path) override;
  TRVStatus seek(uint32_t*) override { return kStatusOk; }
  TRVStatus read(int32_t frame, TRVSample** out, int32_t mask) override;

 private:
  ~NDIReader() override;

  TRVStatus processUrl();
  TRVStatus processConnection(const VorlanNdiVideoFrame& frame);
  TRVStatus readVideo(TRVDataSample** video);
  TRVStatus readAudio(TRVDataSample** audio);
  void log(int32_t level, const std::string& text, const char* function);
  std::string nameAndUrl() const;

  const VorlanNdiApi& api_;
  Clock clock_;
  std::string name_;
  std::string url_;
  int32_t rateNumerator_ = 0;
  int32_t rateDenominator_ = 1;
  int32_t audioFrameCounter_ = 0;
  int64_t lastAudioTimecode_ = 0;
  int32_t colourOption_ = 0;
  bool urlNotFoundReported_ = false;
  bool connected_ = false;
  bool lost_ = false;
  bool noVideoReported_ = false;
  int64_t lastVideoTimestamp_ = 0;
  NDIFinder* finder_;
  void* receiver_ = nullptr;
  void* sync_ = nullptr;
  int64_t nameSetTime_ = 0;
  int64_t connectTime_ = 0;
  int64_t freshFrameTime_ = 0;
  TRVLogger* logger_ = nullptr;
};

}  // namespace vorlan::ndireader
