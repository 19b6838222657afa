/*
 * Checks the three job types that share vorlan_s3_upload: s3_upload, wasabi and backblaze. A job
 * text from s3Job goes through a worker to the fake tool, whose arguments are compared with s3Args
 * and whose exit code decides which child worker runs next. The tests also follow the secret key,
 * which must reach the tool but not the log, and the counts a worker gathers over several runs. A
 * cancelled upload must count as neither success nor failure.
 */
#include <thread>

#include "transfer_worker_fixture.h"

namespace vorlan::server::test {
namespace {

class S3UploadWorkersTest : public TransferWorkerTest {
 protected:
  // The settings have to exist before a worker reads them: the two domains come back in the -uri
  // argument, for example s3.eu-1.wasabi.test.
  void SetUp() override { writeSettings(R"({"wasabiDomain":"wasabi.test","backblazeDomain":"b2.test"})"); }
};

// A key repeated in extra overrides the one before it. The backblaze case relies on this: it adds
// an empty region after "eu-1" and expects "-region=".
std::string s3Job(const std::string& type, const std::string& extra = "") {
  return R"({"type":")" + type + R"(","id":4,"directory":"/d","bucket":"bu/ck","accessKey":"AKID",)"
         R"("secretKey":"sEcReT","region":"eu-1","filenamePattern":"p/q")" + extra + "}";
}

// The arguments without the secret key, which travels in the environment.
std::vector<std::string> s3Args(const std::string& source, const std::string& root) {
  return {"-source=" + source, "-bucket=bu/ck", "-root=" + root, "-key_id=AKID", "-region=eu-1", "-filenamePattern=p/q"};
}

TEST_F(S3UploadWorkersTest, CommandLines) {
  auto with = [](std::vector<std::string> args, const std::string& uri) {
    args.push_back("-uri=" + uri);
    return args;
  };
  // The root is taken from the "root" parameter, then rootDirectory, then directory. A doubled
  // slash is folded in a file name that comes as a parameter (/in//a.mov) but kept in one that the
  // job itself gives (/x//b.mov).
  const std::vector<ArgvCase> cases = {
      {"s3 after a scan", s3Job("s3_upload"), fileParams("/in//a.mov", "/in"), s3Args("/in/a.mov", "/in")},
      {"job file and rootDirectory", s3Job("s3_upload", R"(,"filename":"/x//b.mov","rootDirectory":"/x")"),
       fileParams("/in/a.mov"), s3Args("/x//b.mov", "/x")},
      {"root from directory", s3Job("s3_upload"), fileParams("/in/a.mov"), s3Args("/in/a.mov", "/d")},
      {"wasabi", s3Job("wasabi"), fileParams("/in/a.mov", "/in"),
       with(s3Args("/in/a.mov", "/in"), "s3.eu-1.wasabi.test")},
      {"backblaze without region", s3Job("backblaze", R"(,"region":"")"), fileParams("/in/a.mov", "/in"),
       [&] {
         auto args = s3Args("/in/a.mov", "/in");
         // Index 4 is the region in s3Args, so a change of order there must be followed here. With
         // no region the host has no region part either: s3.b2.test.
         args[4] = "-region=";
         return with(args, "s3.b2.test");
       }()},
  };
  // Each case is copied because the environment entry is appended to its expected list; it comes
  // last, after -uri.
  for (ArgvCase c : cases) {
    c.argv.push_back("VORLAN_OPT_SECRET_KEY=sEcReT");
    EXPECT_EQ(argvOf("vorlan_s3_upload", c.job, c.params), c.argv) << c.name;
  }
  EXPECT_TRUE(log_.contains("command: wasabi upload args: -source=/in/a.mov"));
  EXPECT_TRUE(log_.contains("command: backblaze args: -source=/in/a.mov"));
  // The key id is a plain argument of the tool, yet it must stay out of the log just as the secret
  // key does.
  for (const auto& line : log_.lines()) {
    EXPECT_EQ(line.find("AKID"), std::string::npos) << line;
    EXPECT_EQ(line.find("sEcReT"), std::string::npos) << line;
  }
}

TEST_F(S3UploadWorkersTest, ExitCodesRouteAndCount) {
  struct Case {
    std::string script;
    int list;
  };
  made_ = nullptr;
  tools_.install("vorlan_s3_upload");
  // One worker serves all three runs, so its counts add up, and the parameters are set again
  // before each run.
  auto upload = worker(s3Job("s3_upload"));
  RecordingWorker children[3];
  // The array index is the list number used in the cases: 0 for success, 1 for exit code 1000, 2
  // for a failure such as 12.
  upload->addNext(&children[0]);
  upload->addNextUnsuccess(&children[1]);
  upload->addNextAfterFail(&children[2]);
  for (const Case& c : std::vector<Case>{{"exit 0\n", 0}, {"exit 1000\n", 1}, {"exit 12\n", 2}}) {
    tools_.setScript("vorlan_s3_upload", c.script);
    upload->setParam("filename", std::string("/in/sub/a.mov"));
    upload->setParam("root", std::string("/in/"));
    upload->run();
    // Each case leads to a different child, so a size of exactly 1 also shows that no earlier run
    // reached this one.
    ASSERT_EQ(children[c.list].runs.size(), 1u) << c.script;
    WorkerParams got = children[c.list].runs.back();
    EXPECT_EQ(param(got, "filename"), "/in/sub/a.mov");
    EXPECT_EQ(param(got, "root"), "/in/");
    EXPECT_EQ(param(got, "info"), "\nS3 upload to bucket bu/ck");
  }
  EXPECT_EQ(upload->exitCode(), 12);
  const auto messages = ownerMessages(owner_);
  EXPECT_EQ(messages[0], "log s3 uploading <b>/in/sub/a.mov</b> file");
  EXPECT_EQ(messages[1], "log s3 uploading for <b>/in/sub/a.mov</b> file finished");
  // Index 3 is the end message of the second run: exit code 1000 has its own child list, but the
  // owner is told of a failure.
  EXPECT_EQ(messages[3], "log s3 uploading failed <font color=\"red\">/in/sub/a.mov</font>");
  Poco::JSON::Object report;
  upload->collectReport(report);
  const auto entry = report.getObject("4");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->getValue<std::string>("label"), "s3 upload to bu/ck bucket\n");
  EXPECT_EQ(entry->getValue<std::string>("success"), "a, \n");
  EXPECT_EQ(entry->getValue<std::string>("failed"), "a, \na, \n");
  // Codes 1000 and 12 both count as failed, which gives 2 against one success.
  EXPECT_EQ(entry->getValue<uint64_t>("failedCount"), 2u);
}

TEST_F(S3UploadWorkersTest, WasabiHandsTheRootOnAsDirectory) {
  int list = -1;
  const WorkerParams got = runRouted("vorlan_s3_upload", "exit 0\n", s3Job("wasabi"), fileParams("/in/a.mov", "/in"),
                                     &list);
  EXPECT_EQ(list, 0);
  // The next job gets the upload's root under "directory" as well, here /in rather than the job's
  // own /d.
  EXPECT_EQ(param(got, "directory"), "/in");
  EXPECT_EQ(param(got, "info"), "\nwasabi upload");
  EXPECT_EQ(ownerMessages(owner_).back(), "log wasabi uploading for <b>/in/a.mov</b> file finished");
}

TEST_F(S3UploadWorkersTest, AJobThatCannotBeReadFailsWithoutStartingTheTool) {
  int list = -1;
  // This job has no bucket and no keys. The failure children still run and get the file name, but
  // no "result", since no tool gave one.
  const WorkerParams got = runRouted("vorlan_s3_upload", "exit 0\n", R"({"type":"backblaze","directory":"/d"})",
                                     fileParams("/in/a.mov", "/in"), &list);
  EXPECT_EQ(list, 2);
  EXPECT_EQ(param(got, "result"), "<missing>");
  EXPECT_EQ(param(got, "filename"), "/in/a.mov");
  EXPECT_TRUE(tools_.calls("vorlan_s3_upload").empty());
  EXPECT_TRUE(log_.contains("backblaze upload exception: "));
}

TEST_F(S3UploadWorkersTest, AnUploadStoppedByACancelRoutesNothing) {
  tools_.install("vorlan_s3_upload", "sleep 60000\nexit 0\n");
  auto upload = worker(s3Job("s3_upload"));
  RecordingWorker children[3];
  upload->addNext(&children[0]);
  upload->addNextAfterFail(&children[2]);
  upload->setParam("filename", std::string("/in/a.mov"));
  upload->setParam("root", std::string("/in"));
  std::thread contract([&] { upload->run(); });
  // The stop must meet a running tool, so the test waits until the call is recorded.
  ASSERT_TRUE(waitForCalls("vorlan_s3_upload", 1));
  upload->stop();
  upload->setState(kStateEnding);
  // The children and the exit code are read after the join, when the worker's thread can no longer
  // change them.
  contract.join();
  EXPECT_TRUE(children[0].runs.empty());
  EXPECT_TRUE(children[2].runs.empty());
  EXPECT_EQ(upload->exitCode(), kExitStoppedByCancel);
  Poco::JSON::Object report;
  upload->collectReport(report);
  EXPECT_EQ(report.getObject("4")->getValue<uint64_t>("failedCount"), 0u);
  EXPECT_EQ(report.getObject("4")->getValue<uint64_t>("successfulCount"), 0u);
}

}  // namespace
}  // namespace vorlan::server::test
