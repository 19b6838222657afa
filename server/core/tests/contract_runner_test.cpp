#include "vorlan/server/core/contract_runner.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <Poco/JSON/Parser.h>

#include <filesystem>
#include <thread>

#include "fake_worker.h"
#include "vorlan/testsupport/http_recorder.h"
#include "vorlan/server/jobs/job_graph.h"
#include "vorlan/server/jobs/worker_factory.h"
#include "vorlan/testsupport/temp_dir.h"

namespace fs = std::filesystem;

namespace vorlan::test {
namespace {

using server::ContractState;

class VORLAN_SUITE(ContractRunnerTest) : public ::testing::Test {
 protected:
  void SetUp() override { setenv("HOME", home.str().c_str(), 1); }

  // A runner for a document that registration accepts, as the server makes one.
  std::unique_ptr<server::ContractRunner> runner(const std::string& json) {
    Poco::JSON::Parser parser;
    Poco::JSON::Object::Ptr doc = parser.parse(json).extract<Poco::JSON::Object::Ptr>();
    EXPECT_NO_THROW(server::checkJobGraph(*doc)) << json;
    // The fakes stand in for every job but those that only talk HTTP.
    auto r = std::make_unique<server::ContractRunner>(*doc, [this](const Poco::JSON::Object& job) {
      return job.optValue<std::string>("type", "") == "call_endpoint" ? server::createWorker(job)
                                                                     : factory.make(job);
    });
    r->createWorkers();
    return r;
  }
  std::thread startRun(server::ContractRunner& r) {
    EXPECT_TRUE(r.beginRun());
    return std::thread([&r] { r.run(); });
  }
  std::vector<std::string> reports() const {
    std::vector<std::string> out;
    const fs::path folder = home.path() / "Documents/Vorlan/reports";
    if (fs::exists(folder))
      for (const auto& e : fs::directory_iterator(folder)) out.push_back(readFile(e.path()));
    return out;
  }

