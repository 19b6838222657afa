#pragma once
// What a started scenario does: find the servers that reach its folders, send
// one of them the scanning contract, then run each reported file as a
// contract of its own on a free server and report to the scenario's owner.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scenario_processor.h"

namespace vorlan::node {

class MultinodeDispatch {
 public:
  explicit MultinodeDispatch(ScenarioProcessor& processor) : processor_(processor) {}

  // The scenario's processing task (runs on a thread of its own).
  void process(const std::shared_ptr<ScenarioDescriptor>& descriptor);

  // The folders whose access the servers are asked about.
  static std::vector<std::string> foldersToCheck(const Scenario& scenario);
  // "path=a&path=b", form-encoded.
  static std::string accessQuery(const std::vector<std::string>& folders);

  // For tests only, unset in the service: runs on a file's task once the
  // file has its server and before anything of it is sent, so a test can
  // hold the file there.
  using FileHold = std::function<void(const std::string& file)>;
  static void setHoldBeforeFileSend(FileHold hold);

 private:
  void findServicesAndWait(const std::shared_ptr<ScenarioDescriptor>& descriptor,
                           const std::vector<std::string>& folders);
  static void findServiceToProcess(const std::shared_ptr<ScenarioDescriptor>& descriptor,
                                   const std::vector<std::string>& folders);
  std::string scanningContract(const ScenarioDescriptor& descriptor, const Job& firstJob) const;
  void waitForFiles(int64_t contractId, std::shared_ptr<ScenarioDescriptor> descriptor);
  void callAndWait(int64_t contractId, const std::string& file, const MultinodeDevice& server,
                   const std::shared_ptr<ScenarioDescriptor>& descriptor);
  // The server's id of the file's last contract; none, and nothing sent,
  // once the scenario has ended, been canceled or been replaced.
  std::optional<int64_t> call(ScenarioDescriptor& descriptor, const std::string& file,
                              const MultinodeDevice& server);
  std::string wait(int64_t serverContractId, const MultinodeDevice& server);
  static int64_t processScenario(const std::string& contract, const MultinodeDevice& server);

  ScenarioProcessor& processor_;
};

}  // namespace vorlan::node
