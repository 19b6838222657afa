// The file-to-file inserter: frames of a source, one by one, to the insert
// writer chain that overwrites a stretch of the target in place; a finished
// insert may be started again.
#include <new>

#include "trv/glue/ref_counted.h"
#include "vorlan/jobs/job_parts.h"
#include "vorlan/jobs/jobs.h"
#include "vorlan/jobs/resident_job.h"

namespace vorlan::jobs {
namespace {

constexpr int32_t kEssenceBits = kInsertVideo | kInsertAudio | kInsertData;

class F2FInserter final : public ResidentJob<TRVInserter> {
 public:
  F2FInserter(int32_t flags, TRVReader* source, TRVFilter* consumer) : flags_(flags), mask_(flags & kEssenceBits) {
    trv::holdReference(source_, source);
    trv::holdReference(consumer_, consumer);
  }

  const char* getName() override { return "file 2 file inserter"; }

  TRVStatus start() override {
    return beginRun([this] {
      current_ = sourceStart_;
      Record position(kPropInsertPosition);
      consumer_->setProperty(position.value64(targetPosition_));
      Record type(kPropInsertType);
      consumer_->setProperty(type.value64(flags_));
    });
  }
  TRVStatus stop() override { return requestStop(); }
  TRVStatus setSourceStart(uint32_t frame) override { return whileIdle(sourceStart_, frame); }
  TRVStatus setTargetPosition(uint32_t frame) override { return whileIdle(targetPosition_, frame); }
  TRVStatus setLastOffset(uint32_t offset) override { return whileIdle(lastOffset_, offset); }
  TRVStatus setInsertParameter(uint32_t value) override {
    Record r(kPropInsertParameter);
    return consumer_->setProperty(r.value64(value));
  }
  TRVStatus setAudioRoute(int32_t output, int32_t source, int32_t value) override {
    Record r(kPropAudioRoute);
    r.at(4, output).at(8, source).at(12, value);
    source_->setProperty(r);
    return consumer_->setProperty(r);
  }

 private:
  ~F2FInserter() {
    trv::safeRelease(&consumer_);
    trv::safeRelease(&source_);
  }

  TRVStatus whileIdle(uint32_t& field, uint32_t value) {
    if (!idle()) return kStatusFileIsBusy;
    field = value;
    return kStatusOk;
  }

  // One frame to the consumer; false with the run's end status when the run
  // ended with it.
  bool step(TRVStatus* end) override {
    *end = kStatusOk;
    if (current_ - sourceStart_ > lastOffset_) return false;
    Held<TRVSample> sample;
    *end = source_->read(static_cast<int32_t>(current_), sample.out(), mask_);
    if (*end != kStatusOk) return false;
    *end = consumer_->process(sample.get());
    if (*end != kStatusOk && *end != kStatusNeedMoreData) return false;
    *end = kStatusOk;
    ++current_;
    return true;
  }

  // A stopped insert has left the target part written: the chain is told
  // so, never that the insert is complete.
  void finishRun(TRVStatus status) override { consumer_->endOfStream(1, static_cast<int32_t>(status)); }

  TRVReader* source_ = nullptr;
  TRVFilter* consumer_ = nullptr;
  int32_t flags_;
  int32_t mask_;
  uint32_t sourceStart_ = 0;
  uint32_t targetPosition_ = 0;
  uint32_t lastOffset_ = 0;
  uint32_t current_ = 0;
};

}  // namespace

TRVStatus createF2FInserter(TRVInserter** out, TRVThreadPool* pool, int32_t flags, TRVReader* source,
                            TRVFilter* consumer) {
  if (!out) return kStatusWrongPointer;
  *out = nullptr;
  if (!pool || !source || !consumer) return kStatusWrongPointer;
  F2FInserter* job = new (std::nothrow) F2FInserter(flags, source, consumer);
  if (!job) return kStatusOutOfMemory;
  if (!job->startWorker(pool)) {
    job->release();
    return kStatusOutOfMemory;
  }
  *out = job;
  return kStatusOk;
}

}  // namespace vorlan::jobs
