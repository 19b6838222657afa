#pragma once
// Every registered contract, by id; registration replaces under the same id.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vorlan/server/core/contract.h"

namespace vorlan::server {

class ContractRegistry {
 public:
  // Failures go to standard error; no id then and the registry is unchanged.
  std::optional<uint32_t> registerContract(const std::string& text);
  std::shared_ptr<Contract> findContract(uint32_t id) const;
  std::shared_ptr<ContractInstance> findInstance(uint32_t id) const;
  std::vector<std::shared_ptr<ContractInstance>> allInstances() const;

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, std::shared_ptr<Contract>> contracts_;
  std::map<uint32_t, std::shared_ptr<ContractInstance>> instances_;
};

}  // namespace vorlan::server
