// The file-to-file inserter: frames of a source, one by one, to the insert
// writer chain that overwrites a stretch of the target in place; a finished
// insert may be started again.
#include <cstdint>
#include <new>

#include "inserter_base.h"
#include "vorlan/jobs/jobs.h"

namespace vorlan::jobs {
namespace {

class F2FInserter final : public InserterBase {
 public:
  F2FInserter(int32_t flags, TRVReader* source, TRVFilter* consumer) : InserterBase(flags, source, consumer) {}

  const char* getName() override { return "file 2 file inserter"; }

  TRVStatus start() override {
    return beginRun([this] {
      // Readers number frames in int32: a range past the last number is
      // refused, never read on at negative numbers (a movie's reader gives
      // the pictures before its edit for them).
      constexpr int64_t kLastFrame = INT32_MAX;
      if (int64_t{targetPosition_} + lastOffset_ > kLastFrame || int64_t{sourceStart_} + lastOffset_ > kLastFrame)
        return kStatusWrongData;
      current_ = sourceStart_;
      Record position(kPropInsertPosition);
      consumer_->setProperty(position.value64(targetPosition_));
      Record type(kPropInsertType);
      consumer_->setProperty(type.value64(flags_));
      return kStatusOk;
    });
  }

 private:
  // One frame to the consumer; false with the run's end status when the run
  // ended with it.
  bool step(TRVStatus* end) override {
    *end = kStatusOk;
    if (current_ - sourceStart_ > lastOffset_) return false;
    Held<TRVSample> sample;
    *end = readStatus(source_->read(static_cast<int32_t>(current_), sample.out(), mask_));
    // A read that answers 0 without a frame is a read error: the target's
    // frame would keep its old content under an insert reported complete.
    if (*end == kStatusOk && !sample) *end = kStatusReadError;
    if (*end != kStatusOk) return false;
    *end = consumer_->process(sample.get());
    if (!goesOn(*end)) return false;
    *end = kStatusOk;
    ++current_;
    return true;
  }

  // A stopped insert has left the target part written: the chain is told
  // so, never that the insert is complete.
  void finishRun(TRVStatus status) override { consumer_->endOfStream(1, static_cast<int32_t>(status)); }

  uint32_t current_ = 0;
};

}  // namespace

TRVStatus createF2FInserter(TRVInserter** out, TRVThreadPool* pool, int32_t flags, TRVReader* source,
                            TRVFilter* consumer) {
  if (!out) return kStatusWrongPointer;
  *out = nullptr;
  if (!pool || !source || !consumer) return kStatusWrongPointer;
  return handOutResidentJob(new (std::nothrow) F2FInserter(flags, source, consumer), pool, out);
}

}  // namespace vorlan::jobs
