#include "scenario_processor.h"

#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "http_client.h"
#include "json_text.h"
#include "multinode_dispatch.h"
#include "node_log.h"

namespace vorlan::node {

// ---- DevicePool ----

void DevicePool::addWithAccess(const MultinodeDevice& device) {
  std::lock_guard lock(mutex_);
  withAccess_.push_back(device);
}

std::vector<MultinodeDevice> DevicePool::withAccess() const {
  std::lock_guard lock(mutex_);
  return withAccess_;
}

// Copies the found servers instead of moving them: the list stays filled because cancel reads its
// first entry later. A second call would queue each of them again, and one server could then be
// taken twice at once.
void DevicePool::releaseFound() {
  std::lock_guard lock(mutex_);
  free_.insert(free_.end(), withAccess_.begin(), withAccess_.end());
  changed_.notify_all();
}

std::optional<MultinodeDevice> DevicePool::take() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (closed_) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    auto wake = std::chrono::steady_clock::time_point::max();
    for (auto it = resting_.begin(); it != resting_.end();) {
      if (it->first <= now) {
        free_.push_back(it->second);
        it = resting_.erase(it);
      } else {
        wake = std::min(wake, it->first);
        ++it;
      }
    }
    if (!free_.empty()) break;
    if (wake == std::chrono::steady_clock::time_point::max()) changed_.wait(lock);
    else changed_.wait_until(lock, wake);
  }
  MultinodeDevice device = free_.front();
  free_.pop_front();
  NODE_LOG("get address:", device.address + ":" + std::to_string(device.port));
  return device;
}

void DevicePool::giveBack(const MultinodeDevice& device) {
  NODE_LOG("free address:", device.address + ":" + std::to_string(device.port));
  std::lock_guard lock(mutex_);
  // Taking from the front and returning to the back passes work round the servers in turn. Waking
  // one thread is enough, as one server came back.
  free_.push_back(device);
  changed_.notify_one();
}

void DevicePool::giveBackAfter(const MultinodeDevice& device, std::chrono::steady_clock::duration rest) {
  NODE_LOG("server rests:", device.address + ":" + std::to_string(device.port));
  std::lock_guard lock(mutex_);
  resting_.emplace_back(std::chrono::steady_clock::now() + rest, device);
  changed_.notify_all();
}

void DevicePool::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

bool DevicePool::beginSend() {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  ++sends_;
  return true;
}

void DevicePool::endSend() {
  std::lock_guard lock(mutex_);
  if (--sends_ == 0) sendsEnded_.notify_all();
}

void DevicePool::awaitSends() {
  std::unique_lock lock(mutex_);
  sendsEnded_.wait(lock, [&] { return sends_ == 0; });
}

// ---- ScenarioInbox ----

void ScenarioInbox::push(const std::string& file, int64_t progress) {
  std::unique_lock lock(mutex_);
  // Files and progress values are drained by separate calls, so both queues need room. A closed
  // inbox drops the file, which frees a reporter blocked on a full queue.
  changed_.wait(lock, [&] { return closed_ || (files_.size() < kCapacity && progress_.size() < kCapacity); });
  if (closed_) return;
  files_.push_back(file);
  progress_.push_back(progress);
  changed_.notify_all();
}

bool ScenarioInbox::putBack(const std::string& file, int limit) {
  std::lock_guard lock(mutex_);
  int& times = putBacks_[file];
  if (times >= limit) {
    putBacks_.erase(file);
    return false;
  }
  ++times;
  if (closed_) return true;
  files_.push_front(file);
  changed_.notify_all();
  return true;
}

std::optional<std::string> ScenarioInbox::takeFileOrExit(bool& exitSignal) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return closed_ || exits_ > 0 || !files_.empty(); });
  exitSignal = false;
  // A pending exit goes ahead of queued files and of closing, and each signal ends one call. With
  // no file returned, exitSignal true means an exit and false means the inbox was closed; files
  // still queued at closing are not handed out.
  if (exits_ > 0) {
    --exits_;
    exitSignal = true;
    return std::nullopt;
  }
  if (closed_) return std::nullopt;
  std::string file = files_.front();
  files_.pop_front();
  // Producers and both kinds of reader wait on the same condition variable with different
  // conditions, so waking a single thread could pick one that cannot go on.
  changed_.notify_all();
  return file;
}

std::optional<int64_t> ScenarioInbox::takeProgress() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return closed_ || !progress_.empty(); });
  // Tests the queue, not the closed flag, so values queued before closing can still be read; none
  // comes back once it is closed and empty.
  if (progress_.empty()) return std::nullopt;
  const int64_t value = progress_.front();
  progress_.pop_front();
  changed_.notify_all();
  return value;
}

