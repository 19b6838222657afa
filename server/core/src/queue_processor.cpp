#include "vorlan/server/core/queue_processor.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <sstream>

#include "vorlan/common/tool_exit_code.h"
#include "vorlan/server/jobs/job_worker.h"
#include "vorlan/server/log/service_log.h"

namespace vorlan::server {
namespace {

void log(const std::string& line) { ServiceLog::instance().info(line); }

// The outcome of a job whose worker could not be made or failed: a failure,
// with the reason in the form the file-info tool reports its errors.
JobOutcome failedOutcome(const std::string& reason) {
  Poco::JSON::Object report;
  report.set("errorCode", kExitFailed);
  report.set("message", reason);
  std::ostringstream text;
  report.stringify(text);
  return {kExitFailed, text.str()};
}

std::string folderOf(const std::string& file) {
  Poco::Path path(file);
  return path.parent().toString();
}

}  // namespace

QueueProcessor::QueueProcessor(Scheduler& scheduler, WorkerMaker maker)
    : scheduler_(scheduler), makeWorker_(workerMakerOrFactory(std::move(maker))) {}

QueueProcessor::~QueueProcessor() {
  {
    // The running job is stopped as a cancel stops it (its tool and
    // everything the tool started), not waited for.
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    if (currentWorker_) currentWorker_->stop();
  }
  wakeUp_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Poco::UUID QueueProcessor::enqueue(Poco::JSON::Object::Ptr job) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Poco::UUID id = Poco::UUIDGenerator::defaultGenerator().create();
  pending_.push_back(id);
  jobs_[id] = std::move(job);
  wakeUp_.notify_all();
  return id;
}

void QueueProcessor::runQueueProcessing() {
  log("runQueueProcessing");
  running_ = true;
  thread_ = std::thread([this] { jobsThread(); });
}

void QueueProcessor::jobsThread() {
  log("jobs thread running");
  while (running_) {
    Poco::JSON::Object::Ptr job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (pending_.empty()) {
        wakeUp_.wait(lock, [this] { return !pending_.empty() || !running_; });
        log("wake up");
      }
      if (!running_) return;
      currentJob_ = pending_.front();
      currentWorker_.reset();
      pending_.pop_front();
      job = jobs_[currentJob_];
    }
    processSingleJob(job);
  }
}

void QueueProcessor::storeOutcome(JobOutcome outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  results_[currentJob_] = std::move(outcome);
}

void QueueProcessor::processSingleJob(const Poco::JSON::Object::Ptr& job) {
  log("processSingleJob");
  // A job that cannot be made or whose worker fails ends as a failure; the
  // queue thread goes on with the next job.
  try {
    std::shared_ptr<IJobWorker> worker = makeWorker_(*job);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A cancel, or the shut-down, that came before the worker existed:
      // the job never runs.
      if (!running_ || std::find(canceled_.begin(), canceled_.end(), currentJob_) != canceled_.end()) {
        results_[currentJob_] = {kExitStoppedByCancel, ""};
        return;
      }
      currentWorker_ = worker;
    }
    std::string file;
    if (job->has("filename")) file = job->get("filename").convert<std::string>();
    if (job->has("source")) file = job->get("source").convert<std::string>();
    if (file.empty()) {
      storeOutcome({1, ""});
      return;
    }
    worker->setParam("filename", file);
    worker->setParam("root", folderOf(file));
    worker->run();
    storeOutcome({worker->exitCode(), worker->result()});
  } catch (const Poco::Exception& e) {
    log("processSingleJob failed: " + e.displayText());
    storeOutcome(failedOutcome(e.displayText()));
  } catch (const std::exception& e) {
    log(std::string("processSingleJob failed: ") + e.what());
    storeOutcome(failedOutcome(e.what()));
  } catch (...) {
    log("processSingleJob failed");
    storeOutcome(failedOutcome("unknown failure"));
  }
}

ContractState QueueProcessor::status(const std::string& idText) {
  const Poco::UUID id(idText);  // raises the syntax error for a text that is no UUID
  std::lock_guard<std::mutex> lock(mutex_);
  if (const auto found = results_.find(id); found != results_.end())
    return found->second.exitCode != 0 ? ContractState::Error : ContractState::Done;
  if (id == currentJob_) return ContractState::Processing;
  if (std::find(pending_.begin(), pending_.end(), id) != pending_.end()) return ContractState::Pending;
  if (std::find(canceled_.begin(), canceled_.end(), id) != canceled_.end()) return ContractState::Canceled;
  return ContractState::Error;
}

bool QueueProcessor::cancel(const Poco::UUID& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The job taken last; before its worker exists there is nothing to stop
  // yet, and the queue thread sees the cancel before it runs the worker.
  if (id == currentJob_ && !currentJob_.isNull()) {
    if (currentWorker_) currentWorker_->stop();
    canceled_.push_back(id);
    return true;
  }
  if (std::find(pending_.begin(), pending_.end(), id) != pending_.end()) {
    pending_.erase(std::remove(pending_.begin(), pending_.end(), id), pending_.end());
    canceled_.push_back(id);
    return true;
  }
  return false;
}

std::string QueueProcessor::result(const Poco::UUID& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = results_.find(id);
  return found == results_.end() ? std::string() : found->second.result;
}

}  // namespace vorlan::server
