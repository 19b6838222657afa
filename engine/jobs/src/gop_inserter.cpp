// The GOP inserter: re-coded pictures into a long-GOP target. The insert is
// widened to whole GOPs of the target: the target's own frames of the GOP
// the insert starts in, and of the rest of the GOP it ends in, are decoded
// and coded again with the source's frames, so that the insert writer
// replaces whole GOPs. At most 70 decoded target frames are held, refilled
// at GOP starts.
#include <cstdint>
#include <deque>
#include <new>

#include "inserter_base.h"
#include "trv/file_info.h"
#include "trv/identifiers.h"
#include "vorlan/jobs/jobs.h"

namespace vorlan::jobs {
namespace {

constexpr size_t kQueueFrames = 70;

struct Gop {
  int32_t decodeStart = 0, key = 0, nextKey = 0;
  bool closedAt(int32_t frame) const { return key == frame && decodeStart == frame; }
};

class GopInserter final : public InserterBase {
 public:
  GopInserter(int32_t flags, TRVReader* source, TRVReader* target, TRVFilter* consumer, TRVFileInfo* info)
      : InserterBase(flags, source, consumer) {
    trv::holdReference(target_, target);
    trv::holdReference(info_, info);
  }

  const char* getName() override { return "file 2 file gop inserter"; }

  // The run is prepared only from idle, in the same step that starts it: a
  // job that turned idle between a look and the start must not run with the
  // last run's cursors.
  TRVStatus start() override {
    return beginRun([this] { return prepare(); });
  }

 private:
  ~GopInserter() override {
    for (TRVSample* frame : queue_) frame->release();
    trv::safeRelease(&info_);
    trv::safeRelease(&target_);
  }

  bool video() const { return (flags_ & kInsertVideo) != 0; }
  int32_t last() const { return int32_t(targetPosition_ + lastOffset_); }

  Gop gopOf(int32_t frame) {
    Record r(kPropGopInfo);
    r.at(4, frame).at(8, frame).at(12, frame).at(16, frame + 1);
    target_->setProperty(r);
    return {r.get()->read<int32_t>(8), r.get()->read<int32_t>(12), r.get()->read<int32_t>(16)};
  }

  // A record the target's chain answers, passed on to the encoder.
  void forward(int32_t id) {
    Record r(id);
    if (target_->getProperty(r) == kStatusOk) consumer_->setProperty(r);
  }

  // The widened start, the end of the re-coded region and the encoder's
  // settings from the target; the target's chain must read its first frame.
  TRVStatus prepare() {
    // Every target and source frame of the insert must have a frame number
    // (int32): a range past them is refused, never wrapped round into an
    // insert that ends at once. The run counts on to the target frame after
    // the last and asks for its GOP, so that frame needs a number too.
    constexpr int64_t kLastFrame = INT32_MAX;
    if (int64_t{targetPosition_} + lastOffset_ + 1 > kLastFrame || int64_t{sourceStart_} + lastOffset_ > kLastFrame)
      return kStatusWrongData;
    current_ = int32_t(targetPosition_);
    regionEnd_ = last();
    // Every run starts at its GOP's key frame again, so its target frames
    // before the insert are sent again too (a run that kept the flag of an
    // earlier one would read source frames before the first).
    firstPass_ = true;
    Record type(kPropInsertType);
    consumer_->setProperty(type.value64(flags_));
    if (video()) {
      const int32_t codec = info_->getCodec();
      if (codec == kCodecH264) {
        forward(kPropBitRate);
        forward(kPropProfileLevel);
      }
      current_ = gopOf(int32_t(targetPosition_)).key;
      const Gop end = gopOf(last());
      const int32_t e = end.nextKey;
      regionEnd_ = e != end.key ? e - 1 : e;
      // An open GOP behind the insert refers to the pictures it replaces:
      // it is coded again too.
      const Gop after = gopOf(e);
      if (after.decodeStart != e || after.key != e) regionEnd_ = after.nextKey - 1;
      Record length(kPropGopLength);
      if (target_->getProperty(length) == kStatusOk && (codec == kCodecH264 || (current_ == 0 && codec == kCodecXdcam)))
        consumer_->setProperty(length);
    }
    Record position(kPropInsertPosition);
    consumer_->setProperty(position.value64(current_));
    Held<TRVSample> first;
    return readStatus(target_->read(0, first.out(), mask_));
  }

