#pragma once
// The shape every run-once job shares (transcode, rewrap, trim, restripe,
// tape creation): a reference count whose last release stops the job and
// waits for its loop, a start that runs the loop once on a pool thread and
// the cooperative stop protocol. The caller and the loop thread share only
// the state.
#include <atomic>
#include <cstdint>

#include "trv/status.h"
#include "trv/threads.h"

namespace vorlan::jobs {

enum JobState : int32_t { kJobIdle = 0, kJobRunning = 1, kJobStopRequested = 2, kJobFinished = 3 };

// Sleeps 1 ms at a time until the state is kJobFinished.
void waitFinished(const std::atomic<int32_t>& state);

// The start protocol: 0 when already running, 7 after a stop or the end;
// from idle the state becomes running and the loop runs on a pool thread
// (1 and finished when no thread can be had).
TRVStatus startOnPool(std::atomic<int32_t>& state, TRVThreadPool* pool, void* job, TRVThreadFunction loop);

// The stop protocol: a running job is asked to stop and waited for (3); an
// idle job becomes finished (0); otherwise the state is returned.
TRVStatus stopJob(std::atomic<int32_t>& state);

template <typename Interface>
class RunOnceJob : public Interface {
 public:
  void addRef() override { refCount_.fetch_add(1, std::memory_order_relaxed); }
  int32_t release() override {
    const int32_t left = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      stopJob(state_);
      waitFinished(state_);
      delete this;
    }
    return left;
  }

 protected:
  explicit RunOnceJob(TRVThreadPool* pool) : pool_(pool) {}
  virtual ~RunOnceJob() = default;
  RunOnceJob(const RunOnceJob&) = delete;
  RunOnceJob& operator=(const RunOnceJob&) = delete;

  bool idle() const { return state_.load() == kJobIdle; }
  bool running() const { return state_.load() == kJobRunning; }
  // The start rules that come before a job's own start work: 0 when already
  // running, 7 after a stop or the end; kStatusAllBits to go on.
  TRVStatus startRefusal() const {
    const int32_t s = state_.load();
    if (s == kJobRunning) return kStatusOk;
    if (s != kJobIdle) return kStatusFileIsBusy;
    return kStatusAllBits;
  }
  // A run that gets no thread is over before it began: its chain is told
  // the end with that status, since the tool waits for the end, not for
  // start's answer.
  TRVStatus runLoop() {
    const TRVStatus status = startOnPool(state_, pool_, this, &RunOnceJob::entry);
    if (status == kStatusOutOfMemory) endWithoutRun(status);
    return status;
  }
  TRVStatus stopProtocol() { return stopJob(state_); }
  // The loop's last act: nothing of the job is touched after it.
  void finish() { state_.store(kJobFinished); }

  // The job's frame loop; it ends with finish().
  virtual void loop() = 0;
  // The end of a run whose loop never ran (no thread), on the caller's thread.
  virtual void endWithoutRun(TRVStatus) {}

  TRVThreadPool* pool_;
  std::atomic<int32_t> state_{kJobIdle};

 private:
  static void entry(void* job) { static_cast<RunOnceJob*>(job)->loop(); }
  std::atomic<int32_t> refCount_{1};
};

}  // namespace vorlan::jobs