void ScenarioInbox::signalExit() {
  std::lock_guard lock(mutex_);
  ++exits_;
  changed_.notify_all();
}

void ScenarioInbox::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

// ---- ScenarioProcessor ----

ScenarioProcessor::ScenarioProcessor(const Config& conf)
    : conf_(conf), dispatch_(std::make_unique<MultinodeDispatch>(*this)) {}

ScenarioProcessor::~ScenarioProcessor() = default;

std::string ScenarioProcessor::ownerUrl(const Scenario& scenario, const std::string& path) {
  return "http://" + scenario.owner.ip + ":" + std::to_string(scenario.owner.port) + "/" + path;
}

void ScenarioProcessor::add(Scenario scenario) {
  auto descriptor = std::make_shared<ScenarioDescriptor>();
  descriptor->id = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
  descriptor->scenario = std::move(scenario);
  {
    std::lock_guard lock(mutex_);
    for (auto it = data_.begin(); it != data_.end();) {
      // A contract has one entry at a time: the older one is closed, which wakes threads waiting
      // on its inbox or pool, and then dropped. Threads that hold its shared_ptr can still use it.
      if (it->second->scenario.contractId == descriptor->scenario.contractId) {
        NODE_LOG("contract id is exists. removing");
        it->second->inbox.close();
        it->second->multinode.close();
        it = data_.erase(it);
      } else {
        ++it;
      }
    }
    data_[descriptor->id] = descriptor;
  }
  NODE_LOG("add is called", descriptor->id, encodeScenario(descriptor->scenario, true));
}

void ScenarioProcessor::start(int64_t contractId) {
  std::shared_ptr<ScenarioDescriptor> descriptor;
  {
    // The start belongs to the scenario, not to its contract id: a second
    // start would send the scan again and put its servers in the pool once
    // more, and a start that found no scenario would make a later one of
    // that id, only added, count as started.
    std::lock_guard lock(mutex_);
    descriptor = currentLocked(contractId);
    if (!descriptor || std::exchange(descriptor->started, true)) {
      NODE_LOG(descriptor ? "scenario already started" : "no scenario to start", contractId);
      return;
    }
  }
  std::thread([this, descriptor] { dispatch_->process(descriptor); }).detach();
}

std::shared_ptr<ScenarioDescriptor> ScenarioProcessor::currentLocked(int64_t contractId) const {
  for (const auto& [key, d] : data_)
    if (d->scenario.contractId == contractId) return d;
  return nullptr;
}

std::shared_ptr<ScenarioDescriptor> ScenarioProcessor::getProcess(int64_t contractId) {
  std::lock_guard lock(mutex_);
  std::string keys;
  for (const auto& [key, d] : data_) keys += (keys.empty() ? "" : ",") + key;
  NODE_LOG("getProcess is called", contractId, "[" + keys + "]");
  return currentLocked(contractId);
}

std::shared_ptr<ScenarioDescriptor> ScenarioProcessor::byKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto it = data_.find(key);
  return it == data_.end() ? nullptr : it->second;
}

void ScenarioProcessor::cancel(int64_t contractId) {
  std::shared_ptr<ScenarioDescriptor> descriptor;
  {
    std::lock_guard lock(mutex_);
    descriptor = currentLocked(contractId);
    if (!descriptor || !descriptor->started) return;
  }
  descriptor->inbox.signalExit();
  descriptor->multinode.close();  // a task still waiting for a server ends
  // A file being sent goes whole, and before the owner hears CANCELED; one
  // not yet sent stays unsent.
  descriptor->multinode.awaitSends();
  const std::string body = "{\"contractId\": " + std::to_string(descriptor->scenario.contractId) + "}";
  const auto servers = descriptor->multinode.withAccess();
  if (!servers.empty()) {
    const MultinodeDevice& first = servers.front();
    try {
      sendPost("http://" + first.address + ":" + std::to_string(first.port) + "/cancel", body);
    } catch (const std::exception& e) {
      NODE_LOG("can not send cancel request", e.what());
      return;
    }
  }
  if (descriptor->finished.exchange(true)) return;
  try {
    sendPost(ownerUrl(descriptor->scenario, "finished"),
             "{\"contractId\": " + std::to_string(descriptor->scenario.contractId) +
                 ", \"result\": \"{\\\"message\\\":\\\"CANCELED\\\"}\"}");
  } catch (const std::exception&) {
  }
}

