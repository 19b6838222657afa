#include "media_worker_fixture.h"

namespace vorlan::server::test {
namespace {

class RewrapWorkerTest : public MediaWorkerTest {};

std::string rewrapJob(const std::string& extra) {
  return R"({"type":"rewrap","id":3,"targetDirectory":"/out/","cbr":50,"filenamePattern":"[filename]",
      "wrapper":"MXF OP1a")" + extra + "}";
}

std::vector<std::string> rewrapArgs(const std::string& root, const std::string& audio, const std::string& count,
                                    const std::string& type) {
  return {"--source=/in/a.mov", "--targetDirectory=/out/", "--filenamePattern=[filename]", "-cbr=50",
          "--dstWrapper=MXF OP1a", "--root=" + root, "--audioSettings=" + audio, "--channelCount=" + count,
          "--audioTrackType=" + type};
}

TEST_F(RewrapWorkerTest, CommandLines) {
  auto with = [](std::vector<std::string> args, std::initializer_list<std::string> rest) {
    args.insert(args.end(), rest);
    return args;
  };
  const std::vector<ArgvCase> cases = {
      {"custom audio keeps the count and drops the file; empty values take their defaults",
       rewrapJob(R"(,"setupAudio":"custom","audioExportFile":"/a.json","channelCount":"","audioTrackType":"",
           "override":"true","route3":"1","route16":"2")"),
       fileParams("/in/a.mov", "/in"), with(rewrapArgs("/in", "", "asSource", "mono"), {"--override", "--route3=1"})},
      {"any other audio setup takes both from the source", 
       rewrapJob(R"(,"setupAudio":"Custom","audioExportFile":"/a.json","channelCount":"8","audioTrackType":"st",
           "override":"TRUE","rootDirectory":"/r")"),
       fileParams("/in/a.mov"), rewrapArgs("/r", "/a.json", "asSource", "asSource")},
      {"without a root the target folder", rewrapJob(R"(,"setupAudio":"x","filename":"/in/a.mov")"), {},
       rewrapArgs("/out/", "", "asSource", "asSource")},
  };
  for (const ArgvCase& c : cases) EXPECT_EQ(argvOf("vorlan_rewrap", c.job, c.params), c.argv) << c.name;
}

// Without a target folder or a bit rate no tool runs and nothing is routed,
// but the job has failed: its code is a failure the contract's status
// counts, and the owner hears which setting is missing.
TEST_F(RewrapWorkerTest, WithoutTargetOrBitRateTheJobFails) {
  tools_.install("vorlan_rewrap");
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"rewrap","targetDirectory":"/out"})", "log job failed: rewrap has no cbr setting"},
      {R"({"type":"rewrap","cbr":1})", "log job failed: rewrap has no targetDirectory setting"},
  };
  for (const auto& [text, message] : cases) {
    owner_.clear();
    auto job = worker(text);
    RecordingWorker next;
    job->addNext(&next);
    job->addNextAfterFail(&next);
    job->run();
    EXPECT_EQ(job->exitCode(), kExitFailed) << text;
    EXPECT_TRUE(next.runs.empty()) << text;
    EXPECT_EQ(ownerMessages(owner_), std::vector<std::string>{message}) << text;
  }
  EXPECT_TRUE(argsOf("vorlan_rewrap").empty());
  EXPECT_TRUE(log_.contains("rewrap target dir or cbr is not preset"));
}

// A job without its target container or name pattern runs no tool and has
// failed, as one without its target folder; its report entry is still made
// (an empty container name in the label), so the contract's report of every
// other job is not lost with it.
TEST_F(RewrapWorkerTest, WithoutContainerOrPatternTheJobFailsAndStillReports) {
  tools_.install("vorlan_rewrap");
  struct Case {
    const char* job;
    const char* message;
    const char* label;
  };
  const Case cases[] = {
      {R"({"type":"rewrap","id":3,"targetDirectory":"/out","cbr":1,"filenamePattern":"x","filename":"/in/a.mov"})",
       "log job failed: rewrap has no wrapper setting", "rewrap to :\n"},
      {R"({"type":"rewrap","id":3,"targetDirectory":"/out","cbr":1,"wrapper":"MOV","filename":"/in/a.mov"})",
       "log job failed: rewrap has no filenamePattern setting", "rewrap to MOV:\n"},
      {R"({"type":"rewrap","id":3,"targetDirectory":"/out","filenamePattern":"x"})",
       "log job failed: rewrap has no cbr setting", "rewrap to :\n"},
  };
  for (const auto& [text, message, label] : cases) {
    owner_.clear();
    made_ = worker(text);
    RecordingWorker next;
    made_->addNext(&next);
    made_->addNextAfterFail(&next);
    ASSERT_NO_THROW(made_->run()) << text;
    EXPECT_EQ(made_->exitCode(), kExitFailed) << text;
    EXPECT_TRUE(next.runs.empty()) << text;
    EXPECT_EQ(ownerMessages(owner_), std::vector<std::string>{message}) << text;
    Poco::JSON::Object out;
    ASSERT_NO_THROW(made_->collectReport(out)) << text;
    ASSERT_TRUE(out.getObject("3")) << text;
    EXPECT_EQ(out.getObject("3")->getValue<std::string>("label"), label) << text;
  }
  EXPECT_TRUE(argsOf("vorlan_rewrap").empty());
}

TEST_F(RewrapWorkerTest, TheRawErrorTextAndTheCodeGoOn) {
  int list = -1;
  WorkerParams got = runRouted("vorlan_rewrap", "err /out/a.mxf\\r\\n\nexit 0\n", rewrapJob(R"(,"setupAudio":"x")"),
                               fileParams("/in/a.mov"), &list);
  EXPECT_EQ(list, 0);
  EXPECT_EQ(param(got, "filename"), "/out/a.mxf\r\n");
  EXPECT_EQ(param(got, "result"), "0");
  EXPECT_EQ(param(got, "info"), "\nrewrap to MXF OP1a");
  got = runRouted("vorlan_rewrap", "err /out/a.mxf\nexit 5003\n", rewrapJob(R"(,"setupAudio":"x")"),
                  fileParams("/in/a.mov"), &list);
  EXPECT_EQ(param(got, "result"), "5003");
  const auto messages = ownerMessages(owner_);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], "log rewrapping file: <b>/in/a.mov</b>");
  EXPECT_EQ(messages[1],
            "log rewrap finished: <b>/in/a.mov</b> <font color=\"green\">SUCCESS</font> in 0 seconds");
  EXPECT_EQ(messages[3],
            "log rewrap failed: <b>/in/a.mov</b> <font color=\"red\">Failed</font> reason: media file processing "
            "error: unsupported file in 0 seconds");
  const auto entry = report().getObject("3");
  EXPECT_EQ(entry->getValue<std::string>("label"), "rewrap to MXF OP1a:\n");
  EXPECT_EQ(entry->getValue<std::string>("failed"), "a, ");
}

}  // namespace
}  // namespace vorlan::server::test
