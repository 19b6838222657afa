#include "vorlan/server/core/scheduler_bridge.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "fake_worker.h"
#include "vorlan/server/core/contract.h"
#include "vorlan/server/core/scheduler.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::test {
namespace {

// Members come out in key order, "progress" before "status", unless the object keeps insertion
// order, so replies can be compared with literal texts.
std::string compact(const Poco::JSON::Object& object) {
  std::ostringstream out;
  object.stringify(out);
  return out.str();
}

class VORLAN_SUITE(SchedulerBridgeTest) : public ::testing::Test {
 protected:
  // The order matters: the bridge refers to the scheduler and the scheduler's maker to the
  // factory, and members are destroyed in reverse.
  FakeFactory factory;
  server::Scheduler scheduler{[this](const Poco::JSON::Object& job) { return factory.make(job); }};
  server::SchedulerBridge bridge{scheduler};
};

TEST_F(VORLAN_SUITE(SchedulerBridgeTest), TrimSplitsTheTargetIntoFolderAndName) {
  // Each case is a target with its expected folder and name. The split is at the last slash and
  // the folder loses its trailing slashes, so "/a//b.mov" gives "/a", but the root folder stays
  // "/".
  const std::pair<const char*, std::pair<const char*, const char*>> cases[] = {
      {"/out/clip.mxf", {"/out", "clip.mxf"}}, {"clip.mxf", {"", "clip.mxf"}}, {"/clip.mxf", {"/", "clip.mxf"}},
      {"/out/", {"/out", ""}},                 {"/a//b.mov", {"/a", "b.mov"}},
  };
  for (const auto& [target, want] : cases) {
    SCOPED_TRACE(target);
    Poco::JSON::Object::Ptr params(new Poco::JSON::Object);
    params->set("source", "/in/a.mov");
    params->set("target", target);
    bridge.trim(params);
    EXPECT_EQ(params->getValue<std::string>("type"), "trim");
    EXPECT_EQ(params->getValue<std::string>("targetDirectory"), want.first);
    EXPECT_EQ(params->getValue<std::string>("namePattern"), want.second);
  }
}

// Only an id that is wholly a number names a contract; any other is a
// queued job's UUID (a UUID that starts with a contract's digits too).
TEST_F(VORLAN_SUITE(SchedulerBridgeTest), StatusTakesOnlyWholeNumbersAsContractIds) {
  bool ok = false;
  ASSERT_EQ(bridge.addContract(R"({"contractId":17,"jobs":[]})", ok), 17u);
  ASSERT_TRUE(ok);
  ASSERT_EQ(bridge.addContract(R"({"contractId":-5,"jobs":[]})", ok), 4294967291u);
  const std::pair<const char*, const char*> cases[] = {
      {"17", R"({"progress":0,"status":"idle"})"},
      {"+17", R"({"progress":0,"status":"idle"})"},
      {" 17abc", R"({"progress":"0","status":"not found"})"},
      {"17 ", R"({"progress":"0","status":"not found"})"},
      {"-", R"({"progress":"0","status":"not found"})"},
      {"-5", R"({"progress":0,"status":"idle"})"},
      // A UUID that begins with contract 17's digits is the queue's to answer
      // (it knows none of these).
      {"17a7b810-9dad-11d1-80b4-00c04fd430c8", R"({"status":"error"})"},
      {"abc", R"({"progress":"0","status":"not found"})"},
      {"3000000000", R"({"progress":"0","status":"not found"})"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", R"({"status":"error"})"},
  };
  for (const auto& [id, reply] : cases) EXPECT_EQ(compact(*bridge.status(id)), reply) << id;
  EXPECT_FALSE(bridge.cancel(R"({"contractId":17})"));  // not running
  EXPECT_FALSE(bridge.start(R"({"contractId":12345})").error);
  const server::StartResult bad = bridge.start("not json");
  EXPECT_TRUE(bad.error);
  EXPECT_FALSE(bad.message.empty());
  EXPECT_TRUE(bridge.start(R"({"other":1})").error);
}

// A contract may name a file whose bytes are no UTF-8, as the tools and the
// node write them (udcXX escapes).
TEST_F(VORLAN_SUITE(SchedulerBridgeTest), AContractMayNameAFileThatIsNoUtf8) {
  bool ok = false;
  EXPECT_EQ(bridge.addContract(R"({"contractId":31,"firstJobId":1,"jobs":[{"id":1,"type":"delete",)"
                               R"("file":"\/m\/lat\udce9.mov"}]})",
                               ok),
            31u);
  EXPECT_TRUE(ok);
}

TEST_F(VORLAN_SUITE(SchedulerBridgeTest), AStartRacingTheShutDownIsCanceled) {
  TempDir home{"vorlan-bridge"};
  setenv("HOME", home.str().c_str(), 1);
  // This path is never created, so the delete job would have nothing to remove even if it ran.
  const std::string absent = (home.path() / "absent").string();
  bool ok = false;
  ASSERT_EQ(bridge.addContract(R"({"contractId":21,"firstJobId":1,"jobs":[{"id":1,"type":"delete","file":")" +
                                   absent + R"("}]})",
                               ok),
            21u);
  ASSERT_TRUE(ok);
  // Holding the contract here keeps it readable after the shut-down.
  const std::shared_ptr<server::Contract> contract = bridge.registry().findContract(21);
  ASSERT_TRUE(contract);
  // The start is held once admitted, until the shut-down has looked for
  // running contracts (and found none: the run is not claimed yet).
  using Step = server::SchedulerBridge::Step;
  std::mutex mutex;
  std::condition_variable changed;
  bool swept = false;
  bool quiet = false;
  std::thread shutdown;
  bridge.setStepHook([&](Step step) {
    std::unique_lock<std::mutex> lock(mutex);
    if (step == Step::ShutdownSwept) {
      swept = true;
      changed.notify_all();
    } else if (step == Step::StartAdmitted) {
      shutdown = std::thread([&] { quiet = bridge.shutdown(std::chrono::seconds(20)); });
      // The wait gives up the mutex, which lets the shut-down thread enter this same hook and set
      // `swept`; holding the lock here would deadlock both.
      changed.wait(lock, [&] { return swept; });
    }
  });
  EXPECT_FALSE(bridge.start(R"({"contractId":21})").error);
  // The thread is created inside the hook, so the StartAdmitted step must have run before start
  // returned. The join also makes `quiet` readable here.
  shutdown.join();
  EXPECT_TRUE(quiet);
  EXPECT_EQ(contract->status(), server::ContractState::Canceled);  // its job never ran
  EXPECT_FALSE(contract->isRunning());
}

}  // namespace
}  // namespace vorlan::test
