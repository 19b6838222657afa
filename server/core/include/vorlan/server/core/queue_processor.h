#pragma once
// The single-job queue: one thread runs trims and file probes one after
// another, in arrival order; every job's outcome is kept for the life of the
// service.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/JSON/Object.h>
#include <Poco/UUID.h>

#include "vorlan/server/core/contract_state.h"
#include "vorlan/server/core/worker_maker.h"

namespace vorlan::server {

class IJobWorker;
class Scheduler;

struct JobOutcome {
  int32_t exitCode = 0;
  std::string result;
};

class QueueProcessor {
 public:
  explicit QueueProcessor(Scheduler& scheduler, WorkerMaker maker = {});
  ~QueueProcessor();
  QueueProcessor(const QueueProcessor&) = delete;
  QueueProcessor& operator=(const QueueProcessor&) = delete;

  Poco::UUID enqueue(Poco::JSON::Object::Ptr job);
  void runQueueProcessing();
  // Raises the POCO syntax error for a text that is no UUID.
  ContractState status(const std::string& id);
  bool cancel(const Poco::UUID& id);
  std::string result(const Poco::UUID& id);

 private:
  void jobsThread();
  void processSingleJob(const Poco::JSON::Object::Ptr& job);
  void storeOutcome(JobOutcome outcome);

  Scheduler& scheduler_;
  WorkerMaker makeWorker_;
  std::deque<Poco::UUID> pending_;
  std::mutex mutex_;
  std::condition_variable wakeUp_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::map<Poco::UUID, Poco::JSON::Object::Ptr> jobs_;
  std::shared_ptr<IJobWorker> currentWorker_;
  Poco::UUID currentJob_;
  std::map<Poco::UUID, JobOutcome> results_;
  std::vector<Poco::UUID> canceled_;
};

}  // namespace vorlan::server
