#include "media_worker_fixture.h"

namespace vorlan::server::test {
namespace {

class TranscodeWorkerTest : public MediaWorkerTest {};

const char* kBase = R"("type":"transcode","id":4,"targetDirectory":"/out//x/","codec":"prores","quality":"hq",
    "wrapper":"MXF OP1a","namePattern":"[filename]","profile":"p","colorSpace":"709","tapeName":"T1","resolution":"hd")";

std::string transcodeJob(const std::string& extra) { return std::string("{") + kBase + extra + "}"; }

std::vector<std::string> fixedArgs(const std::string& source, const std::string& root, const std::string& audio,
                                   const std::string& count, const std::string& type) {
  return {"--source=" + source, "--targetDirectory=/out/x/", "--codec=prores", "--quality=hq",
          "--wrapper=MXF OP1a", "--filenamePattern=[filename]", "--bitrate=", "--audioCodec=", "--profile=p",
          "--width=0", "--height=0", "--root=" + root, "--audioSettings=" + audio, "--colorSpace=709",
          "--tapeName=T1", "--override=false", "--resolution=hd", "--channelCount=" + count,
          "--audioTrackType=" + type, "--lutPath=", "--lut=false"};
}

TEST_F(TranscodeWorkerTest, CommandLines) {
  std::vector<std::string> full = fixedArgs("/j/b.mov", "/d/", "", "asSource", "");
  full[10] = "--height=720";
  full[15] = "--override=true";
  full[20] = "--lut=true";
  full.insert(full.end(), {"--burns", "--location=top", "--timecodeSource=src", "--textColor=white",
                           "--backgroundColor=black", "--route0=silence", "--route3=2", "--rebuildDirectoryTree"});
  const std::vector<ArgvCase> cases = {
      {"audio from the source, root from the parameter",
       transcodeJob(R"(,"setupAudio":"Custom","audioExportFile":"/a.json","channelCount":"8","directory":"/d")"),
       fileParams("/in//a.mov", "/in/./"), fixedArgs("/in/a.mov", "/in/", "/a.json", "asSource", "asSource")},
      {"custom audio, burn-in, routes, tree; root from the job's directory",
       transcodeJob(R"(,"filename":"/j/b.mov","setupAudio":"custom","audioExportFile":"/a.json","channelCount":"",
           "audioTrackType":"","directory":"/d/","width":"","height":720,"override":true,"lut":"true",
           "burns":"true","location":"top","timecodeSource":"src","color":"white","backgroundColor":"black",
           "route16":"1","route3":"2","route0":"silence","rebuildDirectoryTree":"true")"),
       {}, full},
      {"root from rootDirectory, unchanged", transcodeJob(R"(,"filename":"","setupAudio":"x","rootDirectory":"/r//s")"),
       fileParams("/p/c.mxf"), fixedArgs("/p/c.mxf", "/r//s", "", "asSource", "asSource")},
  };
  for (const ArgvCase& c : cases) EXPECT_EQ(argvOf("vorlan_transcoder", c.job, c.params), c.argv) << c.name;
  EXPECT_TRUE(log_.contains("command: transcode args: --source=/p/c.mxf --targetDirectory=/out/x/ --codec=prores "
                            "--quality=hq \"--wrapper=MXF OP1a\" "));
}

TEST_F(TranscodeWorkerTest, TheReportNamesTheFileAndItsCodeWins) {
  struct Case {
    std::string script;
    std::string filename;
    int32_t code;
    int list;
  };
  const Case cases[] = {
      {"err {\"filepath\":\"/out/a.mxf\",\"errorCode\":0}\nexit 4\n", "/out/a.mxf", 0, 0},
      {"err {\"filepath\":\"/out/a.mxf\",\"errorCode\":5003}\nexit 0\n", "/out/a.mxf", 5003, 2},
      {"err {\"filepath\":\"/out/a.mxf\"}\nexit 1000\n", "/out/a.mxf", 1000, 1},
      {"err not json\nexit 11\n", "", 11, 2},
      {"err [1,2]\nexit 0\n", "", 0, 0},
      // A target's bytes that are no UTF-8, as the tool lines' escapes.
      {"err {\"filepath\":\"/out/caf\\\\udce9.mxf\",\"errorCode\":0}\nexit 4\n", "/out/caf\xe9.mxf", 0, 0},
      // A crash after the report: the run failed, whatever the report says.
      {"err {\"filepath\":\"/out/a.mxf\",\"errorCode\":0}\nsignal 11\n", "/out/a.mxf", kExitFailed, 2},
  };
  for (const Case& c : cases) {
    int list = -1;
    const WorkerParams got =
        runRouted("vorlan_transcoder", c.script, transcodeJob(R"(,"setupAudio":"no")"), fileParams("/in/a.mov", "/in/"), &list);
    EXPECT_EQ(list, c.list) << c.script;
    EXPECT_EQ(made_->exitCode(), c.code) << c.script;
    EXPECT_EQ(param(got, "filename"), c.filename) << c.script;
    EXPECT_EQ(param(got, "root"), "/in/") << c.script;
    EXPECT_EQ(param(got, "info"), "\ntranscode to prores") << c.script;
  }
  const auto messages = ownerMessages(owner_);
  EXPECT_EQ(messages[3],
            "log transcoding failed: <font color=\"red\">/in/a.mov</font> reason: media file processing error: "
            "unsupported file in 0 seconds");
}

TEST_F(TranscodeWorkerTest, TheReportEntryNamesCodecAndQuality) {
  tools_.install("vorlan_transcoder", "exit 0\n");
  made_ = worker(transcodeJob(R"(,"setupAudio":"no","directory":"/m")"));
  for (const char* file : {"/m/a.mov", "/m/b.mxf"}) {
    made_->setParam("filename", std::string(file));
    made_->run();
  }
  const auto entry = report().getObject("4");
  EXPECT_EQ(entry->getValue<std::string>("label"), "transcode prores hq:\n");
  EXPECT_EQ(entry->getValue<std::string>("success"), "a, b, ");
  EXPECT_EQ(entry->getValue<uint64_t>("successfulCount"), 0u + 2);
}

// A job whose settings lack what its report entry names still has its
// entry (so the contract's report is not lost with it).
TEST_F(TranscodeWorkerTest, AReportEntryIsMadeWithoutTheSettingsItNames) {
  const struct {
    const char* job;
    const char* label;
  } cases[] = {
      {R"({"type":"transcode","id":4})", "transcode  :\n"},
      {R"({"type":"transcode","id":4,"codec":"prores","quality":null})", "transcode prores :\n"},
      {R"({"type":"restripe","id":4,"increment":"00:01:00:00"})", "restripe to timecode :\n"},
  };
  for (const auto& c : cases) {
    made_ = worker(c.job);
    Poco::JSON::Object out;
    ASSERT_NO_THROW(made_->collectReport(out)) << c.job;
    ASSERT_TRUE(out.getObject("4")) << c.job;
    EXPECT_EQ(out.getObject("4")->getValue<std::string>("label"), c.label) << c.job;
  }
}

}  // namespace
}  // namespace vorlan::server::test
