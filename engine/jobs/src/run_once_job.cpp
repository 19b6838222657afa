/*
 * Drives the life of a job through one atomic state, which leaves idle only by
 * compare-and-exchange, so that of a start and a stop arriving together just one wins.
 */
#include "vorlan/jobs/run_once_job.h"

#include <chrono>
#include <thread>

namespace vorlan::jobs {

void waitFinished(const std::atomic<int32_t>& state) {
  while (state.load() != kJobFinished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TRVStatus startOnPool(std::atomic<int32_t>& state, TRVThreadPool* pool, void* job, TRVThreadFunction loop) {
  int32_t expected = kJobIdle;
  // Starting a running job again counts as success; a stopping or finished one is refused.
  if (!state.compare_exchange_strong(expected, kJobRunning))
    return expected == kJobRunning ? kStatusOk : kStatusFileIsBusy;
  TRVThread* thread = pool ? pool->acquire() : nullptr;
  if (!thread) {
    // Without a thread the job is finished for good, not idle again.
    state.store(kJobFinished);
    return kStatusOutOfMemory;
  }
  thread->run(job, loop);
  return kStatusOk;
}

TRVStatus stopJob(std::atomic<int32_t>& state) {
  for (;;) {
    int32_t s = state.load();
    if (s == kJobRunning) {
      // The loop may end by itself meanwhile: only a running job is marked.
      if (!state.compare_exchange_strong(s, kJobStopRequested)) continue;
      // The loop itself must not call this while running, as it would wait for its own end.
      waitFinished(state);
      return kStatusUnsupportedFile;  // 3: stopped after running
    }
    if (s == kJobIdle) {
      if (!state.compare_exchange_strong(s, kJobFinished)) continue;
      return kStatusOk;
    }
    return static_cast<TRVStatus>(s);
  }
}

}  // namespace vorlan::jobs
