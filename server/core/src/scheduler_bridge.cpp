#include "vorlan/server/core/scheduler_bridge.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <thread>

#include "json_text.h"
#include "vorlan/server/core/contract.h"
#include "vorlan/server/core/scheduler.h"
#include "vorlan/server/log/service_log.h"

namespace vorlan::server {
namespace {

void log(const std::string& line) { ServiceLog::instance().info(line); }
void logError(const std::string& line) { ServiceLog::instance().error(line); }

// Parses a request body and reads its "contractId"; logs the masked body.
int32_t contractIdOf(const std::string& text) {
  Poco::JSON::Parser parser;
  Poco::Dynamic::Var parsed = parser.parse(text);
  log("body " + maskedJsonText(text));
  Poco::JSON::Object::Ptr object = parsed.extract<Poco::JSON::Object::Ptr>();
  return object->get("contractId").convert<Poco::Int32>();
}

// "targetDirectory" and "namePattern" of a trim target: the folder (root
// kept, no trailing separator) and the file name (empty after a trailing
// separator).
std::pair<std::string, std::string> splitTarget(const std::string& target) {
  const auto slash = target.rfind('/');
  if (slash == std::string::npos) return {"", target};
  const auto folderEnd = target.find_last_not_of('/', slash);
  const std::string folder = folderEnd == std::string::npos ? "/" : target.substr(0, folderEnd + 1);
  return {folder, target.substr(slash + 1)};
}

// The id of a status request as a contract id: only a text that is wholly a
// decimal number (a sign allowed) within 32 bits. A queued job's UUID may
// start with digits, and is no contract id.
std::optional<int32_t> wholeInt32(const std::string& text) {
  const std::size_t firstDigit = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
  if (firstDigit == text.size()) return std::nullopt;
  for (std::size_t i = firstDigit; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  return leadingInt32(text);
}

}  // namespace

// Counts a bridge call for the shut-down; refuses calls once it has begun.
class SchedulerBridge::CallScope {
 public:
  explicit CallScope(SchedulerBridge& bridge) : bridge_(bridge) {
    std::lock_guard<std::mutex> lock(bridge_.activityMutex_);
    if (bridge_.stopping_) throw Poco::IllegalStateException("the service is stopping");
    ++bridge_.activeCalls_;
  }
  ~CallScope() {
    std::lock_guard<std::mutex> lock(bridge_.activityMutex_);
    --bridge_.activeCalls_;
    bridge_.idle_.notify_all();
  }

