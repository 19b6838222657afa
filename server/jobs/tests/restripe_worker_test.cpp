#include "media_worker_fixture.h"

namespace vorlan::server::test {
namespace {

class RestripeWorkerTest : public MediaWorkerTest {};

std::string restripeJob(const std::string& flags) {
  return R"({"type":"restripe","id":5,"increment":"00:01:00:00","timecode":"10:00:00:00")" + flags + "}";
}

TEST_F(RestripeWorkerTest, CommandLines) {
  WorkerParams indexed = fileParams("/in/a.mxf");
  indexed["index"] = 3;
  const std::vector<ArgvCase> cases = {
      {"after a scan", restripeJob(R"(,"incEnabled":true,"dropFrame":"true")"), indexed,
       {"--source=/in/a.mxf", "--timecode=10:00:00:00", "--index=3", "--increment=00:01:00:00", "--incEnabled=true",
        "--dropFrame=true"}},
      {"no scan; loose flags are false", restripeJob(R"(,"incEnabled":"True","dropFrame":"yes","filename":"/j/b.mxf")"),
       {}, {"--source=/j/b.mxf", "--timecode=10:00:00:00", "--index=0", "--increment=00:01:00:00",
            "--incEnabled=false", "--dropFrame=false"}},
  };
  for (const ArgvCase& c : cases) EXPECT_EQ(argvOf("vorlan_restripe", c.job, c.params), c.argv) << c.name;
}

TEST_F(RestripeWorkerTest, OnlyZeroCountsAsSuccess) {
  made_ = worker(restripeJob(R"(,"incEnabled":false,"dropFrame":false)"));
  RecordingWorker next, unsuccess;
  made_->addNext(&next);
  made_->addNextUnsuccess(&unsuccess);
  const std::pair<const char*, int> runs[] = {{"/x/a.mxf", 0}, {"/x/b.mxf", 1000}};
  for (const auto& [file, code] : runs) {
    tools_.install("vorlan_restripe", "err ignored\nexit " + std::to_string(code) + "\n");
    made_->setParam("filename", std::string(file));
    made_->run();
  }
  ASSERT_EQ(unsuccess.runs.size(), 1u);
  EXPECT_EQ(param(unsuccess.runs[0], "filename"), "/x/b.mxf");
  EXPECT_EQ(param(unsuccess.runs[0], "result"), "1000");
  EXPECT_EQ(param(next.runs.at(0), "info"), "\nrestripe to timecode 10:00:00:00");
  const auto messages = ownerMessages(owner_);
  EXPECT_EQ(messages[1], "log restriping file: <b>/x/a.mxf</b> finished");
  EXPECT_EQ(messages[3], "log restriping filed: <font color=\"red\">/x/b.mxf</font>");
  const auto entry = report().getObject("5");
  EXPECT_EQ(entry->getValue<std::string>("label"), "restripe to timecode 10:00:00:00:\n");
  EXPECT_EQ(entry->getValue<std::string>("timecode"), "10:00:00:00");
  EXPECT_EQ(entry->getValue<std::string>("success"), "a, ");
  EXPECT_EQ(entry->getValue<std::string>("failed"), "b, ");
}

}  // namespace
}  // namespace vorlan::server::test
