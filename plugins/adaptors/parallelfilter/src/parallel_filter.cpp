#include "parallel_filter.h"

#include "trv/glue/ref_counted.h"
#include "trv/property.h"
#include "trv/property_ids.h"

namespace vorlan::adaptors {

namespace {

constexpr uint32_t kWaitMs = 10;

bool isFailure(TRVStatus status) { return status != kStatusOk && status != kStatusNeedMoreData; }

}  // namespace

// The callback.

TRVParallelFilter::TRVParallelFilterCallback::~TRVParallelFilterCallback() { trv::safeRelease(&latest_); }

TRVStatus TRVParallelFilter::TRVParallelFilterCallback::setProperty(TRVProperty* record) {
  TRVParallelFilter* owner = owner_.load();
  return forwards_ && owner != nullptr ? owner->forwardProperty(record) : kStatusOk;
}

TRVStatus TRVParallelFilter::TRVParallelFilterCallback::process(TRVSample* sample) {
  trv::holdReference(latest_, sample);
  return kStatusOk;
}

TRVSample* TRVParallelFilter::TRVParallelFilterCallback::takeLatest() {
  TRVSample* sample = latest_;
  latest_ = nullptr;
  return sample;
}

// The filter.

TRVParallelFilter::Slot::~Slot() {
  trv::safeRelease(&in);
  trv::safeRelease(&out);
}

TRVParallelFilter::~TRVParallelFilter() {
  // Every worker is told at once, so the joins do not wait one after another.
  {
    std::lock_guard<std::mutex> lock(jobMutex_);
    for (auto& worker : workers_) worker->stop.store(true);
  }
  jobReady_.notify_all();
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
    trv::safeRelease(&worker->head);
    worker->callback->detach();
    trv::safeRelease(&worker->callback);
  }
  if (delivery_.joinable()) {
    stop_.store(true);
    doneEvent_.set();
    delivery_.join();
  }
  trv::safeRelease(&next_);
  slots_.clear();
}

TRVStatus TRVParallelFilter::forwardProperty(TRVProperty* record) {
  return next_ != nullptr ? next_->setProperty(record) : kStatusOk;
}

TRVStatus TRVParallelFilter::addWorker(TRVFilter* head) {
  auto worker = std::make_unique<Worker>();
  worker->first = workers_.empty();
  worker->callback = new TRVParallelFilterCallback(this, worker->first);
  trv::holdReference(worker->head, head);
  if (head != nullptr) head->append(worker->callback);
  Worker* w = worker.get();
  try {
    w->thread = std::thread([this, w] { workerLoop(w); });
  } catch (...) {
    trv::safeRelease(&w->head);
    w->callback->detach();
    trv::safeRelease(&w->callback);
    return kStatusOutOfMemory;
  }
  workers_.push_back(std::move(worker));
  return kStatusOk;
}

void TRVParallelFilter::startDelivery() {
  if (deliveryOn_) return;  // one delivery thread, however often it is asked for
  delivery_ = std::thread([this] { deliveryLoop(); });
  deliveryOn_ = true;
}

TRVStatus TRVParallelFilter::setProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  try {
    switch (record->id()) {
      case kPropParallelWorker: return addWorker(record->read<TRVFilter*>(4));
      case kPropParallelOrdered:
        if (record->read<uint8_t>(4) != 0) startDelivery();
        return kStatusOk;
      default:
        // A worker chain is driven by one thread at a time, and a record
        // sent after a sample reaches the next filter after it: the samples
        // on their way are handed over first.
        drain();
        for (auto& worker : workers_)
          if (worker->head != nullptr) worker->head->setProperty(record);
        return kStatusOk;
    }
  } catch (...) {
    return kStatusOutOfMemory;  // no thread could be started
  }
}

TRVStatus TRVParallelFilter::append(TRVFilter* next) {
  if (next_ != nullptr) {
    next_->append(next);
    return kStatusOk;
  }
  trv::holdReference(next_, next);
  return kStatusOk;
}

void TRVParallelFilter::workerLoop(Worker* worker) {
  while (true) {
    Slot* slot = nullptr;
    bool more = false;
    {
      std::unique_lock<std::mutex> lock(jobMutex_);
      // The first sample of a stream belongs to the first worker.
      jobReady_.wait(lock, [&] {
        return worker->stop.load() || (!jobs_.empty() && (!jobs_.front()->first || worker->first));
      });
      if (worker->stop.load()) return;
      slot = jobs_.front();
      jobs_.pop_front();
      more = !jobs_.empty();
    }
    // One notice wakes one worker: pass it on while samples wait.
    if (more) jobReady_.notify_one();
    // What the chain made outside a sample (at the end of a stream) is not
    // this sample's.
    if (TRVSample* stale = worker->callback->takeLatest(); stale != nullptr) stale->release();
    TRVStatus status = kStatusEncodeFailed;
    try {
      status = worker->head != nullptr ? worker->head->process(slot->in) : kStatusNotInitialized;
    } catch (...) {
    }
    slot->status = status;
    slot->out = worker->callback->takeLatest();
    // What the chain made is all the slot still needs: its sample (a
    // decoded picture, most often) goes now, not when the samples before it
    // have been handed on, so that a slow sample at the front does not hold
    // the pictures of every slot behind it.
    trv::safeRelease(&slot->in);
    inputsHeld_.fetch_sub(1);
    deliveredEvent_.set();
    slot->done.store(true, std::memory_order_release);
    doneEvent_.set();
  }
}

