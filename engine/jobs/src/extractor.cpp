// The extractor: reads a range of frames from one source and hands every
// frame to several outputs in turn (one audio processor and writer per
// extracted channel group, the tool's sink last). Its worker thread is taken
// from the pool when the job is made and kept until the last release.
#include <new>
#include <vector>

#include "trv/glue/ref_counted.h"
#include "vorlan/jobs/job_parts.h"
#include "vorlan/jobs/jobs.h"
#include "vorlan/jobs/resident_job.h"

namespace vorlan::jobs {
namespace {

// Frame numbers 0 … 2^31 − 1, as readers take them (int32; a movie's
// reader answers negative numbers with the sound and pictures before its
// edit): the end of a range is at most this.
constexpr uint64_t kFrameNumbers = uint64_t{1} << 31;

class TRVExtractorImpl final : public ResidentJob<TRVExtractor> {
 public:
  TRVExtractorImpl(TRVReader* source, uint32_t count, TRVFilter** outputs) {
    trv::holdReference(source_, source);
    for (uint32_t i = 0; i < count; ++i) {
      outputs[i]->addRef();
      outputs_.push_back(outputs[i]);
    }
  }

  const char* getName() override { return "trv extractor"; }

  TRVStatus start() override {
    return beginRun([this] { current_ = startFrame_; });
  }
  TRVStatus stop() override { return requestStop(); }
  TRVStatus setStartFrame(uint32_t frame) override {
    if (!idle()) return kStatusFileIsBusy;
    startFrame_ = frame;
    return kStatusOk;
  }
  TRVStatus setFrameCount(uint32_t count) override {
    if (!idle()) return kStatusFileIsBusy;
    frameCount_ = count;
    return kStatusOk;
  }
  TRVStatus setBext(int32_t value) override {
    if (!idle()) return kStatusFileIsBusy;
    for (TRVFilter* output : outputs_) {
      Record r(kPropBext);
      if (TRVStatus status = output->setProperty(r.at(4, value)); status != kStatusOk) return status;
    }
    return kStatusOk;
  }
  TRVStatus setReadMask(int32_t mask) override {
    if (!idle()) return kStatusFileIsBusy;
    mask_ = mask;
    return kStatusOk;
  }

 private:
  ~TRVExtractorImpl() {
    for (TRVFilter* output : outputs_) output->release();
    trv::safeRelease(&source_);
  }

  // A stopped run finishes the writers as stopped, so that no output looks
  // complete, and the tool's sink learns the end.
  void finishRun(TRVStatus status) override {
    for (TRVFilter* output : outputs_) output->endOfStream(1, static_cast<int32_t>(status));
  }

  // One frame to every output; false with the run's end status when the
  // run ended with it.
  bool step(TRVStatus* end) override {
    *end = kStatusOk;
    // The range's end in 64 bits: one past the last frame number is refused
    // rather than wrapped round into an empty extraction that ends 0, or
    // into negative frame numbers.
    const uint64_t last = uint64_t{startFrame_} + frameCount_;
    if (last > kFrameNumbers) {
      *end = kStatusWrongData;
      return false;
    }
    if (current_ >= last) return false;
    Held<TRVSample> sample;
    *end = readStatus(source_->read(static_cast<int32_t>(current_), sample.out(), mask_));
    // A read that answers 0 without a sample is a read error; no output
    // is handed a null frame.
    if (*end == kStatusOk && !sample) *end = kStatusReadError;
    if (*end != kStatusOk) return false;
    for (TRVFilter* output : outputs_) {
      *end = chainStatus(output->process(sample.get()));
      if (*end != kStatusOk) return false;
    }
    ++current_;
    return true;
  }

  TRVReader* source_ = nullptr;
  std::vector<TRVFilter*> outputs_;
  uint32_t startFrame_ = 0;
  uint32_t frameCount_ = 0;
  uint64_t current_ = 0;
  int32_t mask_ = -1;
};

}  // namespace

TRVStatus createExtractor(TRVExtractor** out, TRVThreadPool* pool, TRVReader* source, uint32_t count,
                          TRVFilter** outputs) {
  if (!out || !pool || !source || !outputs) return kStatusWrongPointer;
  *out = nullptr;
  for (uint32_t i = 0; i < count; ++i)
    if (!outputs[i]) return kStatusWrongPointer;
  return handOutResidentJob(new (std::nothrow) TRVExtractorImpl(source, count, outputs), pool, out);
}

}  // namespace vorlan::jobs
