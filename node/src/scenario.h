#pragma once
// A contract as the node holds it. Jobs keep a fixed set of keys (every
// parameter a JSON string, the routing lists integer arrays); every other job
// key is dropped when the node re-sends a scenario.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::node {

constexpr size_t kJobParamCount = 112;
using RouteList = std::optional<std::vector<int32_t>>;  // null when absent

struct Job {
  std::array<std::string, kJobParamCount> params;  // absent or null: ""
  RouteList next, nextAfterFail, nextUnsuccess;

  // The parameter's text; the key must be one of the job keys.
  std::string& param(std::string_view key);
  const std::string& param(std::string_view key) const;
  // The "id" read as a decimal integer, when it is one.
  std::optional<int64_t> number() const;
};

struct ScenarioOwner {
  std::string ip;
  int64_t port = 0;
  std::string http;
  std::string uuid;
};

struct MultinodeDeviceData {
  std::string name;
  std::string address;
  int64_t port = 0;
};

struct Scenario {
  int64_t contractId = 0;
  std::string contractName;
  std::string logPrefix;
  int64_t firstJobId = 0;
  std::optional<std::vector<std::optional<Job>>> jobs;  // null entries stay null
  std::optional<std::vector<std::optional<MultinodeDeviceData>>> multinodeDevices;
  ScenarioOwner owner;

  // The job whose id is `id`, or null.
  Job* findJob(int64_t id);
  const Job* findJob(int64_t id) const;
};

// The parameter keys in the order they are written.
const std::array<std::string, kJobParamCount>& jobParamKeys();

// Throws std::runtime_error with the decoding error.
Scenario decodeScenario(std::string_view body);
// Compact JSON, keys in their fixed order. With maskSecrets the values of
// credentials are written as asterisks (for the log).
std::string encodeScenario(const Scenario& scenario, bool maskSecrets = false);
std::string encodeJob(const Job& job, bool maskSecrets = false);

}  // namespace vorlan::node
