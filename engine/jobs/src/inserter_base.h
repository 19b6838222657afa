/*
 * Keeps a reference on the source and the consumer for as long as the job lives and derives the
 * essence mask from the flags once. The range setters store values that can no longer be changed
 * once the job has left idle, while the insert parameter and the audio route go out at once as
 * property records. A derived job supplies the run itself and reads these fields there.
 */
#pragma once
// What the two file-to-file insert jobs share: the source and the consumer
// chain, the essence flags, the range setters (idle only) and the records
// passed on to the chains.
#include "trv/glue/ref_counted.h"
#include "trv/sdk.h"
#include "vorlan/jobs/job_parts.h"
#include "vorlan/jobs/resident_job.h"

namespace vorlan::jobs {

class InserterBase : public ResidentJob<TRVInserter> {
 public:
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
    // The source gets the record first, but its status is dropped; the caller hears only what the
    // consumer answers.
    r.at(4, output).at(8, source).at(12, value);
    source_->setProperty(r);
    return consumer_->setProperty(r);
  }

 protected:
  static constexpr int32_t kEssenceBits = kInsertVideo | kInsertAudio | kInsertData;

  InserterBase(int32_t flags, TRVReader* source, TRVFilter* consumer) : flags_(flags), mask_(flags & kEssenceBits) {
    trv::holdReference(source_, source);
    trv::holdReference(consumer_, consumer);
  }
  ~InserterBase() override {
    trv::safeRelease(&consumer_);
    trv::safeRelease(&source_);
  }

  // kStatusNeedMoreData counts as progress here, not as a failure; every other status but
  // kStatusOk ends the going on.
  static bool goesOn(TRVStatus status) { return status == kStatusOk || status == kStatusNeedMoreData; }

  TRVReader* source_ = nullptr;
  TRVFilter* consumer_ = nullptr;
  const int32_t flags_;
  const int32_t mask_;
  uint32_t sourceStart_ = 0;
  uint32_t targetPosition_ = 0;
  uint32_t lastOffset_ = 0;

 private:
  TRVStatus whileIdle(uint32_t& field, uint32_t value) {
    // On refusal the field keeps its old value.
    if (!idle()) return kStatusFileIsBusy;
    field = value;
    return kStatusOk;
  }
};

}  // namespace vorlan::jobs
