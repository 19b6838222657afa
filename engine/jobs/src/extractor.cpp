// The extractor: reads a range of frames from one source and hands every
// frame to several outputs in turn (one audio processor and writer per
// extracted channel group, the tool's sink last). Its worker thread is taken
// from the pool when the job is made and kept until the last release.
#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include "trv/glue/ref_counted.h"
#include "vorlan/jobs/job_parts.h"
#include "vorlan/jobs/jobs.h"

namespace vorlan::jobs {
namespace {

enum WorkerState : int32_t {
  kWorkerIdle = 0,
  kWorkerRunning = 2,
  kWorkerStopRequested = 3,
  kWorkerShutdown = 4,
  kWorkerEnded = 5
};

void sleepOneMs() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

class TRVExtractorImpl final : public TRVExtractor {
 public:
  TRVExtractorImpl(TRVReader* source, uint32_t count, TRVFilter** outputs) {
    trv::holdReference(source_, source);
    for (uint32_t i = 0; i < count; ++i) {
      outputs[i]->addRef();
      outputs_.push_back(outputs[i]);
    }
  }

  bool startWorker(TRVThreadPool* pool) {
    TRVThread* thread = pool->acquire();
    if (!thread) return false;
    thread->run(this, &TRVExtractorImpl::entry);
    return true;
  }

  // Without a worker there is nothing to wait for on release.
  void markEnded() { state_.store(kWorkerEnded); }

  void addRef() override { refCount_.fetch_add(1, std::memory_order_relaxed); }
  int32_t release() override {
    const int32_t left = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      stop();
      while (state_.load() != kWorkerIdle && state_.load() != kWorkerEnded) sleepOneMs();
      int32_t idle = kWorkerIdle;
      if (state_.compare_exchange_strong(idle, kWorkerShutdown))
        while (state_.load() != kWorkerEnded) sleepOneMs();
      delete this;
    }
    return left;
  }
  const char* getName() override { return "trv extractor"; }

  TRVStatus start() override {
    int32_t s = state_.load();
    if (s == kWorkerRunning) return kStatusOk;
    if (s != kWorkerIdle) return kStatusFileIsBusy;
    current_ = startFrame_;
    return state_.compare_exchange_strong(s, kWorkerRunning) ? kStatusOk : kStatusFileIsBusy;
  }
  TRVStatus stop() override {
    int32_t s = state_.load();
    if (s == kWorkerIdle) return kStatusOk;
    if (s == kWorkerRunning && state_.compare_exchange_strong(s, kWorkerStopRequested)) return kStatusOk;
    return s == kWorkerIdle ? kStatusOk : kStatusFileIsBusy;
  }
  TRVStatus setStartFrame(uint32_t frame) override {
    if (state_.load() != kWorkerIdle) return kStatusFileIsBusy;
    startFrame_ = frame;
    return kStatusOk;
  }
  TRVStatus setFrameCount(uint32_t count) override {
    if (state_.load() != kWorkerIdle) return kStatusFileIsBusy;
    frameCount_ = count;
    return kStatusOk;
  }
  TRVStatus setBext(int32_t value) override {
    if (state_.load() != kWorkerIdle) return kStatusFileIsBusy;
    for (TRVFilter* output : outputs_) {
      Record r(kPropBext);
      if (TRVStatus status = output->setProperty(r.at(4, value)); status != kStatusOk) return status;
    }
    return kStatusOk;
  }
  TRVStatus setReadMask(int32_t mask) override {
    if (state_.load() != kWorkerIdle) return kStatusFileIsBusy;
    mask_ = mask;
    return kStatusOk;
  }

 private:
  ~TRVExtractorImpl() {
    for (TRVFilter* output : outputs_) output->release();
    trv::safeRelease(&source_);
  }

  static void entry(void* job) { static_cast<TRVExtractorImpl*>(job)->work(); }

  void finishOutputs(TRVStatus status) {
    for (TRVFilter* output : outputs_) output->endOfStream(1, static_cast<int32_t>(status));
  }

  // One frame to every output; false with the run's end status when the
  // run ended with it.
  bool step(TRVStatus* end) {
    *end = kStatusOk;
    if (current_ >= startFrame_ + frameCount_) return false;
    Held<TRVSample> sample;
    *end = source_->read(static_cast<int32_t>(current_), sample.out(), mask_);
    if (*end != kStatusOk) return false;
    for (TRVFilter* output : outputs_) {
      *end = output->process(sample.get());
      if (*end != kStatusOk) return false;
    }
    ++current_;
    return true;
  }

  void work() {
    for (;;) {
      int32_t s = state_.load();
      if (s == kWorkerShutdown) break;
      if (s == kWorkerStopRequested) {
        // The writers are finished as stopped, so that no output looks
        // complete and the tool's sink learns the end.
        finishOutputs(kStatusOutOfRange);
        state_.store(kWorkerIdle);
      } else if (s == kWorkerRunning) {
        TRVStatus end = kStatusOk;
        // The end of a run and a stop are told apart once: whichever
        // changes the state first finishes the outputs.
        if (!step(&end) && state_.compare_exchange_strong(s, kWorkerIdle)) finishOutputs(end);
      } else {
        sleepOneMs();
      }
    }
    state_.store(kWorkerEnded);
  }

  std::atomic<int32_t> refCount_{1};
  std::atomic<int32_t> state_{kWorkerIdle};
  TRVReader* source_ = nullptr;
  std::vector<TRVFilter*> outputs_;
  uint32_t startFrame_ = 0;
  uint32_t frameCount_ = 0;
  uint32_t current_ = 0;
  int32_t mask_ = -1;
};

}  // namespace

TRVStatus createExtractor(TRVExtractor** out, TRVThreadPool* pool, TRVReader* source, uint32_t count,
                          TRVFilter** outputs) {
  if (!out || !pool || !source || !outputs) return kStatusWrongPointer;
  *out = nullptr;
  for (uint32_t i = 0; i < count; ++i)
    if (!outputs[i]) return kStatusWrongPointer;
  TRVExtractorImpl* job = new (std::nothrow) TRVExtractorImpl(source, count, outputs);
  if (!job) return kStatusOutOfMemory;
  if (!job->startWorker(pool)) {
    job->markEnded();
    job->release();
    return kStatusOutOfMemory;
  }
  *out = job;
  return kStatusOk;
}

}  // namespace vorlan::jobs
