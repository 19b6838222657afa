#pragma once
// The end of a job's chain as a tool has it: keeps the final status and lets
// the caller wait for it.
#include <condition_variable>
#include <mutex>

#include "trv/glue/chain_filter.h"

namespace chaintest {

class Completion final : public trv::ChainFilter {
 public:
  Completion() : ChainFilter(trv::ChainAnswers{}) {}
  const char* getName() override { return "completion"; }
  TRVStatus process(TRVSample*) override { return kStatusOk; }
  TRVStatus endOfStream(int32_t, int32_t status) override {
    {
      std::lock_guard lock(mutex_);
      status_ = status;
      ended_ = true;
    }
    cv_.notify_all();
    return kStatusOk;
  }
  // The final status of the run; the next wait is for the next run.
  int32_t wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return ended_; });
    ended_ = false;
    return status_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ended_ = false;
  int32_t status_ = -1;
};

}  // namespace chaintest
