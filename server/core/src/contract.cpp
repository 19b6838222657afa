#include "vorlan/server/core/contract.h"

#include <Poco/JSON/Object.h>
#include <Poco/Random.h>

#include "vorlan/server/core/contract_runner.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/worker_factory.h"
#include "vorlan/server/log/service_log.h"

namespace vorlan::server {
namespace {

// A contract may name a file whose name is no UTF-8 (a node hands on the
// files a scan found): its bytes come as the tools write them.
Poco::JSON::Object parseDocument(const std::string& text) {
  return *parseWithNameBytes(text).extract<Poco::JSON::Object::Ptr>();
}

uint32_t drawId() {
  Poco::Random random(256);
  random.seed();
  const uint32_t id = random.next() % 0x7fffffffu;
  ServiceLog::instance().info("generate id" + std::to_string(id));
  return id;
}

}  // namespace

Contract::Contract(const std::string& text) {
  Poco::JSON::Object document = parseDocument(text);
  if (document.has("contractId")) id_ = document.get("contractId").convert<Poco::Int32>();
  if (id_ == 0) {
    const uint32_t drawn = drawId();
    // Written back because the runner copies the document and reads contractId from it for job
    // parameters and report messages.
    document.set("contractId", Poco::UInt32(drawn));
    id_ = static_cast<int32_t>(drawn);
  }
  // Missing jobs and cycles are refused here rather than at start.
  checkJobGraph(document);
  runner_ = std::make_shared<ContractRunner>(document);
  runner_->createWorkers();
}

Contract::~Contract() = default;

bool Contract::isRunning() const { return runner_->isRunning(); }
bool Contract::beginRun() { return runner_->beginRun(); }
bool Contract::claimRun() { return runner_->claimRun(); }
bool Contract::takeClaim() { return runner_->takeClaim(); }
void Contract::abandonClaim() { runner_->abandonClaim(); }
void Contract::run() { runner_->run(); }
void Contract::cancel() { runner_->cancel(); }
ContractState Contract::status() const { return runner_->status(); }
double Contract::progress() const { return runner_->progress(); }

bool ContractInstance::start() {
  // A claim has already marked the runner running, so beginRun alone would turn the claiming
  // thread away. With neither, another run is under way and the answer is still true.
  if (!contract_->takeClaim() && !contract_->beginRun()) return true;
  contract_->run();
  return true;
}

bool ContractInstance::cancel() {
  // The run may end after this check; the runner's cancel looks again under its own lock and then
  // does nothing.
  if (!contract_->isRunning()) return false;
  contract_->cancel();
  return true;
}

}  // namespace vorlan::server
