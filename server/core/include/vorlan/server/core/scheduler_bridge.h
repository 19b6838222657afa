#pragma once
// The one gate from the HTTP handlers to contracts and single jobs.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <Poco/JSON/Object.h>
#include <Poco/UUID.h>

#include "vorlan/server/core/contract_registry.h"

namespace vorlan::server {

class Scheduler;

struct StartResult {
  std::string message;
  bool error = false;
};

class SchedulerBridge {
 public:
  explicit SchedulerBridge(Scheduler& scheduler);
  ~SchedulerBridge();
  SchedulerBridge(const SchedulerBridge&) = delete;
  SchedulerBridge& operator=(const SchedulerBridge&) = delete;

  uint32_t addContract(const std::string& text, bool& ok);
  uint32_t shareContract(const std::string& text);
  bool cancel(const std::string& text);
  StartResult start(const std::string& text);
  Poco::UUID trim(Poco::JSON::Object::Ptr params);
  std::string fileInfo(Poco::JSON::Object::Ptr params);
  Poco::JSON::Object::Ptr status(const std::string& idText);
  bool cancelJob(const Poco::UUID& uuid);

  // Ends the service's use of contracts: running contracts are canceled,
  // waiters on single jobs are released, and the call returns when no
  // contract thread and no bridge call is under way any more, or when the
  // limit has passed (false then: the bridge must be kept). Later calls are
  // refused.
  bool shutdown(std::chrono::milliseconds limit);

  ContractRegistry& registry() { return registry_; }

  // A seam for tests: the hook is called at these points, on the calling
  // thread. Set it before the bridge is used.
  enum class Step {
    StartAdmitted,  // start() was admitted and has found its contract, not claimed its run yet
    ShutdownSwept,  // shutdown() has canceled the running contracts, not waited yet
  };
  void setStepHook(std::function<void(Step)> hook) { stepHook_ = std::move(hook); }

 private:
  class CallScope;
  void contractTask(std::shared_ptr<ContractInstance> instance, int32_t id);
  // The running instances with the id, whether the registry still holds
  // them or a later registration under the id has replaced them; every
  // running instance when `id` is empty.
  std::vector<std::shared_ptr<ContractInstance>> runningInstances(std::optional<int32_t> id);

  Scheduler& scheduler_;
  ContractRegistry registry_;

  std::mutex activityMutex_;
  std::condition_variable idle_;
  int activeCalls_ = 0;
  int contractThreads_ = 0;
  // The instance of every contract thread, one entry per thread.
  std::vector<std::shared_ptr<ContractInstance>> threadInstances_;
  bool stopping_ = false;
  std::function<void(Step)> stepHook_;
};

}  // namespace vorlan::server