  // The decoded target frames from a GOP start on, as far as the region
  // and the queue reach.
  TRVStatus refill() {
    if (!video()) return kStatusOk;
    if (gopOf(current_).key != current_) return kStatusOk;
    if (current_ <= base_ && !queue_.empty()) return kStatusOk;
    for (int64_t drop = std::min<int64_t>(int64_t(current_) - base_, int64_t(queue_.size())); drop > 0; --drop) {
      queue_.front()->release();
      queue_.pop_front();
    }
    base_ = current_;
    while (base_ + int64_t(queue_.size()) <= regionEnd_ && queue_.size() < kQueueFrames) {
      TRVSample* frame = nullptr;
      const TRVStatus status = readStatus(target_->read(int32_t(base_ + int64_t(queue_.size())), &frame, mask_));
      if (status != kStatusOk) {
        trv::safeRelease(&frame);
        return status;
      }
      if (frame == nullptr) return kStatusReadError;
      queue_.push_back(frame);
    }
    return kStatusOk;
  }

  // The queued target frame current, 15 when the queue does not hold it.
  TRVStatus sendQueued() {
    const int64_t at = int64_t(current_) - base_;
    if (at < 0 || at >= int64_t(queue_.size())) return kStatusReadError;
    return consumer_->process(queue_[size_t(at)]);
  }

  // The rest of the GOP the insert ended in (and of an open one behind it)
  // from the target's own frames. The new GOP stands only when all of them
  // are coded again (the target's later frames of it would refer to
  // pictures that are gone): a frame the queue does not hold (15), the
  // consumer refuses or the target cannot read is the tail's failure.
  TRVStatus flushTail() {
    if (!video()) return kStatusOk;  // no picture, no GOP to end
    const Gop here = gopOf(current_);
    if (here.closedAt(current_)) return kStatusOk;
    int32_t end = here.nextKey - 1;
    const Gop next = gopOf(here.nextKey);
    if (next.decodeStart != here.nextKey || next.key != here.nextKey) end = next.nextKey - 1;
    while (current_ <= end) {
      if (const TRVStatus s = sendQueued(); !goesOn(s)) return s;
      ++current_;
      if (const TRVStatus s = refill(); s != kStatusOk) return s;
    }
    return kStatusOk;
  }

  bool fail(TRVStatus* end, TRVStatus status, bool tail) {
    *end = status;
    flushTail_ = tail;
    return false;
  }

  bool step(TRVStatus* end) override {
    *end = kStatusOk;
    flushTail_ = true;
    if (current_ > last()) return false;
    if (firstPass_) {
      if (const TRVStatus s = refill(); s != kStatusOk) return fail(end, s, false);
      while (current_ < int32_t(targetPosition_)) {
        if (const TRVStatus s = sendQueued(); !goesOn(s)) return fail(end, s, false);
        ++current_;
        if (const TRVStatus s = refill(); s != kStatusOk) return fail(end, s, false);
      }
    }
    Held<TRVSample> sample;
    const auto frame = static_cast<int32_t>(int64_t{sourceStart_} + current_ - int64_t{targetPosition_});
    if (const TRVStatus s = readStatus(source_->read(frame, sample.out(), mask_)); s != kStatusOk)
      return fail(end, s, true);
    // A read that answers 0 without a frame is a read error, no null frame
    // for the encoder.
    if (!sample) return fail(end, kStatusReadError, true);
    if (const TRVStatus s = consumer_->process(sample.get()); !goesOn(s)) return fail(end, s, true);
    ++current_;
    if (const TRVStatus s = refill(); s != kStatusOk) return fail(end, s, true);
    firstPass_ = false;
    return true;
  }

  // A stopped insert has left the target part written: the chain is told
  // so, never that the insert is complete.
  void finishRun(TRVStatus status) override {
    // The run's own failure or stop is told first; a run that went through
    // ends with its tail's.
    const TRVStatus tail = flushTail_ ? flushTail() : kStatusOk;
    if (status == kStatusOk) status = tail;
    flushTail_ = true;
    consumer_->endOfStream(1, static_cast<int32_t>(status));
  }

  TRVReader* target_ = nullptr;
  TRVFileInfo* info_ = nullptr;
  int32_t current_ = 0;
  int32_t regionEnd_ = 0;
  std::deque<TRVSample*> queue_;
  int64_t base_ = 0;
  bool firstPass_ = true;
  bool flushTail_ = true;
};

}  // namespace

TRVStatus createGopInserter(TRVInserter** out, TRVThreadPool* pool, int32_t flags, TRVReader* source,
                            TRVReader* target, TRVFilter* consumer, TRVFileInfo* targetInfo) {
  if (!out) return kStatusWrongPointer;
  *out = nullptr;
  if (!pool || !source || !target || !consumer || !targetInfo) return kStatusWrongPointer;
  return handOutResidentJob(new (std::nothrow) GopInserter(flags, source, target, consumer, targetInfo), pool, out);
}

}  // namespace vorlan::jobs
