#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace vorlan::server {

// State of a contract (0, 2–5) or of a single job (1–5).
enum class ContractState : int32_t { Idle = 0, Pending = 1, Processing = 2, Done = 3, Error = 4, Canceled = 5 };

// "idle", "pending", "processing", "done", "error", "canceled"; none for other values.
std::optional<std::string_view> stateName(ContractState state);

}  // namespace vorlan::server
