#include "media_worker_fixture.h"

namespace vorlan::server::test {
namespace {

class TamrelWorkerTest : public MediaWorkerTest {};

const char* kQcJob = R"({"type":"tamrel","username":"qc","password":"s3cr et","host":"127.0.0.1","port":8080,
    "template":12,"rootDirectory":"/r"})";

TEST_F(TamrelWorkerTest, ThePasswordReachesTheToolButNotTheLog) {
  EXPECT_EQ(argvOf("vorlan_tamrel", kQcJob, fileParams("/in//a.mxf")),
            (std::vector<std::string>{"--source=/in/a.mxf", "--username=qc", "--password=s3cr et",
                                      "--host=127.0.0.1", "--port=8080", "--template=12"}));
  EXPECT_TRUE(log_.contains("command: tamrel args: --source=/in/a.mxf --username=qc --password="));
  for (const auto& line : log_.lines()) EXPECT_EQ(line.find("s3cr et"), std::string::npos) << line;
}

TEST_F(TamrelWorkerTest, TheVerdictRoutesTheSameFile) {
  int list = -1;
  WorkerParams got = runRouted("vorlan_tamrel", "err /in/a.mxf\nexit 0\n", kQcJob, fileParams("/in/a.mxf"), &list);
  EXPECT_EQ(list, 0);
  EXPECT_EQ(param(got, "filename"), "/in/a.mxf");
  EXPECT_EQ(param(got, "root"), "/r");
  EXPECT_EQ(param(got, "result"), "0");
  EXPECT_EQ(param(got, "info"), "\nTamrel checking");
  got = runRouted("vorlan_tamrel", "exit 19\n", kQcJob, fileParams("/in/a.mxf", "/in/"), &list);
  EXPECT_EQ(list, 2);
  EXPECT_EQ(param(got, "result"), "19");
  const auto messages = ownerMessages(owner_);
  EXPECT_EQ(messages[0], "log tamrel run for file <b>/in/a.mxf</b> file");
  EXPECT_EQ(messages[1], "log tamrel check successful for <b>/in/a.mxf</b>");
  EXPECT_EQ(messages[3].rfind("log tamrel check filed <font color=\"red\">/in/a.mxf</font> reason: ", 0), 0u);
}

}  // namespace
}  // namespace vorlan::server::test
