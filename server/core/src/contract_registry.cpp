#include "vorlan/server/core/contract_registry.h"

#include <Poco/Exception.h>

#include "vorlan/server/log/log_channel.h"
#include "vorlan/server/log/service_log.h"

namespace vorlan::server {

std::optional<uint32_t> ContractRegistry::registerContract(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (text.empty()) {
    writeStandardErrorLine("empty contract");
    return std::nullopt;
  }
  try {
    auto contract = std::make_shared<Contract>(text);
    const int32_t id = contract->id();
    ServiceLog::instance().info("contract added " + std::to_string(id));
    const auto key = static_cast<uint32_t>(id);
    auto instance = std::make_shared<ContractInstance>(contract);
    contracts_[key] = std::move(contract);
    instances_[key] = std::move(instance);
    return key;
  } catch (const Poco::Exception& e) {
    writeStandardErrorLine(e.message());
    ServiceLog::instance().error("contract refused: " + e.displayText());
  } catch (const std::exception& e) {
    writeStandardErrorLine("can not get contract id");
    // The reason goes to the log, where the one who posted it can find why.
    ServiceLog::instance().error(std::string("contract refused: ") + e.what());
  } catch (...) {
    writeStandardErrorLine("can not get contract id");
  }
  return std::nullopt;
}

std::shared_ptr<Contract> ContractRegistry::findContract(uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = contracts_.find(id);
  return found == contracts_.end() ? nullptr : found->second;
}

std::shared_ptr<ContractInstance> ContractRegistry::findInstance(uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = instances_.find(id);
  return found == instances_.end() ? nullptr : found->second;
}

// Returns a copy of the list, so the caller can work through the instances without holding the
// lock; later registrations do not show in it.
std::vector<std::shared_ptr<ContractInstance>> ContractRegistry::allInstances() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::shared_ptr<ContractInstance>> out;
  for (const auto& [id, instance] : instances_) out.push_back(instance);
  return out;
}

}  // namespace vorlan::server
