#include "vorlan/server/core/contract_state.h"

#include <array>

namespace vorlan::server {

std::optional<std::string_view> stateName(ContractState state) {
  static constexpr std::array<std::string_view, 6> kNames = {"idle", "pending", "processing",
                                                             "done", "error",   "canceled"};
  const auto index = static_cast<int32_t>(state);
  if (index < 0 || index >= static_cast<int32_t>(kNames.size())) return std::nullopt;
  return kNames[static_cast<size_t>(index)];
}

}  // namespace vorlan::server
