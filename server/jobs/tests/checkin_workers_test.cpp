/*
 * Drives the iconik, interplay and marloway check-in workers against fake tools that the fixture
 * installs as small scripts. The cases follow a file from the params of the job before, through
 * the command line and the tool's exit code, to the one list of next jobs that receives it.
 * runRouted reports that list in ran: 0 for next, 1 for next-unsuccess, 2 for after-fail, and -1
 * when none ran. The log and the owner's messages are checked on the way, and the last test stops
 * each worker while its tool is still running.
 */
#include <thread>

#include "media_worker_fixture.h"

namespace vorlan::server::test {
namespace {

class CheckinWorkersTest : public MediaWorkerTest {};

// The directory /d differs from the scan root /in used in the params, so the --root argument shows
// which of the two was taken.
const char* kIconikJob = R"({"type":"iconik_upload","username":7,"password":"pw!x","filenamePattern":"*.mov",
    "domain":"dom","directory":"/d"})";
const char* kInterplayJob = R"({"type":"interplay_checkin","username":"u","password":"pw!x","uri":"interplay://ws",
    "url":"http://127.0.0.1:1/ws","directory":"/d"})";
// Names neither a directory nor a rootDirectory, so the root can only come from the params. The
// last part of MarlowayHandsOnTheCheckedInFile depends on that.
const char* kMarlowayJob = R"({"type":"marloway_checkin","address":"127.0.0.1","port":8080})";

TEST_F(CheckinWorkersTest, CommandLines) {
  const std::vector<std::pair<std::string, ArgvCase>> cases = {
      {"vorlan_iconik_checkin",
       {"iconik after a scan", kIconikJob, fileParams("/in//a.mov", "/in"),
        {"--filename=/in/a.mov", "--username=7", "--root=/in", "--filenamePattern=*.mov",
         "--domain=dom", "VORLAN_OPT_PASSWORD=pw!x"}}},
      {"vorlan_iconik_checkin",
       {"iconik root from directory", kIconikJob, fileParams("/in/a.mov", ""),
        {"--filename=/in/a.mov", "--username=7", "--root=/d", "--filenamePattern=*.mov",
         "--domain=dom", "VORLAN_OPT_PASSWORD=pw!x"}}},
      {"vorlan_avid_interplay_checkin",
       {"interplay", kInterplayJob, fileParams("/in/a.mxf", "/in"),
        {"--filename=/in/a.mxf", "--username=u", "--uri=interplay://ws",
         "--url=http://127.0.0.1:1/ws", "--root=/in", "VORLAN_OPT_PASSWORD=pw!x"}}},
      {"vorlan_trv_checkin",
       {"marloway", kMarlowayJob, fileParams("/in/a.mxf", "/in"),
        {"--source=/in/a.mxf", "--address=127.0.0.1", "--port=8080", "--protocol=http"}}},
  };
  // The first case passes /in//a.mov and expects the doubled slash collapsed; the second passes an
  // empty root and expects the job's /d instead. The password is expected as a VORLAN_OPT_PASSWORD
  // entry, not as a --password argument.
  for (const auto& [tool, c] : cases) EXPECT_EQ(argvOf(tool, c.job, c.params), c.argv) << c.name;
  // The logged command does show a --password, but with eight asterisks in place of the value.
  EXPECT_TRUE(log_.contains("command: iconik_upload args: --filename=/in/a.mov --username=7 --password=********"));
  EXPECT_TRUE(log_.contains("command: interplay checkin  args: --filename=/in/a.mxf --username=u --password=********"));
  for (const auto& line : log_.lines()) EXPECT_EQ(line.find("pw!x"), std::string::npos) << line;
}

TEST_F(CheckinWorkersTest, IconikRoutesTheFileOnlyAndNeverNextUnsuccess) {
  // Exit 1000 goes to after-fail here, while marloway sends the same code to next-unsuccess.
  const std::vector<std::pair<std::string, int>> cases = {{"exit 0\n", 0}, {"exit 1000\n", 2}, {"exit 12\n", 2}};
  for (const auto& [script, list] : cases) {
    int ran = -1;
    // The script also names /other.mov on standard error. The file handed on must still be the one
    // that was uploaded, so the tool's output must not replace it.
    const WorkerParams got = runRouted("vorlan_iconik_checkin", "err /other.mov\n" + script, kIconikJob,
                                       fileParams("/in/a.mov", "/in"), &ran);
    EXPECT_EQ(ran, list) << script;
    EXPECT_EQ(param(got, "filename"), "/in/a.mov");
    EXPECT_EQ(param(got, "result"), "<missing>");
  }
  // owner_ collects the messages of all three runs, two for each, so 1, 3 and 5 are the closing
  // ones for the codes 0, 1000 and 12. Exit 1000 is reported as finished although it was routed to
  // after-fail.
  const auto messages = ownerMessages(owner_);
  EXPECT_EQ(messages[1], "log iconik uploading for <b>/in/a.mov</b> file finished");
  EXPECT_EQ(messages[3], "log iconik uploading for <b>/in/a.mov</b> file finished");
  EXPECT_EQ(messages[5], "log iconik uploading failed <font color=\"red\">/in/a.mov</font> reason: " +
                             exitCodeMessage(12));
}

