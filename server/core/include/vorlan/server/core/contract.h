#pragma once
// A registered contract document with the runner of its job tree, and the
// instance through which the scheduler starts and cancels it.
#include <cstdint>
#include <memory>
#include <string>

#include "vorlan/server/core/contract_state.h"

namespace vorlan::server {

class ContractRunner;

class Contract {
 public:
  // Parses the document, keeps or draws its id, and builds one worker per
  // job. Raises on any failure.
  explicit Contract(const std::string& text);
  ~Contract();

  int32_t id() const { return id_; }
  // True while a run is under way (its own mark, not the status: a failed
  // job makes the status read error while the run goes on).
  bool isRunning() const;
  bool beginRun();
  bool claimRun();
  bool takeClaim();
  void abandonClaim();
  void run();
  void cancel();
  ContractState status() const;
  double progress() const;

 private:
  int32_t id_ = 0;
  std::shared_ptr<ContractRunner> runner_;
};

class ContractInstance {
 public:
  explicit ContractInstance(std::shared_ptr<Contract> contract) : contract_(std::move(contract)) {}

  // Runs the contract on the calling thread unless a run is under way (a
  // run claimed for this thread by the start request counts as its own).
  bool start();
  // Cancels a running contract; false when it is not running.
  bool cancel();

  const std::shared_ptr<Contract>& contract() const { return contract_; }

 private:
  // Shared, so that a run under way keeps its contract alive when a later
  // registration replaces it.
  std::shared_ptr<Contract> contract_;
};

}  // namespace vorlan::server