void ScenarioProcessor::process(const std::string& key, const std::string& file, double progress) {
  NODE_LOG("process is called", key, file, progress);
  const auto descriptor = byKey(key);
  // A value past the 64-bit range (a peer's 1e300) is held at its end: the
  // conversion of it is undefined.
  constexpr double kLimit = 9223372036854775807.0;  // 2^63
  // NaN and infinities count as 0, and fractions are cut toward zero: 3.5 gives 3 and -3.5 gives
  // -3.
  const int64_t whole = !std::isfinite(progress) ? 0
                        : progress >= kLimit     ? INT64_MAX
                        : progress <= -kLimit    ? INT64_MIN
                                                 : static_cast<int64_t>(std::trunc(progress));
  // Waits while the inbox is full, which slows the reporting server down. No processor lock is
  // held meanwhile, so other scenarios go on.
  if (descriptor) descriptor->inbox.push(file, whole);
  NODE_LOG("file pushed", key, file, progress);
  if (!descriptor) {
    NODE_LOG("can not find scenario");
    return;
  }
  try {
    sendPost(ownerUrl(descriptor->scenario, "log"),
             "{\"contractId\":" + std::to_string(descriptor->scenario.contractId) +
                 ",\"result\":" + jsonQuote("file scanned " + file) + "}");
  } catch (const std::exception& e) {
    NODE_LOG("can not send post", e.what());
  }
}

void ScenarioProcessor::setFileCount(int64_t contractId, int64_t count) {
  const auto descriptor = getProcess(contractId);
  if (!descriptor) {
    NODE_LOG("can not find scenario to set count");
    return;
  }
  {
    // The block ends before finishIfDone is called, since isDone locks the same non-recursive
    // mutex.
    std::lock_guard lock(descriptor->fileProcMutex);
    descriptor->fileCount = count;
    descriptor->fileCountKnown = true;
  }
  // The count may arrive after the last file ended, or be 0.
  finishIfDone(*descriptor);
}

void ScenarioProcessor::relay(const std::string& key, const std::string& path, const std::string& result) {
  const auto descriptor = byKey(key);
  if (!descriptor) return;
  try {
    sendPost(ownerUrl(descriptor->scenario, path),
             "{\"contractId\":" + std::to_string(descriptor->scenario.contractId) + ",\"result\":" + jsonQuote(result) +
                 "}");
  } catch (const std::exception& e) {
    NODE_LOG("can not send post", e.what());
  }
}

void ScenarioProcessor::postLog(const std::string& key, int64_t, const std::string& result) {
  relay(key, "log", result);
}

void ScenarioProcessor::postProgress(const std::string& key, int64_t, const std::string& result) {
  relay(key, "progress", result);
}

bool ScenarioProcessor::isDone(ScenarioDescriptor& descriptor) {
  std::lock_guard lock(descriptor.fileProcMutex);
  // Before the count arrives and a file ends, both numbers are 0 and would match, so the flag must
  // be set as well.
  return descriptor.fileCountKnown && descriptor.fileCount == descriptor.filesProcessed;
}

void ScenarioProcessor::incrementProcessedFiles(ScenarioDescriptor& descriptor) {
  std::lock_guard lock(descriptor.fileProcMutex);
  ++descriptor.filesProcessed;
}

void ScenarioProcessor::finishIfDone(ScenarioDescriptor& descriptor) {
  // The order matters: the flag may be set only once the files are done, or an early check would
  // block the later DONE. With 12 files counted, the call after the 12th ends the scenario. A
  // failed post does not keep it from ending.
  if (!isDone(descriptor) || descriptor.finished.exchange(true)) return;
  try {
    sendPost(ownerUrl(descriptor.scenario, "finished"),
             "{\"contractId\": " + std::to_string(descriptor.scenario.contractId) +
                 ", \"result\": \"{\\\"message\\\":\\\"DONE\\\"}\"}");
  } catch (const std::exception&) {
  }
  moveToDone(descriptor);
}

void ScenarioProcessor::moveToDone(ScenarioDescriptor& descriptor) {
  descriptor.inbox.close();
  descriptor.multinode.close();
  std::lock_guard lock(mutex_);
  if (std::exchange(descriptor.ended, true)) return;
  // Only this scenario: one that replaced it under its contract id while its
  // last files ran is the client's current one and must not go with it.
  const auto entry = data_.find(descriptor.id);
  if (entry != data_.end() && entry->second.get() == &descriptor) data_.erase(entry);
}

}  // namespace vorlan::node
