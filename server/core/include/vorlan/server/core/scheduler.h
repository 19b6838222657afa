#pragma once
// Owns the single-job queue; every start and cancel of a contract passes
// through it.
#include <memory>

#include "vorlan/server/core/queue_processor.h"
#include "vorlan/server/core/worker_maker.h"

namespace vorlan::server {

class ContractInstance;

class Scheduler {
 public:
  explicit Scheduler(WorkerMaker maker = {});
  ~Scheduler();

  bool cancel(ContractInstance& instance);
  // Runs the contract on the calling thread; returns when the run has ended.
  bool start(ContractInstance& instance);
  QueueProcessor& queueProcessor() { return *queue_; }
  // Starts the queue's thread.
  void run();

 private:
  std::unique_ptr<QueueProcessor> queue_;
};

}  // namespace vorlan::server
