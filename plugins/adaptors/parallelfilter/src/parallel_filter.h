#pragma once
// A chain stage run as several copies side by side, each worker chain on a
// thread of its own; what they produce goes on to the next filter in the
// order in which the samples came in.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "trv/filter.h"
#include "trv/glue/auto_reset_event.h"
#include "trv/glue/ref_counted.h"
#include "trv/sample.h"

namespace vorlan::adaptors {

class TRVParallelFilter final : public trv::RefCounted<TRVFilter> {
 public:
  class TRVParallelFilterCallback;

  TRVParallelFilter() = default;
  const char* getName() override { return "marloway parallel filter"; }
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus getProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus append(TRVFilter* next) override;
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

  // The next filter's answer to a record a worker chain passes on.
  TRVStatus forwardProperty(TRVProperty* record);

 private:
  // One sample on its way through a worker chain; the worker writes the
  // status and the output, then sets done.
  struct Slot {
    TRVSample* in = nullptr;
    TRVSample* out = nullptr;
    TRVStatus status = kStatusOk;
    std::atomic<bool> done{false};
    bool first = false;
    ~Slot();
  };
  struct Worker {
    TRVParallelFilterCallback* callback = nullptr;
    TRVFilter* head = nullptr;
    bool first = false;  // the first worker added: its callback passes records on
    std::atomic<bool> stop{false};
    std::thread thread;
  };

  ~TRVParallelFilter() override;
  TRVStatus addWorker(TRVFilter* head);
  void startDelivery();
  void workerLoop(Worker* worker);
  void deliveryLoop();
  // Waits for the front slot and hands it over (the caller's thread).
  void deliverFront();
  // Waits until every sample accepted has been handed over (the caller's thread).
  void drain();
  void handOver(const Slot& slot);
  bool frontDone();
  int32_t finalStatus(int32_t status) const;

  std::vector<std::unique_ptr<Worker>> workers_;
  std::mutex jobMutex_;
  // Wakes the workers waiting for a sample they may take, or for the stop.
  std::condition_variable jobReady_;
  std::deque<Slot*> jobs_;
  std::thread delivery_;
  trv::AutoResetEvent doneEvent_;
  trv::AutoResetEvent deliveredEvent_;
  std::mutex outputMutex_;
  std::deque<std::unique_ptr<Slot>> slots_;  // input order
  std::atomic<int32_t> inFlight_{0};
  std::atomic<int32_t> inputsHeld_{0};  // slots whose sample a worker has not yet let go
  TRVFilter* next_ = nullptr;
  bool firstPending_ = true;
  std::atomic<bool> stop_{false};
  bool deliveryOn_ = false;
  std::atomic<TRVStatus> lastStatus_{kStatusOk};
  // The first failure of a worker chain or of the next filter, so that the
  // end of the stream reports it whatever came after.
  std::atomic<TRVStatus> firstError_{kStatusOk};
};

// The sink at the end of every worker chain: keeps the latest sample.
class TRVParallelFilter::TRVParallelFilterCallback final : public trv::RefCounted<TRVFilter> {
 public:
  TRVParallelFilterCallback(TRVParallelFilter* owner, bool forwards) : owner_(owner), forwards_(forwards) {}
  const char* getName() override { return "marloway parallel filter callback"; }
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus getProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus append(TRVFilter*) override { return kStatusOk; }
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t, int32_t) override { return kStatusOk; }

  // The latest sample with its reference, leaving none held.
  TRVSample* takeLatest();
  void detach() { owner_.store(nullptr); }

 private:
  ~TRVParallelFilterCallback() override;
  TRVSample* latest_ = nullptr;
  std::atomic<TRVParallelFilter*> owner_;
  bool forwards_;
};

}  // namespace vorlan::adaptors