  TempDir home{"vorlan-runner"};
  FakeFactory factory;
};

// Job a blocks until it is released or stopped, so b starts only after a normal end of a. The
// first job is named as text while the ids are numbers, and the two forms must match.
constexpr const char* kTwoJobs =
    R"({"contractId":5,"contractName":"N","firstJobId":"1","jobs":[)"
    R"({"id":1,"type":"fake","name":"a","blocks":true,"next":[2]},{"id":2,"type":"fake","name":"b"}]})";

TEST_F(VORLAN_SUITE(ContractRunnerTest), CancelDuringARunStopsTheTreeOnce) {
  auto r = runner(kTwoJobs);
  std::thread run = startRun(*r);
  ASSERT_TRUE(factory.world.waitStarted(1));
  EXPECT_FALSE(r->beginRun());  // one run at a time
  std::atomic<bool> polling{true};
  // Reads run against the cancel and the end of the run, so locking between readers and the runner
  // is exercised too.
  std::thread poller([&] {
    while (polling) {
      (void)r->status();
      (void)r->progress();
    }
  });
  r->cancel();
  r->cancel();  // a second cancel of the same run does nothing more
  run.join();
  polling = false;
  poller.join();
  EXPECT_EQ(r->status(), ContractState::Canceled);
  EXPECT_TRUE(factory.worker("a")->stopped());
  EXPECT_EQ(factory.world.started, std::vector<std::string>{"a"});
  EXPECT_FALSE(r->isRunning());
  // Job b never started but is still listed: the report covers the linked tree, not just the jobs
  // that ran.
  EXPECT_EQ(reports(), std::vector<std::string>{"Contract: N\nlabel a\nlabel b\n"});
}

TEST_F(VORLAN_SUITE(ContractRunnerTest), ACancelBeforeTheTreeExistsStillTellsTheOwner) {
  HttpRecorder owner;
  auto r = runner(R"({"contractId":5,"firstJobId":1,"owner":{"ip":"127.0.0.1","port":)" +
                  std::to_string(owner.port()) + R"(},"jobs":[{"id":1,"type":"fake","name":"a"}]})");
  ASSERT_TRUE(r->claimRun());  // a start request claimed the run; its thread has not begun
  r->cancel();
  // The cancel fell between the claim and this call, and must outlast the change from claimed to
  // running.
  ASSERT_TRUE(r->takeClaim());
  r->run();
  EXPECT_TRUE(factory.world.started.empty());
  EXPECT_EQ(r->status(), ContractState::Canceled);
  ASSERT_TRUE(owner.waitFor(2));
  const auto requests = owner.requests();
  // Exactly two requests, the report before the finish: a canceled run still tells its owner, and
  // tells it once.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/report");
  EXPECT_EQ(requests[1].target, "/finished");
  EXPECT_NE(requests[1].body.find("CANCELED"), std::string::npos);
  EXPECT_EQ(reports().size(), 1u);
}

TEST_F(VORLAN_SUITE(ContractRunnerTest), ACancelAsTheRunBeginsLeavesItCanceled) {
  HttpRecorder owner;
  auto r = runner(R"({"contractId":5,"firstJobId":1,"owner":{"ip":"127.0.0.1","port":)" +
                  std::to_string(owner.port()) + R"(},"jobs":[{"id":1,"type":"fake","name":"a"}]})");
  // The cancel comes from another thread while the run's thread is held
  // where the run has begun and has not marked the contract processing yet.
  r->setRunBegunHook([&r] { std::thread([&r] { r->cancel(); }).join(); });
  std::thread run = startRun(*r);
  run.join();
  EXPECT_EQ(r->status(), ContractState::Canceled);
  // Progress reads 100 although no job started, because the canceled contract has ended.
  EXPECT_EQ(r->progress(), 100);
  EXPECT_FALSE(r->isRunning());
  EXPECT_TRUE(factory.world.started.empty());
  ASSERT_TRUE(owner.waitFor(2));
  const auto requests = owner.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/finished");
  EXPECT_NE(requests[1].body.find("CANCELED"), std::string::npos);
  EXPECT_EQ(reports().size(), 1u);
}

// A run canceled before its tree exists never passes its start down the
// tree; its status still counts no job of the run before it, whose failure
// made that run an error.
TEST_F(VORLAN_SUITE(ContractRunnerTest), ASecondRunCanceledAsItBeginsReadsNoFailureOfTheFirst) {
  auto r = runner(R"({"contractId":5,"firstJobId":1,"jobs":[{"id":1,"type":"fake","name":"a","code":4}]})");
  startRun(*r).join();
  ASSERT_EQ(r->status(), ContractState::Error);
  r->setRunBegunHook([&r] { std::thread([&r] { r->cancel(); }).join(); });
  startRun(*r).join();
  EXPECT_EQ(r->status(), ContractState::Canceled);
  EXPECT_EQ(factory.world.started, std::vector<std::string>{"a"});
}

// Job a ends with code 4, which leads through nextAfterFail to b, and the cancel then stops b. The
// earlier failure outranks the cancel, so the state is Error and not Canceled.
TEST_F(VORLAN_SUITE(ContractRunnerTest), ACanceledContractWhoseJobFailedAnswersError) {
  auto r = runner(R"({"contractId":5,"firstJobId":1,"jobs":[)"
                  R"({"id":1,"type":"fake","name":"a","code":4,"nextAfterFail":[2]},)"
                  R"({"id":2,"type":"fake","name":"b","blocks":true}]})");
  std::thread run = startRun(*r);
  ASSERT_TRUE(factory.world.waitStarted(2));
  r->cancel();
  run.join();
  EXPECT_EQ(r->status(), ContractState::Error);
}

TEST_F(VORLAN_SUITE(ContractRunnerTest), ProgressCountsEndedJobsAndRunsAgain) {
  auto r = runner(R"({"contractId":6,"firstJobId":1,"jobs":[)"
                  R"({"id":1,"type":"fake","name":"a","next":[2]},{"id":2,"type":"fake","name":"b","blocks":true},)"
                  R"({"id":3,"type":"fake","name":"never"}]})");
  EXPECT_EQ(r->progress(), 0);
  std::thread run = startRun(*r);
  ASSERT_TRUE(factory.world.waitStarted(2));
  EXPECT_EQ(r->status(), ContractState::Processing);
  // Job a has ended and b is running, which makes 1 of 2. Job 3 is in the document but no list
  // leads to it; if it counted, the value would be about 33.
  EXPECT_DOUBLE_EQ(r->progress(), 50);
  factory.worker("b")->release();
  run.join();
  EXPECT_EQ(r->status(), ContractState::Done);
  EXPECT_EQ(r->progress(), 100);
  EXPECT_EQ(reports(), std::vector<std::string>{"label a\nlabel b\n"});
  // No release is needed this time: the worker of b keeps its released flag from the first run and
  // does not block again.
  std::thread again = startRun(*r);
  again.join();
  EXPECT_EQ(factory.world.started, (std::vector<std::string>{"a", "b", "a", "b"}));
  // Both reports are kept, even when written within the same second.
  EXPECT_EQ(reports(), (std::vector<std::string>{"label a\nlabel b\n", "label a\nlabel b\n"}));
}

TEST_F(VORLAN_SUITE(ContractRunnerTest), LinksEachChildOncePerList) {
  auto r = runner(R"({"contractId":7,"firstJobId":1,"jobs":[)"
                  R"({"id":1,"type":"fake","next":[2,"3",2],"nextUnsuccess":4,"nextAfterFail":[3]},)"
                  R"({"id":2,"type":"fake","next":[3]},{"id":3,"type":"fake"},{"id":4,"type":"fake"}]})");
  std::shared_ptr<server::IJobWorker> first = r->buildChain(r->getJob(1));
  ASSERT_TRUE(first);
  // The list [2,"3",2] gives two children: a number and a text name a job alike, and the repeated
  // 2 is dropped.
  EXPECT_EQ(first->next().size(), 2u);
  // The bare 4 is not an array, so it links nothing.
  EXPECT_TRUE(first->nextUnsuccess().empty());
  EXPECT_EQ(first->nextAfterFail().size(), 1u);
  EXPECT_EQ(first->next()[1], first->nextAfterFail()[0]);  // job 3 under two lists
  EXPECT_EQ(first->next()[0]->next().size(), 1u);
  EXPECT_FALSE(r->buildChain(Poco::JSON::Object()));
}

TEST_F(VORLAN_SUITE(ContractRunnerTest), BrokenTreesEndInError) {
  // All four pass the registration check and fail only once the run begins: no first job, a first
  // job that is no number, a child that is no number, and an owner without an ip.
  const char* documents[] = {
      R"({"contractId":8,"jobs":[{"id":1,"type":"fake"}]})",
      R"({"contractId":8,"firstJobId":"x1","jobs":[{"id":1,"type":"fake"}]})",
      R"({"contractId":8,"firstJobId":1,"jobs":[{"id":1,"type":"fake","next":["abc"]}]})",
      R"({"contractId":8,"firstJobId":1,"owner":{"port":1},"jobs":[{"id":1,"type":"fake"}]})",
  };
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    auto r = runner(document);
    std::thread run = startRun(*r);
    run.join();
    EXPECT_EQ(r->status(), ContractState::Error);
  }
  // The factory and the home folder are shared by the four rounds, so these two checks cover them
  // all.
  EXPECT_TRUE(factory.world.started.empty());
  EXPECT_TRUE(reports().empty());
}

// Ids 9, 10 and 11 are well formed but name no job. Such links are dropped and the run still ends
// as Done, unlike a child such as "abc", which ends it in Error.
TEST_F(VORLAN_SUITE(ContractRunnerTest), AChildThatNamesNoJobGivesNoChild) {
  auto r = runner(R"({"contractId":9,"firstJobId":1,"jobs":[)"
                  R"({"id":1,"type":"fake","name":"a","next":["2"],"nextUnsuccess":[9],"nextAfterFail":[10]},)"
                  R"({"id":2,"type":"fake","name":"b","next":[11]}]})");
  std::thread run = startRun(*r);
  run.join();
  EXPECT_EQ(r->status(), ContractState::Done);
  EXPECT_EQ(factory.world.started, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(factory.worker("a")->nextUnsuccess().empty());
  EXPECT_TRUE(factory.worker("a")->nextAfterFail().empty());
}

TEST_F(VORLAN_SUITE(ContractRunnerTest), JobsNamingTheirChildInTwoListsAreReachedOncePerParent) {
  // Each job names the next in "next" and in "nextAfterFail", so that it
  // follows whatever the result: every job below the first has one parent
  // that names it twice, and 2^(n-1) ways down lead to the last job.
  const int jobs = 24;
  std::string text = R"({"contractId":11,"contractName":"twice","firstJobId":1,"jobs":[)";
  for (int i = 1; i <= jobs; ++i) {
    const std::string id = std::to_string(i), child = std::to_string(i + 1);
    text += R"({"id":)" + id + R"(,"type":"fake","name":"j)" + id + "\"";
    if (i < jobs) text += R"(,"next":[)" + child + R"(],"nextAfterFail":[)" + child + "]";
    text += i < jobs ? "}," : "}]}";
  }
  auto r = runner(text);
  std::thread run = startRun(*r);
  run.join();
  EXPECT_EQ(r->status(), ContractState::Done);
  ASSERT_EQ(factory.world.started.size(), static_cast<size_t>(jobs));  // each job ran once
  for (int i = 1; i <= jobs; ++i) {
    SCOPED_TRACE(i);
    const std::shared_ptr<FakeWorker> worker = factory.worker("j" + std::to_string(i));
    // With 24 jobs there are 2^23 = 8388608 ways down to the last one, so a walk along every way
    // would show in these counts. Job 1 expects 2 state calls and 1 report call; each later job
    // expects 4 and 2.
    const int perWalk = i == 1 ? 1 : 2;  // one call per parent list that names it
    EXPECT_EQ(worker->stateCalls(), 2 * perWalk);  // the run's start and its end
    EXPECT_EQ(worker->reportCalls(), perWalk);
    EXPECT_EQ(worker->paramText("contractName"), "twice");
  }
  EXPECT_EQ(reports().size(), 1u);
}

// A job whose tool finished by itself as the cancel came routes its file on:
// the endpoint job it reaches after the cancel calls nobody and ends as
// stopped. Without the cancel the same tree calls the endpoint once.
TEST_F(VORLAN_SUITE(ContractRunnerTest), AnEndpointReachedAfterTheCancelIsNotCalled) {
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel);
    HttpRecorder service;
    const std::string name = cancel ? "canceled" : "done";
    auto r = runner(R"({"contractId":12,"firstJobId":1,"jobs":[{"id":1,"type":"fake","name":")" + name +
                    R"(","blocks":true,"outlivesStop":true,"filename":"/in/a.mov",)"
                    R"("next":[2]},{"id":2,"type":"call_endpoint","url":"127.0.0.1","port":")" +
                    std::to_string(service.port()) +
                    R"(","path":"/processFile","method":"POST","protocol":"http","UUID":"u"}]})");
    const size_t before = factory.world.started.size();
    std::thread run = startRun(*r);
    ASSERT_TRUE(factory.world.waitStarted(before + 1));
    if (cancel) r->cancel();
    factory.worker(name)->release();
    run.join();  // the run has ended: the endpoint job ran or was passed by
    EXPECT_FALSE(r->isRunning());
    EXPECT_EQ(r->status(), cancel ? ContractState::Canceled : ContractState::Done);
    EXPECT_EQ(service.requests().size(), cancel ? 0u : 1u);
  }
}

}  // namespace
}  // namespace vorlan::test