 private:
  SchedulerBridge& bridge_;
};

SchedulerBridge::SchedulerBridge(Scheduler& scheduler) : scheduler_(scheduler) {}
SchedulerBridge::~SchedulerBridge() = default;

uint32_t SchedulerBridge::addContract(const std::string& text, bool& ok) {
  CallScope scope(*this);
  const auto id = registry_.registerContract(text);
  ok = id && registry_.findContract(*id) != nullptr;
  return id.value_or(0);
}

uint32_t SchedulerBridge::shareContract(const std::string& text) {
  CallScope scope(*this);
  return registry_.registerContract(text).value_or(0);
}

StartResult SchedulerBridge::start(const std::string& text) {
  CallScope scope(*this);
  log("start contract");
  try {
    const int32_t id = contractIdOf(text);
    log("start contract id: " + std::to_string(id));
    std::shared_ptr<ContractInstance> instance = registry_.findInstance(static_cast<uint32_t>(id));
    if (stepHook_) stepHook_(Step::StartAdmitted);
    if (instance && !instance->contract()->isRunning() && instance->contract()->claimRun()) {
      std::lock_guard<std::mutex> lock(activityMutex_);
      ++contractThreads_;
      bool listed = false;
      try {
        threadInstances_.push_back(instance);
        listed = true;
        // A shut-down that began after this call was admitted may have looked
        // for running contracts before the claim: the run is canceled here
        // then, before its thread exists, so that it ends at once with its
        // report. Under the lock, so a shut-down either sees the claim or is
        // seen here.
        if (stopping_) {
          log("cancel contract " + std::to_string(id) + " started during the shut-down");
          scheduler_.cancel(*instance);
        }
        std::thread([this, instance, id] { contractTask(instance, id); }).detach();
      } catch (...) {
        --contractThreads_;
        if (listed) threadInstances_.pop_back();
        instance->contract()->abandonClaim();
        throw;
      }
    }
    return {};
  } catch (const Poco::Exception& e) {
    logError(e.displayText());
    return {e.displayText(), true};
  } catch (const std::exception& e) {
    logError(e.what());
    return {e.what(), true};
  } catch (...) {
    logError("SchedulerBridge::start something was wrong");
    return {"something was wrong", true};
  }
}

// Runs on the contract's own thread. It runs the contract that the start
// request claimed, and keeps it alive even when a later registration
// replaces it in the registry.
void SchedulerBridge::contractTask(std::shared_ptr<ContractInstance> instance, int32_t id) {
  try {
    log("scheduler start contract: " + std::to_string(id));
    scheduler_.start(*instance);
  } catch (...) {
    logError("scheduler start contract failed: " + std::to_string(id));
  }
  std::lock_guard<std::mutex> lock(activityMutex_);
  --contractThreads_;
  const auto mine = std::find(threadInstances_.begin(), threadInstances_.end(), instance);
  if (mine != threadInstances_.end()) threadInstances_.erase(mine);
  idle_.notify_all();
}

std::vector<std::shared_ptr<ContractInstance>> SchedulerBridge::runningInstances(std::optional<int32_t> id) {
  // The registry's own first: a start may have claimed its run before its
  // thread is counted.
  std::vector<std::shared_ptr<ContractInstance>> candidates;
  if (!id) {
    candidates = registry_.allInstances();
  } else if (auto registered = registry_.findInstance(static_cast<uint32_t>(*id))) {
    candidates.push_back(std::move(registered));
  }
  {
    std::lock_guard<std::mutex> lock(activityMutex_);
    for (const auto& instance : threadInstances_)
      if (!id || instance->contract()->id() == *id) candidates.push_back(instance);
  }
  std::vector<std::shared_ptr<ContractInstance>> out;
  for (const auto& instance : candidates)
    if (instance->contract()->isRunning() && std::find(out.begin(), out.end(), instance) == out.end())
      out.push_back(instance);
  return out;
}

bool SchedulerBridge::cancel(const std::string& text) {
  CallScope scope(*this);
  log("cancel contract");
  try {
    Poco::JSON::Parser parser;
    Poco::JSON::Object::Ptr object = parser.parse(text).extract<Poco::JSON::Object::Ptr>();
    const int32_t id = object->get("contractId").convert<Poco::Int32>();
    log("cancel contract id: " + std::to_string(id));
    // A run goes on when a later registration under its id replaces its
    // contract: the cancel reaches it all the same.
    const std::vector<std::shared_ptr<ContractInstance>> running = runningInstances(id);
    if (running.empty()) return false;
    log("scheduler cancel contract: " + std::to_string(id));
    for (const auto& instance : running) scheduler_.cancel(*instance);
    return true;
  } catch (const Poco::Exception& e) {
    logError(e.displayText());
  } catch (const std::exception& e) {
    logError(e.what());
  } catch (...) {
    logError("SchedulerBridge::cancel something was wrong");
  }
  return false;
}

Poco::UUID SchedulerBridge::trim(Poco::JSON::Object::Ptr params) {
  CallScope scope(*this);
  params->set("type", "trim");
  const auto [folder, name] = splitTarget(params->get("target").convert<std::string>());
  params->set("targetDirectory", folder);
  params->set("namePattern", name);
  return scheduler_.queueProcessor().enqueue(params);
}

std::string SchedulerBridge::fileInfo(Poco::JSON::Object::Ptr params) {
  CallScope scope(*this);
  params->set("type", "fileinfo");
  QueueProcessor& queue = scheduler_.queueProcessor();
  const Poco::UUID id = queue.enqueue(params);
  for (;;) {
    const ContractState state = queue.status(id.toString());
    if (state != ContractState::Pending && state != ContractState::Processing) break;
    {
      std::lock_guard<std::mutex> lock(activityMutex_);
      if (stopping_) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return queue.result(id);
}

Poco::JSON::Object::Ptr SchedulerBridge::status(const std::string& idText) {
  Poco::JSON::Object::Ptr reply(new Poco::JSON::Object);
  try {
    CallScope scope(*this);
    std::shared_ptr<Contract> contract;
    if (const auto number = wholeInt32(idText)) contract = registry_.findContract(static_cast<uint32_t>(*number));
    const ContractState state = contract ? contract->status() : scheduler_.queueProcessor().status(idText);
    if (const auto name = stateName(state)) reply->set("status", std::string(*name));
    if (contract) reply->set("progress", contract->progress());
  } catch (...) {
    reply->set("status", "not found");
    reply->set("progress", "0");
  }
  return reply;
}

bool SchedulerBridge::cancelJob(const Poco::UUID& uuid) {
  CallScope scope(*this);
  return scheduler_.queueProcessor().cancel(uuid);
}

bool SchedulerBridge::shutdown(std::chrono::milliseconds limit) {
  {
    std::lock_guard<std::mutex> lock(activityMutex_);
    stopping_ = true;
  }
  // Every run, also that of a contract a later registration has replaced.
  for (const auto& instance : runningInstances(std::nullopt)) {
    log("cancel running contract " + std::to_string(instance->contract()->id()) + " at shut-down");
    scheduler_.cancel(*instance);
  }
  if (stepHook_) stepHook_(Step::ShutdownSwept);
  std::unique_lock<std::mutex> lock(activityMutex_);
  return idle_.wait_for(lock, limit, [this] { return activeCalls_ == 0 && contractThreads_ == 0; });
}

}  // namespace vorlan::server
