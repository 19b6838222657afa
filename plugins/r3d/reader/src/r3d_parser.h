#pragma once
// The reader of a RED clip: the layer's CPU decoder runs ahead on its own
// threads for up to a window of frames after the wanted one, and the GPU
// stage turns the wanted frame into 16-bit A R G B rows.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "r3d_file_info.h"
#include "r3d_layer.h"
#include "trv/filter.h"
#include "trv/glue/auto_reset_event.h"
#include "trv/glue/ref_counted.h"
#include "trv/sample.h"

namespace vorlan::r3dreader {

class R3DParser final : public trv::RefCounted<TRVReader> {
 public:
  explicit R3DParser(const VorlanR3dApi& api);

  const char* getName() override { return "r3d reader"; }
  TRVStatus getProperty(TRVProperty* record) override;
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus open(const wchar_t* path) override;
  TRVStatus seek(uint32_t*) override { return kStatusOk; }
  TRVStatus read(int32_t frame, TRVSample** out, int32_t mask) override;

  // The most frames decoded ahead, and those submitted and not finished.
  int32_t window() const { return window_; }
  int32_t inFlight() const { return shared_->inFlight.load(); }
  size_t pending() const { return pending_.size(); }

 private:
  // What a finished CPU decode touches besides its own job; it outlives
  // the reader while a decode still runs.
  struct Shared {
    trv::AutoResetEvent done;
    std::atomic<int32_t> inFlight{0};
  };
  struct Job;

  ~R3DParser() override;
  static void onDecodeDone(void* context, int32_t status);
  std::unique_ptr<Job> initDecodeJob(int32_t frame);
  bool submit(int32_t frame);
  void prefetchFrames(int32_t frame);
  TRVStatus waitFor(int32_t frame, int32_t& status, TRVDataSample*& cpu);
  TRVStatus decodePicture(TRVDataSample* cpu, TRVDataSample** picture);
  bool buildGpuJob();
  void freeDeviceBuffers();
  uint32_t mode() const;

  const VorlanR3dApi& api_;
  int32_t window_ = 1;
  R3DFileInfo* fileInfo_ = nullptr;
  VorlanR3dClip* clip_ = nullptr;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  VorlanR3dDecoder* decoder_ = nullptr;
  VorlanR3dLook* look_ = nullptr;
  VorlanR3dGpu* gpu_ = nullptr;
  void* stream_ = nullptr;
  bool opened_ = false;
  void* deviceInput_ = nullptr;
  size_t inputSize_ = 0;
  void* deviceOutput_ = nullptr;
  size_t outputSize_ = 0;
  std::unique_ptr<uint8_t[]> picture_;
  std::map<int32_t, std::unique_ptr<Job>> pending_;
  int32_t divisor_ = 1;
  int32_t width_ = 0, height_ = 0;
};

}  // namespace vorlan::r3dreader
