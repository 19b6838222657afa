/*
 * Drives the job queue through a real scheduler whose workers come from a fake factory, so a test
 * decides when a blocking job ends. The tests start the scheduler, enqueue JSON jobs, and wait on
 * the factory's list of started jobs before they release a worker, cancel a job or destroy the
 * scheduler. Job states and results are then read back by id through the queue. The waits are what
 * fix the order of events: without them a check could run before the job it speaks of was taken.
 */
#include "vorlan/server/core/queue_processor.h"

#include <gtest/gtest.h>

#include <Poco/Exception.h>

#include <chrono>
#include <set>
#include <thread>

#include "fake_worker.h"
#include "vorlan/server/core/scheduler.h"

namespace vorlan::test {
namespace {

using server::ContractState;

class VORLAN_SUITE(QueueProcessorTest) : public ::testing::Test {
 protected:
  Poco::UUID enqueue(const std::string& name, bool blocks, const std::string& extra = "") {
    Poco::JSON::Object::Ptr job(new Poco::JSON::Object);
    job->set("type", "fake");
    job->set("name", name);
    job->set("blocks", blocks);
    // Returns before "filename" is set, so this job reaches the queue without that member.
    if (extra == "nofile") return queue().enqueue(job);
    job->set("filename", "/media/in/" + name + ".mov");
    if (extra == "unmakeable") job->set("unmakeable", true);
    if (extra == "throws") job->set("throws", true);
    return queue().enqueue(job);
  }
  // Polls up to 500 times at 10 ms, about five seconds, then returns whatever state the job has,
  // so a stuck job fails the caller's comparison instead of hanging the test.
  ContractState waitEnded(const Poco::UUID& id) {
    for (int i = 0; i < 500; ++i) {
      const ContractState s = queue().status(id.toString());
      if (s != ContractState::Pending && s != ContractState::Processing) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return queue().status(id.toString());
  }
  server::QueueProcessor& queue() { return scheduler->queueProcessor(); }

  // Declared before the scheduler and so destroyed after it: the maker passed below uses the
  // factory for as long as the scheduler lives.
  FakeFactory factory;
  std::unique_ptr<server::Scheduler> scheduler = std::make_unique<server::Scheduler>(
      [this](const Poco::JSON::Object& job) { return factory.make(job); });
};

TEST_F(VORLAN_SUITE(QueueProcessorTest), RunsJobsInArrivalOrderAndCancels) {
  scheduler->run();
  const Poco::UUID first = enqueue("first", true);
  // "first" blocks until released, so once it has started the jobs behind it must stay pending and
  // the state checks below cannot race.
  ASSERT_TRUE(factory.world.waitStarted(1));
  const Poco::UUID second = enqueue("second", false);
  const Poco::UUID third = enqueue("third", true);
  const Poco::UUID fourth = enqueue("fourth", false);
  EXPECT_EQ(std::set<Poco::UUID>({first, second, third, fourth}).size(), 4u);
  EXPECT_EQ(first.version(), Poco::UUID::UUID_TIME_BASED);
  EXPECT_EQ(queue().status(first.toString()), ContractState::Processing);
  EXPECT_EQ(queue().status(second.toString()), ContractState::Pending);

  EXPECT_TRUE(queue().cancel(fourth));  // pending: never runs
  EXPECT_EQ(queue().status(fourth.toString()), ContractState::Canceled);
  factory.worker("first")->release();
  // Three starts are "first", "second" and "third". "second" does not block, so releasing "first"
  // is enough to reach "third", which then blocks and is surely running when it is canceled.
  ASSERT_TRUE(factory.world.waitStarted(3));
  EXPECT_TRUE(queue().cancel(third));  // running: its worker is stopped
  // A job canceled while running ends as Error; Canceled is the state of one that was still
  // pending.
  EXPECT_EQ(waitEnded(third), ContractState::Error);
  EXPECT_TRUE(factory.worker("third")->stopped());

  EXPECT_EQ(waitEnded(first), ContractState::Done);
  EXPECT_EQ(waitEnded(second), ContractState::Done);
  EXPECT_EQ(queue().result(second), "result of second");
  EXPECT_EQ(queue().result(fourth), "");
  EXPECT_EQ(factory.world.started, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_FALSE(queue().cancel(Poco::UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8")));
  EXPECT_EQ(queue().status("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), ContractState::Error);
  EXPECT_THROW(queue().status("not a uuid"), Poco::SyntaxException);
  // The job taken last can still be canceled; its state stays.
  EXPECT_TRUE(queue().cancel(third));
  EXPECT_EQ(queue().status(third.toString()), ContractState::Error);
}

TEST_F(VORLAN_SUITE(QueueProcessorTest), FailingJobsNeverStopTheQueue) {
  scheduler->run();
  const Poco::UUID unmakeable = enqueue("unmakeable", false, "unmakeable");
  const Poco::UUID throws = enqueue("throws", false, "throws");
  const Poco::UUID noFile = enqueue("nofile", false, "nofile");
  // Enqueued last, so its Done shows that the queue went on past all three failures.
  const Poco::UUID good = enqueue("good", false);
  EXPECT_EQ(waitEnded(good), ContractState::Done);
  for (const Poco::UUID& id : {unmakeable, throws, noFile}) EXPECT_EQ(waitEnded(id), ContractState::Error);
  EXPECT_NE(queue().result(unmakeable).find(R"("errorCode":4)"), std::string::npos) << queue().result(unmakeable);
  EXPECT_NE(queue().result(throws).find("fake failure of throws"), std::string::npos);
  EXPECT_EQ(queue().result(noFile), "");
  const server::WorkerParams params = factory.worker("good")->params();
  EXPECT_EQ(std::get<std::string>(params.at("filename")), "/media/in/good.mov");
  EXPECT_EQ(std::get<std::string>(params.at("root")), "/media/in/");
}

TEST_F(VORLAN_SUITE(QueueProcessorTest), ShutDownFinishesTheRunningJobAndDropsThePending) {
  scheduler->run();
  enqueue("running", true);
  ASSERT_TRUE(factory.world.waitStarted(1));
  enqueue("dropped", false);
  // The release comes from a second thread because the reset below blocks this one until the
  // running job ends. The pause lets the shut-down begin first; a release before it could let
  // "dropped" start.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    factory.worker("running")->release();
  });
  scheduler.reset();
  releaser.join();
  EXPECT_EQ(factory.world.started, std::vector<std::string>{"running"});
}

}  // namespace
}  // namespace vorlan::test