void TRVParallelFilter::handOver(const Slot& slot) {
  TRVStatus status = slot.status;
  if (status == kStatusOk && next_ != nullptr && slot.out != nullptr) {
    try {
      status = next_->process(slot.out);
    } catch (...) {
      status = kStatusEncodeFailed;
    }
  }
  // A worker chain that produced nothing for its sample passes nothing on.
  lastStatus_.store(status);
  TRVStatus none = kStatusOk;
  if (isFailure(status)) firstError_.compare_exchange_strong(none, status);
}

bool TRVParallelFilter::frontDone() {
  return !slots_.empty() && slots_.front()->done.load(std::memory_order_acquire);
}

void TRVParallelFilter::deliverFront() {
  while (!frontDone()) doneEvent_.wait(kWaitMs);
  handOver(*slots_.front());
  slots_.pop_front();
  inFlight_.fetch_sub(1);
}

void TRVParallelFilter::deliveryLoop() {
  while (!stop_.load()) {
    std::unique_ptr<Slot> slot;
    {
      std::lock_guard<std::mutex> lock(outputMutex_);
      if (frontDone()) {
        slot = std::move(slots_.front());
        slots_.pop_front();
      }
    }
    if (slot == nullptr) {
      doneEvent_.wait(kWaitMs);
      continue;
    }
    handOver(*slot);
    slot.reset();
    inFlight_.fetch_sub(1);
    deliveredEvent_.set();
  }
}

TRVStatus TRVParallelFilter::process(TRVSample* sample) {
  try {
    if (workers_.empty()) return kStatusNotInitialized;
    // Up to two samples a worker on their way, and of those at most one a
    // worker and two more that no worker is done with yet: the samples held
    // for a worker (decoded pictures, mostly) stay few however long the
    // stream runs, while what the workers made waits for the sample before
    // it to be handed on.
    const int32_t limit = 2 * static_cast<int32_t>(workers_.size());
    const int32_t inputs = static_cast<int32_t>(workers_.size()) + 2;
    while (true) {
      if (inFlight_.load() > limit) {
        if (deliveryOn_) deliveredEvent_.wait(kWaitMs);
        else if (!slots_.empty()) deliverFront();
      } else if (inputsHeld_.load() >= inputs) {
        // A worker lets its sample go before its slot is done.
        if (!deliveryOn_ && frontDone()) deliverFront();
        else deliveredEvent_.wait(kWaitMs);
      } else {
        break;
      }
    }
    if (!deliveryOn_) {
      while (frontDone()) deliverFront();
    }
    auto slot = std::make_unique<Slot>();
    trv::holdReference(slot->in, sample);
    slot->first = firstPending_;
    firstPending_ = false;
    Slot* queued = slot.get();
    const bool first = queued->first;  // the slot may be gone once queued
    {
      std::lock_guard<std::mutex> lock(outputMutex_);
      slots_.push_back(std::move(slot));
    }
    inFlight_.fetch_add(1);
    inputsHeld_.fetch_add(1);
    {
      std::lock_guard<std::mutex> lock(jobMutex_);
      jobs_.push_back(queued);
    }
    // The stream's first sample waits for the first worker: every worker
    // is woken, so that one is too.
    if (first) {
      jobReady_.notify_all();
    } else {
      jobReady_.notify_one();
    }
    // Once a failure has been handed over, every later call reports it.
    const TRVStatus failure = firstError_.load();
    return failure != kStatusOk ? failure : lastStatus_.load();
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

int32_t TRVParallelFilter::finalStatus(int32_t status) const {
  return status != 0 ? status : static_cast<int32_t>(firstError_.load());
}

void TRVParallelFilter::drain() {
  while (inFlight_.load() != 0) {
    if (deliveryOn_) deliveredEvent_.wait(kWaitMs);
    else if (!slots_.empty()) deliverFront();
  }
}

TRVStatus TRVParallelFilter::endOfStream(int32_t flag, int32_t status) {
  try {
    drain();
    // A failure inside the stream reaches the end of the chain.
    const int32_t ending = finalStatus(status);
    TRVStatus result = kStatusOk;
    for (auto& worker : workers_) {
      if (worker->head == nullptr) continue;
      result = worker->head->endOfStream(flag, ending);
      // A worker chain that fails to finish fails the stream, whatever the
      // chains after it and the next filter answer.
      TRVStatus none = kStatusOk;
      if (isFailure(result)) firstError_.compare_exchange_strong(none, result);
    }
    if (next_ != nullptr) result = next_->endOfStream(flag, finalStatus(status));
    return result != kStatusOk ? result : firstError_.load();
  } catch (...) {
    return kStatusEncodeFailed;
  }
}

}  // namespace vorlan::adaptors
