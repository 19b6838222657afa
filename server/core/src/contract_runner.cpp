#include "vorlan/server/core/contract_runner.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/LocalDateTime.h>

#include "json_text.h"
#include "vorlan/server/jobs/job_worker.h"
#include "vorlan/server/log/service_log.h"

namespace vorlan::server {
namespace {

void log(const std::string& line) { ServiceLog::instance().info(line); }

using LinkFn = void (IJobWorker::*)(IJobWorker*);
struct ChildList {
  const char* member;
  LinkFn link;
};
constexpr ChildList kChildLists[] = {
    {"next", &IJobWorker::addNext},
    {"nextUnsuccess", &IJobWorker::addNextUnsuccess},
    {"nextAfterFail", &IJobWorker::addNextAfterFail},
};

Poco::JSON::Array::Ptr jobsOf(const Poco::JSON::Object& contract) {
  Poco::JSON::Array::Ptr jobs = contract.getArray("jobs");
  if (!jobs) throw Poco::DataException("contract has no \"jobs\" array");
  return jobs;
}

Poco::JSON::Object::Ptr jobAt(const Poco::JSON::Array& jobs, unsigned index) {
  Poco::JSON::Object::Ptr job = jobs.getObject(index);
  if (!job) throw Poco::DataException("a job of the contract is not an object");
  return job;
}

}  // namespace

ContractRunner::ContractRunner(const Poco::JSON::Object& contract, WorkerMaker maker)
    : contract_(contract), makeWorker_(workerMakerOrFactory(std::move(maker))) {}

void ContractRunner::createWorkers() {
  Poco::JSON::Array::Ptr jobs = jobsOf(contract_);
  for (unsigned i = 0; i < jobs->size(); ++i) {
    Poco::JSON::Object::Ptr job = jobAt(*jobs, i);
    std::shared_ptr<IJobWorker> worker = makeWorker_(*job);
    workers_[job->get("id").convert<Poco::Int32>()] = std::move(worker);
  }
}

Poco::JSON::Object ContractRunner::getJob(int32_t id) const {
  Poco::JSON::Object found;
  Poco::JSON::Array::Ptr jobs = jobsOf(contract_);
  for (unsigned i = 0; i < jobs->size(); ++i) {
    Poco::JSON::Object::Ptr job = jobAt(*jobs, i);
    if (!job->has("id")) throw Poco::DataException("a job of the contract has no \"id\"");
    if (job->get("id").convert<Poco::Int32>() == id) found = *job;
  }
  return found;
}

// One linking of the tree: the jobs by id (a later job with an id replaces
// an earlier one, as getJob finds them), the jobs on the way down from the
// first job, and the jobs whose children are linked already. Each job's
// children are linked once, however many parents name it: linked again at
// every parent, a tree whose jobs name their child in two lists would take
// twice as long with every level.
struct ContractRunner::ChainBuild {
  explicit ChainBuild(const Poco::JSON::Object& contract) {
    Poco::JSON::Array::Ptr list = jobsOf(contract);
    for (unsigned i = 0; i < list->size(); ++i) {
      Poco::JSON::Object::Ptr job = jobAt(*list, i);
      if (!job->has("id")) throw Poco::DataException("a job of the contract has no \"id\"");
      jobs[job->get("id").convert<Poco::Int32>()] = job;
    }
  }

  const Poco::JSON::Object& job(int32_t id) const {
    static const Poco::JSON::Object kNoJob;
    const auto found = jobs.find(id);
    return found == jobs.end() ? kNoJob : *found->second;
  }

