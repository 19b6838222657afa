#include "vorlan/server/jobs/core_loader_worker.h"

#include "vorlan/server/jobs/child_process.h"
#include "vorlan/server/jobs/tool_worker.h"
#include "vorlan/server/log/service_log.h"

namespace vorlan::server {
namespace {

// Loading every plug-in takes seconds; a loader that hangs must not keep
// the service from reaching its normal running state.
constexpr std::chrono::minutes kCoreLoaderLimit{5};

}  // namespace

void CoreLoaderWorker::run() {
  ServiceLog::instance().info("CoreLoaderWorker::run");
  ChildSpec spec;
  spec.program = toolPath("vorlan_core_loader");
  spec.in = spec.out = spec.err = StreamMode::Inherit;
  std::shared_ptr<ChildProcess> child = ChildProcess::start(spec);
  ServiceLog::instance().info("CoreLoaderWorker::run. created instance");
  if (!child->waitFor(kCoreLoaderLimit)) {
    ServiceLog::instance().error("CoreLoaderWorker::run. the core loader did not end in 5 minutes; it is stopped");
    child->kill();
    child->wait();
  }
}

}  // namespace vorlan::server
