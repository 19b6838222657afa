#pragma once
// The shape of the jobs whose worker thread is taken from the pool when the
// job is made and kept until the last release (the extractor, the
// file-to-file inserter): start and stop only change the state the worker
// polls, one step per pass, and a finished run may be started again.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <type_traits>

#include "trv/status.h"
#include "trv/threads.h"

namespace vorlan::jobs {

enum ResidentState : int32_t {
  kResidentIdle = 0,
  // The run has ended and the worker is telling the chains so; the job is
  // idle only once they have been told.
  kResidentFinishing = 1,
  kResidentRunning = 2,
  kResidentStopRequested = 3,
  kResidentShutdown = 4,
  kResidentEnded = 5
};

template <typename Interface>
class ResidentJob : public Interface {
 public:
  // False when the pool has no thread; the job is then marked ended, so
  // that its release does not wait.
  bool startWorker(TRVThreadPool* pool) {
    TRVThread* thread = pool->acquire();
    if (!thread) {
      state_.store(kResidentEnded);
      return false;
    }
    thread->run(this, &ResidentJob::entry);
    return true;
  }

  void addRef() override { refCount_.fetch_add(1, std::memory_order_relaxed); }
  int32_t release() override {
    const int32_t left = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      requestStop();
      while (state_.load() != kResidentIdle && state_.load() != kResidentEnded) pause();
      int32_t idle = kResidentIdle;
      if (state_.compare_exchange_strong(idle, kResidentShutdown))
        while (state_.load() != kResidentEnded) pause();
      delete this;
    }
    return left;
  }

 protected:
  ResidentJob() = default;
  virtual ~ResidentJob() = default;
  ResidentJob(const ResidentJob&) = delete;
  ResidentJob& operator=(const ResidentJob&) = delete;

  // One step of a run; false with the run's end status when it ended.
  virtual bool step(TRVStatus* end) = 0;
  // The end of a run told to the job's chains: its status, or 26 when the
  // run was stopped (a stopped run is never reported complete).
  virtual void finishRun(TRVStatus status) = 0;

  bool idle() const { return state_.load() == kResidentIdle; }
  // The start protocol: 0 when running; 7 unless idle; from idle, prepare
  // runs on the caller's thread and then the worker starts stepping. A
  // prepare that answers a status other than 0 leaves the job idle and is
  // the start's answer.
  template <typename Prepare>
  TRVStatus beginRun(Prepare prepare) {
    int32_t s = state_.load();
    if (s == kResidentRunning) return kStatusOk;
    if (s != kResidentIdle) return kStatusFileIsBusy;
    if constexpr (std::is_same_v<decltype(prepare()), TRVStatus>) {
      if (const TRVStatus prepared = prepare(); prepared != kStatusOk) return prepared;
    } else {
      prepare();
    }
    return state_.compare_exchange_strong(s, kResidentRunning) ? kStatusOk : kStatusFileIsBusy;
  }
  // The stop protocol: idle 0; running: the worker is asked to finish the
  // run, 0 at once; a run that is already finishing: 0; otherwise 7.
  TRVStatus requestStop() {
    int32_t s = state_.load();
    if (s == kResidentIdle || s == kResidentFinishing) return kStatusOk;
    if (s == kResidentRunning && state_.compare_exchange_strong(s, kResidentStopRequested)) return kStatusOk;
    return s == kResidentIdle || s == kResidentFinishing ? kStatusOk : kStatusFileIsBusy;
  }

 private:
  static void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
  static void entry(void* job) { static_cast<ResidentJob*>(job)->work(); }

  void work() {
    for (;;) {
      int32_t s = state_.load();
      if (s == kResidentShutdown) break;
      if (s == kResidentStopRequested) {
        finishRun(kStatusOutOfRange);
        state_.store(kResidentIdle);
      } else if (s == kResidentRunning) {
        TRVStatus end = kStatusOk;
        // The end of a run and a stop are told apart once: whichever
        // changes the state first finishes the run. The job turns idle
        // (startable, its setters open) only after the chains have been
        // told, so that no new run meets the end of the last one.
        if (!step(&end) && state_.compare_exchange_strong(s, kResidentFinishing)) {
          finishRun(end);
          state_.store(kResidentIdle);
        }
      } else {
        pause();
      }
    }
    state_.store(kResidentEnded);
  }

  std::atomic<int32_t> refCount_{1};
  std::atomic<int32_t> state_{kResidentIdle};
};

// A job just made, handed out once its worker runs: 20 when the job could
// not be made or the pool had no thread for it (the job is then released).
template <typename Out, typename Job>
TRVStatus handOutResidentJob(Job* job, TRVThreadPool* pool, Out** out) {
  if (!job) return kStatusOutOfMemory;
  if (!job->startWorker(pool)) {
    job->release();
    return kStatusOutOfMemory;
  }
  *out = job;
  return kStatusOk;
}

}  // namespace vorlan::jobs