  std::map<int32_t, Poco::JSON::Object::Ptr> jobs;
  std::set<int32_t> path;
  std::set<int32_t> linked;
};

std::shared_ptr<IJobWorker> ContractRunner::buildChain(const Poco::JSON::Object& job) {
  ChainBuild build(contract_);
  return buildChain(job, build);
}

std::shared_ptr<IJobWorker> ContractRunner::buildChain(const Poco::JSON::Object& job, ChainBuild& build) {
  if (!job.has("id")) return nullptr;
  const int32_t id = job.get("id").convert<Poco::Int32>();
  const auto found = workers_.find(id);
  if (found == workers_.end() || !found->second)
    throw Poco::NotFoundException("no worker for job", std::to_string(id));
  if (!build.path.insert(id).second) throw Poco::DataException("job graph cycle at job", std::to_string(id));
  IJobWorker& worker = *found->second;
  if (build.linked.insert(id).second) {
    for (const ChildList& list : kChildLists) {
      for (const Poco::Dynamic::Var& entry : childEntries(job, list.member)) {
        // A child that names no job gives no child; registration logged it.
        std::shared_ptr<IJobWorker> child = buildChain(build.job(leadingInt32Of(entry)), build);
        if (child) (worker.*list.link)(child.get());
      }
    }
  }
  build.path.erase(id);
  return found->second;
}

bool ContractRunner::beginRun() {
  bool expected = false;
  if (!running_.compare_exchange_strong(expected, true)) return false;
  std::lock_guard<std::mutex> lock(endMutex_);
  ended_ = false;
  canceled_ = false;
  firstWorker_.reset();
  return true;
}

bool ContractRunner::claimRun() {
  if (!beginRun()) return false;
  claimed_ = true;
  return true;
}

void ContractRunner::abandonClaim() {
  claimed_ = false;
  running_ = false;
}

void ContractRunner::seedParameters() {
  std::string logPrefix;
  if (contract_.has("logPrefix")) logPrefix = contract_.get("logPrefix").convert<std::string>();
  const bool hasOwner = contract_.has("owner") && !contract_.get("owner").isEmpty();
  const std::string startDate = Poco::DateTimeFormatter::format(Poco::LocalDateTime(), "%d/%m/%Y %H:%M:%S");
  // Every worker gets every seed, so each is stored in each worker once.
  for (auto& [jobId, worker] : workers_) {
    if (!worker) continue;
    if (!logPrefix.empty()) worker->setOwnParam("logPrefix", logPrefix);
    if (contract_.has("contractId"))
      worker->setOwnParam("contractId", contract_.get("contractId").convert<Poco::Int32>());
    if (contract_.has("contractName"))
      worker->setOwnParam("contractName", contract_.get("contractName").convert<std::string>());
    if (!hasOwner) continue;
    Poco::JSON::Object::Ptr owner = contract_.getObject("owner");
    if (!owner) throw Poco::DataException("contract \"owner\" is not an object");
    if (!owner->has("ip")) throw Poco::NotFoundException("owner has no \"ip\"");
    if (!owner->has("port")) throw Poco::NotFoundException("owner has no \"port\"");
    worker->setOwnParam("ownerIp", owner->get("ip").convert<std::string>());
    const std::string port = owner->get("port").convert<std::string>();
    log(port);
    worker->setOwnParam("ownerPort", port);
    if (owner->has("UUID")) worker->setOwnParam("UUID", owner->get("UUID").convert<std::string>());
    worker->setOwnParam("startDate", startDate);
  }
}

void ContractRunner::run() {
  try {
    log("run contract");
    if (runBegunHook_) runBegunHook_();
    {
      // Checked and set under the lock cancel() takes: a cancel that came
      // first keeps "canceled"; one after this finds "processing" and ends
      // the run.
      std::lock_guard<std::mutex> lock(endMutex_);
      const bool canceled = canceled_.load();
      // Every worker leaves the last run's exit code and report record
      // before the run shows "processing", and before a cancel that came
      // first reports: a status query reads the last run's end, "pending"
      // or this run, never this run with the last run's results, nor the
      // last run's state without the exit codes that made it an error.
      if (!canceled) state_ = static_cast<int32_t>(ContractState::Pending);
      for (auto& [jobId, worker] : workers_)
        if (worker) worker->clearLastRun();
      if (!canceled) state_ = static_cast<int32_t>(ContractState::Processing);
    }
    const int32_t firstJobId =
        leadingInt32Of(contract_.has("firstJobId") ? contract_.get("firstJobId") : Poco::Dynamic::Var());
    std::shared_ptr<IJobWorker> first = buildChain(getJob(firstJobId));
    if (!first) throw Poco::NotFoundException("no first job", std::to_string(firstJobId));
    seedParameters();
    bool canceledBeforeStart = false;
    {
      std::lock_guard<std::mutex> lock(endMutex_);
      firstWorker_ = first;
      canceledBeforeStart = canceled_.load();
      if (canceledBeforeStart) {
        // The cancel came before the tree existed: its report and
        // "finished" go out now, as for any cancel.
        ended_ = true;
        endCanceled();
      } else {
        // Tells the tree that a run begins (the end of an earlier run
        // stopped every tool worker with state 1). Under the lock, so that a
        // cancel can only come after it.
        first->setState(static_cast<int32_t>(ContractState::Processing));
      }
    }
    if (!canceledBeforeStart) {
      first->run();
      finishRun(first);
    }
  } catch (const Poco::Exception& e) {
    failRun(e.displayText());
  } catch (const std::exception& e) {
    failRun(e.what());
  } catch (...) {
    failRun("unknown failure");
  }
  canceled_ = false;
  running_ = false;
}

void ContractRunner::failRun(const std::string& reason) {
  std::lock_guard<std::mutex> lock(endMutex_);
  ended_ = true;
  state_ = static_cast<int32_t>(ContractState::Error);
  log("something was wrong " + reason);
}

void ContractRunner::finishRun(const std::shared_ptr<IJobWorker>& first) {
  std::lock_guard<std::mutex> lock(endMutex_);
  ended_ = true;
  if (canceled_) return;
  state_ = static_cast<int32_t>(ContractState::Done);
  first->setState(kStateEnding);
  log("sending finished");
  first->notifyOwner("finished", "{\"message\": \"DONE\"}");
  writeReport();
}

void ContractRunner::cancel() {
  std::lock_guard<std::mutex> lock(endMutex_);
  if (ended_ || canceled_) return;  // one report and one "finished" per run
  canceled_ = true;
  state_ = static_cast<int32_t>(ContractState::Canceled);
  // Before the tree exists the run itself ends the cancel once it has it.
  if (firstWorker_) endCanceled();
}

void ContractRunner::endCanceled() {
  firstWorker_->stop();
  firstWorker_->setState(kStateEnding);
  writeReport();
  firstWorker_->notifyOwner("finished", "{\"message\": \"CANCELED\"}");
}

}  // namespace vorlan::server