// A next job that fails is that job's failure: the upload keeps its own
// result and the jobs after the failing one still run, as in every routing.
TEST_F(CheckinWorkersTest, IconikChildThatFailsLeavesTheUploadAndTheOtherChildren) {
  tools_.install("vorlan_iconik_checkin", "exit 0\n");
  auto iconik = worker(kIconikJob);
  for (const auto& [key, value] : fileParams("/in/a.mov", "/in")) iconik->setParam(key, value);
  RecordingWorker failing(true), after;
  // The failing job is added first: the second one runs only if the routing goes on after a
  // failure.
  iconik->addNext(&failing);
  iconik->addNext(&after);
  EXPECT_NO_THROW(iconik->run());
  EXPECT_EQ(iconik->exitCode(), 0);
  EXPECT_EQ(failing.runs.size(), 1u);
  EXPECT_EQ(failing.exitCode(), kExitFailed);
  ASSERT_EQ(after.runs.size(), 1u);
  EXPECT_EQ(param(after.runs[0], "filename"), "/in/a.mov");
}

TEST_F(CheckinWorkersTest, InterplayRoutesItsResult) {
  int ran = -1;
  WorkerParams got = runRouted("vorlan_avid_interplay_checkin", "exit 10\n", kInterplayJob,
                               fileParams("/in/a.mxf", "/in/"), &ran);
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(param(got, "filename"), "/in/a.mxf");
  EXPECT_EQ(param(got, "root"), "/in/");
  EXPECT_EQ(param(got, "info"), "\ninterplay checkin");
  EXPECT_EQ(ownerMessages(owner_)[1],
            "log interplay checkin failed <font color=\"red\">/in/a.mxf</font>reason: " + exitCodeMessage(10));
  // This job names its own filename and rootDirectory, and both win: /job/b.mxf over the param
  // /in/a.mxf, and /job over the directory /d.
  got = runRouted("vorlan_avid_interplay_checkin", "exit 0\n",
                  R"({"type":"interplay_checkin","username":"u","password":"p","uri":"i","url":"h","directory":"/d",)"
                  R"("filename":"/job/b.mxf","rootDirectory":"/job"})",
                  fileParams("/in/a.mxf"), &ran);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(param(got, "filename"), "/job/b.mxf");
  EXPECT_EQ(param(got, "root"), "/job");
  // The messages of the first run are still in owner_, so the newest one is taken from the end.
  EXPECT_EQ(ownerMessages(owner_).back(), "log interplay checkin for <b>/job/b.mxf</b> file finished");
}

TEST_F(CheckinWorkersTest, MarlowayHandsOnTheCheckedInFile) {
  int ran = -1;
  WorkerParams got = runRouted("vorlan_trv_checkin", "exit 1000\n",
                               R"({"type":"marloway_checkin","address":"h","port":1,"rootDirectory":"/shows"})",
                               fileParams("/shows/a.mov"), &ran);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(param(got, "filename"), "/shows/a.mov");
  EXPECT_EQ(param(got, "root"), "/shows");
  EXPECT_EQ(param(got, "result"), "1000");
  EXPECT_EQ(param(got, "info"), "\ncheckin in marloway databaseh:1");
  EXPECT_EQ(ownerMessages(owner_)[1], "log trv checkin calculation for file: <b>/shows/a.mov</b> finished");
  // Without any root the job fails after the tool, and routes nothing.
  got = runRouted("vorlan_trv_checkin", "exit 0\n", kMarlowayJob, fileParams("/in/a.mov"), &ran);
  // The run before left 1 in ran, so -1 shows that no list ran this time.
  EXPECT_EQ(ran, -1);
  EXPECT_TRUE(log_.contains("trv checkin error "));
}

TEST_F(CheckinWorkersTest, ACancelledCheckinRoutesNothing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"vorlan_iconik_checkin", kIconikJob}, {"vorlan_avid_interplay_checkin", kInterplayJob},
      {"vorlan_trv_checkin", kMarlowayJob}};
  for (const auto& [tool, jobText] : cases) {
    tools_.install(tool, "sleep 60000\nexit 0\n");
    auto made = worker(jobText);
    RecordingWorker children[3];
    made->addNext(&children[0]);
    made->addNextUnsuccess(&children[1]);
    made->addNextAfterFail(&children[2]);
    made->setParam("filename", std::string("/in/a.mov"));
    // The root is needed for the test to mean anything: marloway routes nothing without one, even
    // when it is not cancelled.
    made->setParam("root", std::string("/in"));
    const size_t before = tools_.calls(tool).size();
    std::thread contract([&] { made->run(); });
    // run() blocks its thread until the tool ends, so the stop waits here for the tool's call to
    // be recorded; otherwise it could come before the start.
    ASSERT_TRUE(waitForCalls(tool, before + 1)) << tool;
    made->stop();
    // Joined before the children and the exit code are read, since the contract's thread may write
    // them until run() returns.
    contract.join();
    for (const auto& child : children) EXPECT_TRUE(child.runs.empty()) << tool;
    EXPECT_EQ(made->exitCode(), kExitStoppedByCancel) << tool;
  }
}

}  // namespace
}  // namespace vorlan::server::test
