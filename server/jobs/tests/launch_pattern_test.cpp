/*
 * Checks the behaviour that tool-driven workers share: the launch messages, the routing by exit
 * code, a stop that comes too late, the emptying of reports and the hiding of secrets. A minimal
 * worker fills a launch plan, lets launch() run the fake tool and passes the code and result to
 * processResult(), which picks the jobs to run next. The report test builds real copy, scan, watch
 * and upload workers instead, and the last test calls the argument filter directly, without a
 * worker.
 */
#include "tool_worker_fixture.h"
#include "vorlan/server/jobs/tool_worker.h"

namespace vorlan::server::test {
namespace {

// A worker that follows the common launch pattern, with the transcode texts.
class PatternWorker final : public ToolWorker {
 public:
  explicit PatternWorker(const Poco::JSON::Object& job) : ToolWorker(job, "transcode stop") {}
  void run() override {
    LaunchPlan plan;
    plan.shortName = "transcode";
    plan.tool = "vorlan_transcoder";
    plan.source = paramText("filename");
    plan.args = {"--source=" + plan.source, "--lutPath="};
    plan.startText = "transcoding file: ";
    plan.failedText = "transcoding failed: ";
    plan.statusLine = "transcode to prores";
    const auto run = launch(plan);
    // Without a finished run there is no code to route, so processResult() must not be reached. A
    // program that cannot be started does not come this way: launch() throws.
    if (!run) return;
    Poco::JSON::Object result;
    // The tool names its output on the error stream, and that text becomes the filename for the
    // next job.
    result.set("filename", run->err);
    result.set("info", resultInfo());
    processResult(run->code, result);
  }
};

struct PatternCase {
  std::string script;
  int32_t code;
  std::string lastMessage;
  // How often the child on each list is expected to run, 0 or 1; a case sets exactly one of them
  // to 1.
  int next, unsuccess, afterFail;
};

class LaunchPattern : public ToolWorkerTest, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(LaunchPattern, MessagesAndRouting) {
  tools_.install("vorlan_transcoder", GetParam().script);
  PatternWorker worker(json(R"({"type":"transcode","id":1})"));
  // The third argument is the device label that the owner's messages carry as "[dev1] > " before
  // the text.
  seedOwner(worker, owner_, "[dev1]");
  worker.setParam("filename", std::string("/in/a.mov"));
  RecordingWorker next, unsuccess, afterFail;
  worker.addNext(&next);
  worker.addNextUnsuccess(&unsuccess);
  worker.addNextAfterFail(&afterFail);
  worker.run();
  EXPECT_EQ(worker.exitCode(), GetParam().code);
  const auto messages = ownerMessages(owner_);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "log [dev1] > transcoding file: <b>/in/a.mov</b>");
  EXPECT_EQ(messages[1], GetParam().lastMessage);
  EXPECT_EQ(static_cast<int>(next.runs.size()), GetParam().next);
  EXPECT_EQ(static_cast<int>(unsuccess.runs.size()), GetParam().unsuccess);
  EXPECT_EQ(static_cast<int>(afterFail.runs.size()), GetParam().afterFail);
  // Each argument is followed by a space, the last one too, hence the blank after the empty
  // --lutPath=.
  EXPECT_TRUE(log_.contains("command: transcode args: --source=/in/a.mov --lutPath= "));
  EXPECT_TRUE(log_.contains("transcode returns " + std::to_string(GetParam().code)));
}

// Codes 1 and 1000 still end with the "finished" text although they leave the success list; 5003
// gets the failure text with a reason. Code 1000 alone goes to the unsuccess list, while 1 and
// 5003 share the after-fail list. The "0 seconds" holds because the scripts end at once.
INSTANTIATE_TEST_SUITE_P(
    Codes, LaunchPattern,
    ::testing::Values(
        PatternCase{"err /out/a.mov\nexit 0\n", 0, "log [dev1] > transcoding file: <b>/in/a.mov</b> finished. in 0 seconds", 1, 0, 0},
        PatternCase{"exit 1\n", 1, "log [dev1] > transcoding file: <b>/in/a.mov</b> finished. in 0 seconds", 0, 0, 1},
        PatternCase{"exit 1000\n", 1000, "log [dev1] > transcoding file: <b>/in/a.mov</b> finished. in 0 seconds", 0, 1, 0},
        PatternCase{"exit 5003\n", 5003,
                    "log [dev1] > transcoding failed: <font color=\"red\">/in/a.mov</font> reason: media file "
                    "processing error: unsupported file in 0 seconds",
                    0, 0, 1}));

TEST_F(ToolWorkerTest, AMissingProgramRaisesAfterTheStartMessage) {
  PatternWorker worker(json(R"({"type":"transcode","id":1})"));
  seedOwner(worker, owner_);
  worker.setParam("filename", std::string("/in/a.mov"));
  // PatternWorker catches nothing, so the start error leaves run(). The exit code keeps its
  // initial -1, and the one message is the start text, sent before the launch was tried.
  EXPECT_THROW(worker.run(), ProcessStartError);
  EXPECT_EQ(worker.exitCode(), -1);
  EXPECT_EQ(ownerMessages(owner_).size(), 1u);
}

TEST_F(ToolWorkerTest, AStopAfterTheToolEndedChangesNothing) {
  tools_.install("vorlan_transcoder", "exit 0\n");
  PatternWorker worker(json(R"({"type":"transcode","id":1})"));
  worker.setParam("filename", std::string("/in/a.mov"));
  RecordingWorker next;
  worker.addNext(&next);
  worker.run();
  worker.stop();  // the tool is long gone: nothing to kill, nothing undone
  EXPECT_EQ(worker.exitCode(), 0);
  EXPECT_EQ(next.runs.size(), 1u);
}

// A worker's file statistics are those of the contract's current run: the
// state that starts a new run leaves every report entry empty.
TEST_F(ToolWorkerTest, ANewRunStartsTheReportEmpty) {
  const auto event = [](const std::string& file) {
    // The "\r\n" stands in an ordinary literal joined to the raw one, so the watcher's line ends
    // with real CR and LF characters.
    return "err " + vorlan::test::scriptText(R"({"filename":")" + file + R"(","root":"/watch"})" "\r\n") + "\n";
  };
  // One row per worker that keeps file statistics: its job, its tool and script, then the report
  // expected after the run and the one expected once a new run has begun.
  const struct {
    std::string job;
    std::string tool;
    std::string script;
    std::string firstRun;
    std::string newRun;
  } cases[] = {
      {R"({"type":"copy","id":3,"source":"/in/a.mov","directory":"/out/","namePattern":"n"})", "vorlan_move",
       "err /out/a.mov\nexit 0\n",
       R"({"3":{"failed":"","failedCount":0,"label":"copied 1 files to /out/ directory \n","success":"a, ","successfulCount":1}})",
       R"({"3":{"failed":"","failedCount":0,"label":"copied 0 files to /out/ directory \n","success":"","successfulCount":0}})"},
      {R"({"type":"scan","id":4,"processFile":"false","directory":"/in"})", "vorlan_file_scanner",
       scanLines({"/in/a.mov", "/in/b.mov"}), R"({"4":{"label":"2 files processed"}})",
       R"({"4":{"label":"0 files processed"}})"},
      {R"({"type":"watch","id":2,"directory":"/watch"})", "vorlan_watch_folder",
       event("/watch/a.mov") + event("/watch/b.mov"), R"({"2":{"message":"2 file processed with watch folder\n"}})",
       R"({"2":{"message":"0 file processed with watch folder\n"}})"},
      {R"({"type":"s3_upload","id":5,"directory":"/d","bucket":"b","accessKey":"k","secretKey":"s","region":"r","filenamePattern":"p"})",
       "vorlan_s3_upload", "exit 0\n",
       R"({"5":{"failed":"","failedCount":0,"label":"s3 upload to b bucket\n","success":"a, \n","successfulCount":1}})",
       R"({"5":{"failed":"","failedCount":0,"label":"s3 upload to b bucket\n","success":"","successfulCount":0}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    tools_.install(c.tool, c.script);
    auto job = worker(c.job);
    job->setParam("filename", std::string("/in/a.mov"));
    job->setParam("root", std::string("/in/"));
    job->run();
    Poco::JSON::Object first;
    job->collectReport(first);
    EXPECT_EQ(compactJson(first), c.firstRun);
    job->setState(kStateEnding);
    // No second run() follows, so the zero counts in the next report can come only from the state
    // change. Without that reset the copy job would still show "a, " and a count of 1.
    job->setState(kStateProcessing);
    Poco::JSON::Object again;
    job->collectReport(again);
    EXPECT_EQ(compactJson(again), c.newRun);
  }
}

// An option moves to the environment when it has one or two dashes, a secret's name and an equals
// sign. The name is upper-cased behind VORLAN_OPT_, and the value starts after the first "=", so
// -secret_key=a=b yields "a=b" and -token= an empty value. No dash, three dashes, no "=" or an
// empty name leaves the argument where it was.
TEST(SecretArguments, TravelInTheEnvironment) {
  const ToolCommand command = withSecretsInEnvironment(
      {"--password=p w", "-token=", "--username=u", "-secret_key=a=b", "password=x", "---password=x", "--password",
       "--=x", "-apiToken=t"});
  EXPECT_EQ(command.args,
            (std::vector<std::string>{"--username=u", "password=x", "---password=x", "--password", "--=x"}));
  EXPECT_EQ(command.environment, (std::vector<std::pair<std::string, std::string>>{
                                     {"VORLAN_OPT_PASSWORD", "p w"},
                                     {"VORLAN_OPT_TOKEN", ""},
                                     {"VORLAN_OPT_SECRET_KEY", "a=b"},
                                     {"VORLAN_OPT_APITOKEN", "t"}}));
}

}  // namespace
}  // namespace vorlan::server::test
