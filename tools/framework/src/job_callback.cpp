/*
 * Lets a tool thread block until the engine reports the end of a job, and turns the engine's
 * status into an exit code. JobCompletion shares a result and an event with its Callback;
 * endOfStream stores the code and then sets the event, which releases the thread in wait. The
 * event stays set until reset, so reset belongs before the next job starts, not after it.
 */
#include <limits>
#include "vorlan/tools/job_callback.h"

#include "trv/status.h"

namespace vorlan::tools {

void CompletionEvent::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

void CompletionEvent::reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

void CompletionEvent::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return set_; });
}

bool CompletionEvent::isSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

ToolExitCode toolResultOfStatus(int32_t status) {
  if (trv::isSuccessStatus(static_cast<TRVStatus>(status))) return kExitOk;
  // No engine status lies outside this range; such a value is a failure.
  if (status < 0 || status > std::numeric_limits<int32_t>::max() - kExitEngineErrorBase) return kExitFailed;
  // The check above keeps this sum from overflowing: a status of 5 becomes kExitEngineErrorBase +
  // 5.
  return kExitEngineErrorBase + status;
}

Callback* Callback::create(std::weak_ptr<std::atomic<int32_t>> result, std::shared_ptr<CompletionEvent> done) {
  return new Callback(std::move(result), std::move(done));
}

Callback::Callback(std::weak_ptr<std::atomic<int32_t>> result, std::shared_ptr<CompletionEvent> done)
    : result_(std::move(result)), done_(std::move(done)) {}

const char* Callback::getName() { return "callback"; }
TRVStatus Callback::setProperty(TRVProperty*) { return kStatusOk; }
TRVStatus Callback::getProperty(TRVProperty*) { return kStatusOk; }
TRVStatus Callback::append(TRVFilter*) { return kStatusOk; }
TRVStatus Callback::process(TRVSample*) { return kStatusOk; }

TRVStatus Callback::endOfStream(int32_t, int32_t status) {
  try {
    // The result must be stored before the event is set, or a woken waiter could read the old
    // code. The weak pointer skips the store once the result is gone, while the shared event stays
    // valid for as long as this callback holds it.
    if (const auto holder = result_.lock()) holder->exchange(toolResultOfStatus(status), std::memory_order_seq_cst);
    if (done_) done_->set();
  } catch (...) {
    // Nothing crosses back into the engine.
  }
  return kStatusOk;
}

// The callback gets copies of both pointers, so result_ and done_ have to be initialised before
// callback_.
JobCompletion::JobCompletion()
    : result_(std::make_shared<std::atomic<int32_t>>(0)),
      done_(std::make_shared<CompletionEvent>()),
      callback_(Callback::create(result_, done_)) {}

JobCompletion::~JobCompletion() { trv::safeRelease(&callback_); }

void JobCompletion::reset() {
  result_->store(0);
  done_->reset();
}

// Leaves the event set, so a second call returns the same code at once.
ToolExitCode JobCompletion::wait() {
  done_->wait();
  return result_->load(std::memory_order_seq_cst);
}

}  // namespace vorlan::tools
