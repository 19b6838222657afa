#include "fake_worker.h"

#include <chrono>
#include <stdexcept>

namespace vorlan::test {

bool FakeWorld::waitStarted(size_t count) {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, std::chrono::seconds(10), [&] { return started.size() >= count; });
}

FakeWorker::FakeWorker(const Poco::JSON::Object& job, FakeWorld& world)
    : world_(world),
      name_(job.optValue<std::string>("name", "")),
      id_(job.has("id") ? job.get("id").convert<std::string>() : ""),
      code_(job.optValue<int>("code", 0)),
      blocks_(job.optValue<bool>("blocks", false)),
      throws_(job.optValue<bool>("throws", false)),
      outlivesStop_(job.optValue<bool>("outlivesStop", false)),
      filename_(job.optValue<std::string>("filename", "")) {}

void FakeWorker::run() {
  setStatusLine("fake " + name_);
  {
    std::lock_guard<std::mutex> lock(world_.mutex);
    world_.started.push_back(name_);
  }
  world_.changed.notify_all();
  if (throws_) throw std::runtime_error("fake failure of " + name_);
  if (blocks_) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [&] { return released_ || (stopped_.load() && !outlivesStop_); });
  }
  if (stopped_ && !outlivesStop_) {
    setExitCode(server::kExitStoppedByCancel);
    return;
  }
  setExitCode(code_);
  server::JobResult result;
  if (!filename_.empty()) result.set("filename", filename_);
  processResult(code_, result);
}

void FakeWorker::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
}

void FakeWorker::setState(int32_t state) {
  ++stateCalls_;
  if (state == server::kStateEnding) stop();
  if (state == server::kStateProcessing) stopped_ = false;
  IJobWorker::setState(state);
}

void FakeWorker::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
  }
  wake_.notify_all();
}

void FakeWorker::collectReport(server::ContractReport& report) {
  ++reportCalls_;
  Poco::JSON::Object entry;
  entry.set("label", "label " + name_);
  server::mergeReportEntry(report, entry, id_);
  forwardReport(report);
}

std::shared_ptr<server::IJobWorker> FakeFactory::make(const Poco::JSON::Object& job) {
  if (job.optValue<bool>("unmakeable", false)) throw std::invalid_argument("no worker for this job");
  auto worker = std::make_shared<FakeWorker>(job, world);
  std::lock_guard<std::mutex> lock(mutex);
  made.push_back(worker);
  return worker;
}

std::shared_ptr<FakeWorker> FakeFactory::worker(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& w : made)
    if (w->name() == name) return w;
  return nullptr;
}

}  // namespace vorlan::test
