/*
 * Runs the tamrel check through a fake vorlan_tamrel and follows the password on its way: it has
 * to arrive in the tool's environment and appear neither in the log nor on the command line. The
 * last test scripts a good and a bad verdict and checks that the file goes on to the matching
 * child list.
 */
#include <fstream>
#include <iterator>
#include <thread>

#include "media_worker_fixture.h"

namespace vorlan::server::test {
namespace {

class TamrelWorkerTest : public MediaWorkerTest {};

// The space in the password makes the searches below look for the whole value, not for a single
// word of it.
const char* kQcJob = R"({"type":"tamrel","username":"qc","password":"s3cr et","host":"127.0.0.1","port":8080,
    "template":12,"rootDirectory":"/r"})";

TEST_F(TamrelWorkerTest, ThePasswordReachesTheToolButNotTheLog) {
  EXPECT_EQ(argvOf("vorlan_tamrel", kQcJob, fileParams("/in//a.mxf")),
            (std::vector<std::string>{"--source=/in/a.mxf", "--username=qc", "--host=127.0.0.1", "--port=8080",
                                      "--template=12", "VORLAN_OPT_PASSWORD=s3cr et"}));
  // The logged line has a --password= entry that the real arguments lack; the loop below makes
  // sure the value is in no line.
  EXPECT_TRUE(log_.contains("command: tamrel args: --source=/in/a.mxf --username=qc --password="));
  for (const auto& line : log_.lines()) EXPECT_EQ(line.find("s3cr et"), std::string::npos) << line;
}

// Nobody else can read the password: it is not on the running tool's command
// line, and the tool has it in its environment.
TEST_F(TamrelWorkerTest, TheRunningToolHoldsThePasswordOnlyInItsEnvironment) {
  // The sleep keeps the process alive while its /proc entry is read.
  tools_.install("vorlan_tamrel", "sleep 60000\n");
  auto made = worker(kQcJob);
  for (const auto& [key, value] : fileParams("/in/a.mxf")) made->setParam(key, value);
  std::thread contract([&] { made->run(); });
  ASSERT_TRUE(waitForCalls("vorlan_tamrel", 1));
  const vorlan::test::FakeCall call = tools_.calls("vorlan_tamrel")[0];
  std::ifstream cmdline("/proc/" + std::to_string(call.pid) + "/cmdline", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(cmdline)), {});
  // Finding the user name first proves that the command line was really read; an empty text would
  // pass the password check too.
  EXPECT_NE(text.find("--username=qc"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cr et"), std::string::npos) << text;
  EXPECT_EQ(call.environment.at("VORLAN_OPT_PASSWORD"), "s3cr et");
  made->stop();
  contract.join();
}

TEST_F(TamrelWorkerTest, TheVerdictRoutesTheSameFile) {
  int list = -1;
  WorkerParams got = runRouted("vorlan_tamrel", "err /in/a.mxf\nexit 0\n", kQcJob, fileParams("/in/a.mxf"), &list);
  EXPECT_EQ(list, 0);
  EXPECT_EQ(param(got, "filename"), "/in/a.mxf");
  EXPECT_EQ(param(got, "root"), "/r");
  EXPECT_EQ(param(got, "result"), "0");
  EXPECT_EQ(param(got, "info"), "\nTamrel checking");
  // Now a "root" parameter is given and the tool writes no file name; exit code 19 selects the
  // failure list.
  got = runRouted("vorlan_tamrel", "exit 19\n", kQcJob, fileParams("/in/a.mxf", "/in/"), &list);
  EXPECT_EQ(list, 2);
  EXPECT_EQ(param(got, "result"), "19");
  const auto messages = ownerMessages(owner_);
  EXPECT_EQ(messages[0], "log tamrel run for file <b>/in/a.mxf</b> file");
  EXPECT_EQ(messages[1], "log tamrel check successful for <b>/in/a.mxf</b>");
  // rfind from position 0 is a prefix test, so the wording of the reason is left open.
  EXPECT_EQ(messages[3].rfind("log tamrel check filed <font color=\"red\">/in/a.mxf</font> reason: ", 0), 0u);
}

}  // namespace
}  // namespace vorlan::server::test
