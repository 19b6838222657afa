#pragma once
// The node's table of scenarios: adds, starts and cancels them, queues the
// files that scanning servers report, counts the files done, and relays the
// servers' log and progress callbacks to each scenario's owner.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "node_config.h"
#include "scenario.h"

namespace vorlan::node {

struct MultinodeDevice {
  std::string address;
  uint16_t port = 0;
  std::string name;
};

// The free servers of one scenario. Closing it (cancel, done) ends every wait.
class DevicePool {
 public:
  void addWithAccess(const MultinodeDevice& device);
  std::vector<MultinodeDevice> withAccess() const;
  // Moves the servers found so far into the free queue.
  void releaseFound();
  std::optional<MultinodeDevice> take();  // waits; none once closed
  void giveBack(const MultinodeDevice& device);
  // Gives a server back once the rest has passed: one that could not be
  // reached would otherwise take every file that comes meanwhile.
  void giveBackAfter(const MultinodeDevice& device, std::chrono::steady_clock::duration rest);
  void close();
  // A send of the scenario's contracts to one of its servers. None begins
  // once the pool has closed, and awaitSends() returns once those begun have
  // ended: whoever tells the owner the scenario ended after awaiting them
  // knows nothing more goes out for it.
  bool beginSend();  // false once closed
  void endSend();
  void awaitSends();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable sendsEnded_;
  size_t sends_ = 0;
  std::vector<MultinodeDevice> withAccess_;
  std::deque<MultinodeDevice> free_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, MultinodeDevice>> resting_;
  bool closed_ = false;
};

// The files a scanning server reported, their progress values and the exit
// signal of the file loop, behind one lock.
class ScenarioInbox {
 public:
  static constexpr size_t kCapacity = 10000;
  void push(const std::string& file, int64_t progress);  // waits while full
  // A taken file that goes out again first; its progress value stays queued.
  // False, and the file not put back, once it has gone back `limit` times.
  bool putBack(const std::string& file, int limit);
  // The next file, or none for an exit signal or a closed inbox.
  std::optional<std::string> takeFileOrExit(bool& exitSignal);
  std::optional<int64_t> takeProgress();
  void signalExit();
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> files_;
  std::deque<int64_t> progress_;
  size_t exits_ = 0;
  bool closed_ = false;
  std::unordered_map<std::string, int> putBacks_;  // of the files that went back
};

struct ScenarioDescriptor {
  std::string id;  // random UUID: the key servers quote in their callbacks
  Scenario scenario;
  ScenarioInbox inbox;
  std::mutex fileProcMutex;
  int64_t filesProcessed = 0;
  int64_t fileCount = 0;
  bool fileCountKnown = false;
  std::atomic<bool> finished{false};
  bool started = false;  // start has run for it (under the processor's lock)
  bool ended = false;    // moveToDone has run (under the processor's lock)
  DevicePool multinode;
};

class MultinodeDispatch;

class ScenarioProcessor {
 public:
  explicit ScenarioProcessor(const Config& conf);
  ~ScenarioProcessor();

  void add(Scenario scenario);
  // Starts the contract's current scenario, once; a start of a contract
  // without one, or of one already started, does nothing.
  void start(int64_t contractId);
  // Cancels the contract's current scenario when it has been started.
  void cancel(int64_t contractId);
  void process(const std::string& key, const std::string& file, double progress);
  void setFileCount(int64_t contractId, int64_t count);
  void postLog(const std::string& key, int64_t contractId, const std::string& result);
  void postProgress(const std::string& key, int64_t contractId, const std::string& result);

  std::shared_ptr<ScenarioDescriptor> getProcess(int64_t contractId);
  bool isDone(ScenarioDescriptor& descriptor);
  void incrementProcessedFiles(ScenarioDescriptor& descriptor);
  // Ends this descriptor's entry; a later scenario added under the same
  // contract id stays.
  void moveToDone(ScenarioDescriptor& descriptor);
  // Posts the DONE "finished" once and ends the scenario, when every counted file is done.
  void finishIfDone(ScenarioDescriptor& descriptor);

  const Config& conf() const { return conf_; }
  // The owner's URL for "log", "progress" or "finished".
  static std::string ownerUrl(const Scenario& scenario, const std::string& path);

 private:
  std::shared_ptr<ScenarioDescriptor> byKey(const std::string& key);
  // The contract's current scenario, or null; the caller holds mutex_.
  std::shared_ptr<ScenarioDescriptor> currentLocked(int64_t contractId) const;
  void relay(const std::string& key, const std::string& path, const std::string& result);

  const Config& conf_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ScenarioDescriptor>> data_;
  std::unique_ptr<MultinodeDispatch> dispatch_;
};

}  // namespace vorlan::node
