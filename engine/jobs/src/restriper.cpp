// The restripe job: one empty sample per frame of the file, each with the
// new running time code, through the restriper plug-in that rewrites the
// file's time code in place.
#include <new>

#include "trv/glue/ref_counted.h"
#include "trv/glue/sample.h"
#include "vorlan/jobs/job_parts.h"
#include "vorlan/jobs/jobs.h"
#include "vorlan/jobs/run_once_job.h"
#include "vorlan/jobs/running_timecode.h"

namespace vorlan::jobs {
namespace {

class RestriperImpl final : public RunOnceJob<TRVRestriper> {
 public:
  RestriperImpl(TRVFilter* restriper, TRVThreadPool* pool, uint32_t frameCount)
      : RunOnceJob(pool), frameCount_(frameCount) {
    trv::holdReference(restriper_, restriper);
  }
  ~RestriperImpl() override { trv::safeRelease(&restriper_); }

  const char* getName() override { return "marloway restriper"; }

  TRVStatus start(uint32_t startFrames, int32_t drop, int32_t rate) override {
    if (TRVStatus refused = startRefusal(); refused != kStatusAllBits) return refused;
    startTimecode_ = startFrames;
    drop_ = drop != 0;
    rate_ = rate;
    Record r(kPropTimecode);
    restriper_->setProperty(r.at(4, rate).at(16, drop));
    return runLoop();
  }
  TRVStatus addRestripeFile(const char* text, int32_t value) override {
    Record r(kPropRestripeEntry);
    return restriper_->setProperty(r.at(4, text).at(12, value));
  }
  void stop() override { stopProtocol(); }

 private:
  void loop() override {
    RunningTimecode timecode(startTimecode_, rate_, drop_);
    TRVStatus status = kStatusOk;
    for (uint32_t i = 0; i < frameCount_ && running(); ++i) {
      Held<TRVSample> sample;
      status = trv::createSample(sample.out(), nullptr, nullptr, nullptr, nullptr, 0, 0, 1000,
                                 static_cast<int32_t>(i), static_cast<int32_t>(timecode.next()));
      if (status == kStatusOk) status = chainStatus(restriper_->process(sample.get()));
      if (status != kStatusOk) break;
    }
    // A failed or stopped restripe is reported as such, not as a success.
    if (state_.load() == kJobStopRequested) status = kStatusOutOfRange;
    restriper_->endOfStream(1, static_cast<int32_t>(status));
    finish();
  }
  void endWithoutRun(TRVStatus status) override { restriper_->endOfStream(1, static_cast<int32_t>(status)); }

  TRVFilter* restriper_ = nullptr;
  uint32_t frameCount_;
  uint32_t startTimecode_ = 0;
  bool drop_ = false;
  int32_t rate_ = 0;
};

}  // namespace

TRVStatus createRestriper(TRVRestriper** out, TRVFilter* restriper, TRVThreadPool* pool, uint32_t frameCount) {
  if (!out || !restriper || !pool) return kStatusWrongPointer;
  *out = new (std::nothrow) RestriperImpl(restriper, pool, frameCount);
  return *out ? kStatusOk : kStatusOutOfMemory;
}

}  // namespace vorlan::jobs
