/*
 * Passes start and cancel to the contract instance on the caller's thread, and queue processing to
 * the QueueProcessor it owns. Both return true once the instance's call returns, whatever came of
 * it.
 */
#include "vorlan/server/core/scheduler.h"

#include "vorlan/server/core/contract.h"
#include "vorlan/server/log/service_log.h"

namespace vorlan::server {

Scheduler::Scheduler(WorkerMaker maker) : queue_(std::make_unique<QueueProcessor>(*this, std::move(maker))) {}
Scheduler::~Scheduler() = default;

bool Scheduler::cancel(ContractInstance& instance) {
  ServiceLog::instance().info("cancel contract");
  instance.cancel();
  return true;
}

bool Scheduler::start(ContractInstance& instance) {
  ServiceLog::instance().info("start contract");
  instance.start();
  return true;
}

void Scheduler::run() {
  ServiceLog::instance().info("run instance");
  queue_->runQueueProcessing();
}

}  // namespace vorlan::server
