#pragma once
// Turns one contract document into a tree of job workers and runs it on the
// calling thread; cancels it from another thread; reports its state,
// progress and report.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <Poco/JSON/Object.h>

#include "vorlan/server/core/contract_state.h"
#include "vorlan/server/core/worker_maker.h"

namespace vorlan::server {

class IJobWorker;

class ContractRunner {
 public:
  explicit ContractRunner(const Poco::JSON::Object& contract, WorkerMaker maker = {});

  // One worker per element of "jobs", keyed by the job's "id".
  void createWorkers();

  Poco::JSON::Object getJob(int32_t id) const;
  std::shared_ptr<IJobWorker> buildChain(const Poco::JSON::Object& job);

  // The one-run rule: beginRun marks the runner running and answers false
  // when it already was; run clears the mark when it ends.
  bool beginRun();
  bool isRunning() const { return running_.load(); }
  // A start request claims the run before its thread exists, so that a
  // cancel right after the start reply finds the contract running; the
  // thread then takes the claim (or the claim is given up when no thread
  // could be made).
  bool claimRun();
  bool takeClaim() { return claimed_.exchange(false); }
  void abandonClaim();

  // Runs the contract once; never throws.
  void run();
  // A seam for tests: called by run() on its thread once the run has begun,
  // before it marks the contract processing.
  void setRunBegunHook(std::function<void()> hook) { runBegunHook_ = std::move(hook); }
  // Stops the running tree, writes the report and tells the owner. Does
  // nothing once the run has reached its end or was canceled already.
  void cancel();

  ContractState status() const;
  double progress() const;
  std::string reportText(const Poco::JSON::Object& report) const;
  void writeReport();

 private:
  struct ChainBuild;
  std::shared_ptr<IJobWorker> buildChain(const Poco::JSON::Object& job, ChainBuild& build);
  void seedParameters();
  void finishRun(const std::shared_ptr<IJobWorker>& first);
  void failRun(const std::string& reason);
  // Stops the tree, writes the report and posts "finished" CANCELED; under endMutex_.
  void endCanceled();

  Poco::JSON::Object contract_;
  WorkerMaker makeWorker_;
  std::map<int32_t, std::shared_ptr<IJobWorker>> workers_;
  std::shared_ptr<IJobWorker> firstWorker_;  // under endMutex_
  std::atomic<bool> canceled_{false};
  std::atomic<int32_t> state_{0};
  std::atomic<bool> running_{false};
  std::atomic<bool> claimed_{false};
  // Serializes the end of a run with a cancel: at most one report and one
  // "finished" per run.
  std::mutex endMutex_;
  bool ended_ = false;
  std::function<void()> runBegunHook_;
};

}  // namespace vorlan::server
