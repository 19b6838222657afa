#pragma once
// How a tool learns that an engine job has ended: the job's chain ends in a
// Callback, which the engine calls on its own thread with the job's final
// status; the Callback stores the tool result and sets the completion event
// that the tool's main thread waits on.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "trv/filter.h"
#include "trv/glue/ref_counted.h"
#include "vorlan/common/tool_exit_code.h"

namespace vorlan::tools {

// A manual-reset event: set() releases every wait until reset().
class CompletionEvent {
 public:
  void set();
  void reset();
  void wait();
  bool isSet() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

using ResultHolder = std::shared_ptr<std::atomic<int32_t>>;

// The tool result of a job's final engine status: 0 for 0, -1 and 16,
// otherwise 5000 + status.
ToolExitCode toolResultOfStatus(int32_t status);

// The job-end filter. Reference counted like every engine object, so an
// engine that keeps a reference past the job's end never holds a dangling
// pointer; the result holder is reached through a weak reference only.
class Callback final : public trv::RefCounted<TRVFilter> {
 public:
  // One reference for the caller, dropped with release().
  static Callback* create(std::weak_ptr<std::atomic<int32_t>> result, std::shared_ptr<CompletionEvent> done);

  const char* getName() override;
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus getProperty(TRVProperty* record) override;
  TRVStatus append(TRVFilter* next) override;
  TRVStatus process(TRVSample* sample) override;
  // Stores the tool result (when the holder still lives) and sets the event.
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

 private:
  Callback(std::weak_ptr<std::atomic<int32_t>> result, std::shared_ptr<CompletionEvent> done);
  ~Callback() override = default;

  std::weak_ptr<std::atomic<int32_t>> result_;
  std::shared_ptr<CompletionEvent> done_;
};

// What a media tool keeps for the job it runs: the result holder, the
// completion event and the Callback that joins them.
class JobCompletion {
 public:
  JobCompletion();
  ~JobCompletion();
  JobCompletion(const JobCompletion&) = delete;
  JobCompletion& operator=(const JobCompletion&) = delete;

  // The filter to hand to the engine as the chain's last element.
  TRVFilter* callback() const { return callback_; }
  // Before each start: result 0, event not set.
  void reset();
  // Waits without a time limit for the job's end and returns its tool result.
  ToolExitCode wait();
  const ResultHolder& result() const { return result_; }

 private:
  ResultHolder result_;
  std::shared_ptr<CompletionEvent> done_;
  Callback* callback_ = nullptr;
};

}  // namespace vorlan::tools
