#pragma once
// A job worker for tests of the runner and the queue: its run waits until the
// test releases it (or it is stopped), then ends with the scripted code and
// routes like a real worker. No process is started. A job with "outlivesStop"
// is a tool that finishes its work whatever a stop says: only the release
// ends its run, which then routes its code. A job's "filename" goes to its
// children in the result.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/JSON/Object.h>

#include "vorlan/server/jobs/job_worker.h"

// Suite names differ in the ThreadSanitizer binary, which runs the same cases.
#ifdef VORLAN_TSAN_SUITES
#define VORLAN_SUITE(name) name##UnderTsan
#else
#define VORLAN_SUITE(name) name
#endif

namespace vorlan::test {

// What the fake workers of one test share: the order in which jobs ran.
struct FakeWorld {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> started;  // the "name" of each job, in start order
  bool waitStarted(size_t count);
};

class FakeWorker : public server::IJobWorker {
 public:
  FakeWorker(const Poco::JSON::Object& job, FakeWorld& world);

  void run() override;
  void stop() override;
  // As a tool worker: state 1 stops the job, a new run clears the stop.
  void setState(int32_t state) override;
  void collectReport(server::ContractReport& report) override;
  std::string result() const override { return "result of " + name_; }

  void release();  // lets the run end with the job's "code"
  bool stopped() const { return stopped_.load(); }
  // How often a state and a report walk reached this worker.
  int stateCalls() const { return stateCalls_.load(); }
  int reportCalls() const { return reportCalls_.load(); }
  const std::string& name() const { return name_; }

 private:
  FakeWorld& world_;
  std::string name_;
  std::string id_;
  int code_;
  bool blocks_;
  bool throws_;
  bool outlivesStop_;
  std::string filename_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool released_ = false;
  std::atomic<bool> stopped_{false};
  std::atomic<int> stateCalls_{0};
  std::atomic<int> reportCalls_{0};
};

// A maker that keeps every worker it made, by job name.
struct FakeFactory {
  FakeWorld world;
  std::mutex mutex;
  std::vector<std::shared_ptr<FakeWorker>> made;
  std::shared_ptr<server::IJobWorker> make(const Poco::JSON::Object& job);
  std::shared_ptr<FakeWorker> worker(const std::string& name);
};

}  // namespace vorlan::test
