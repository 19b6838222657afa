// vorlan_wav_exporter against the engine stand-in: the extract job it asks
// for (output path, channels, bits, route table), its report on standard
// error and its exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../../rewrap/tests/fake_engine_run.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/tools/tool_error_report.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;
using Calls = std::vector<std::string>;

// Eight source channels and a duration of 50. The 50 comes back as "setFrameCount 50" in wholeRun,
// and the eight makes --route1=9 one channel too many in the exit code table, so neither number
// can change alone.
const std::string kEight = "getAudioChannels=8 getDuration=50";

// Builds the 32-entry route table as the engine call prints it: the position is the output
// channel, the value a source channel counted from 0, and 64 stands for silence. {{0, 0}, {1, 1}}
// gives "0,1,64,64" and so on. Keys outside 0 to 31 are dropped. The map is taken by value because
// operator[] needs a non-const map.
std::string routeList(std::map<int, int> set) {
  std::string out;
  for (int i = 0; i < 32; ++i) {
    if (i) out += ',';
    out += std::to_string(set.count(i) ? set[i] : 64);
  }
  return out;
}

class WavExporter : public ::testing::Test {
 protected:
  // Puts the source option first; the exit code test relies on that when it reads the path back
  // from argument 0.
  std::vector<std::string> args(std::vector<std::string> extra) const {
    extra.insert(extra.begin(), "--sourceFile=" + source_.string());
    return extra;
  }
  std::string report(const std::string& code, const std::string& message) const {
    return vorlan::tools::toolErrorReport(code, source_.string(), message);
  }
  // The complete call list of a successful job, in order. The tests compare whole vectors, so an
  // extra, missing or reordered call fails. The frame count is fixed at 50, so file info used with
  // it must carry getDuration=50.
  Calls wholeRun(const std::string& output, int channels, const std::string& routes) const {
    return {"createFileInfo " + source_.string(),
            "createExtractor " + source_.string() + " 1 " + output + " " + std::to_string(channels) + " 24 " + routes +
                " 8 1",
            "setStartFrame 0", "setFrameCount 50", "setBext 0", "start", "release"};
  }

  fx::FakeEngineTool tool_{"vorlan_wav_exporter"};
  fx::TempDir in_, out_;
  // Initialised from in_, so it has to stay declared after it: members are built in declaration
  // order.
  fs::path source_ = in_ / "clip.mxf";
};

// Route options count source channels from 1 and the engine table from 0, so --route1=2 is
// expected as entry 1 with value 1. In the row of route words, "2x" reads as 2 and gives 1, " +3"
// gives 2, and 65 gives 64, the same value as silence. 1000 goes through as 999 there.
TEST_F(WavExporter, RoutesChannelsAndOutputPaths) {
  const std::string target = (out_ / "given.wav").string();
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string fileInfo;
    std::string output;
    int channels;
    std::string routes;
  } cases[] = {
      {"two channels into a folder by pattern",
       {"--targetDirectory=" + out_.path().string(), "--filenamePattern=[filename]", "--channelCount=2",
        "--route0=1", "--route1=2"},
       kEight, (out_ / "clip.wav").string(), 2, routeList({{0, 0}, {1, 1}})},
      {"route words and numbers",
       {"--target=" + target, "--channelCount=8", "--route0=silence", "--route1=1", "--route2=64", "--route3=65",
        "--route4=66", "--route5=2x", "--route6= +3", "--route7=1000"},
       "getAudioChannels=64 getDuration=50", target, 8,
       routeList({{1, 0}, {2, 63}, {4, 65}, {5, 1}, {6, 2}, {7, 999}})},
      {"the last channel count counts", {"--target=" + target, "--channelCount=2", "--channelCount=4", "--route0=1"},
       kEight, target, 4, routeList({{0, 0}})},
      {"outputs past the sixteen routes are silent", {"--target=" + target, "--channelCount=20", "--route16=1"},
       kEight, target, 20, routeList({})},
      {"a hexadecimal channel count", {"--target=" + target, "--channelCount=0x3"}, kEight, target, 3, routeList({})},
      {"the target wins over folder and pattern",
       {"--target=" + target, "--targetDirectory=/elsewhere", "--filenamePattern=[filename]", "--channelCount=1"},
       kEight, target, 1, routeList({})},
      {"the tape name stays as written",
       {"--targetDirectory=" + out_.path().string(), "--filenamePattern=[tapeName]_[filename]", "--channelCount=1"},
       kEight + " getTapeId=TAPE", (out_ / "[tapeName]_clip.wav").string(), 1, routeList({})},
      {"the folder name from the root",
       {"--targetDirectory=" + out_.path().string(), "--filenamePattern=[dirname]_[filename]", "--root=/media/show",
        "--channelCount=1"},
       kEight, (out_ / "show_clip.wav").string(), 1, routeList({})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several rows write to the same given.wav; without this, a file left by an earlier row would
    // satisfy the exists check below.
    fs::remove(c.output);
    const fx::FakeEngineRun r = tool_.run(args(c.options), c.fileInfo);
    EXPECT_EQ(r.result.code, 0) << r.result.err;
    EXPECT_EQ(r.result.err, report("0", "OK"));
    EXPECT_EQ(r.result.out, "");
    EXPECT_EQ(r.calls, wholeRun(c.output, c.channels, c.routes));
    EXPECT_TRUE(fs::exists(c.output));
  }
}

// Codes 70 and 78 come without a report, 22 with "Wrong params". An engine status is added to
// 5000, so start status 11 gives 5011 and end status 18 gives 5018, but end status 16 ends in 0.
// The lowest 32-bit number still parses and so gets 22, while 99999999999 does not fit and gets
// 70.
TEST_F(WavExporter, ExitCodesAndTheirReports) {
  const std::string target = "--target=" + (out_ / "x.wav").string();
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> env;
    int code;
    const char* message;  // null: no report
  } cases[] = {
      {"no options", {}, {}, 70, nullptr},
      {"a route that is no number", args({target, "--channelCount=2", "--route3=abc"}), {}, 70, nullptr},
      {"a route past 32 bits", args({target, "--channelCount=2", "--route3=99999999999"}), {}, 70, nullptr},
      {"a channel count that is no number", args({target, "--channelCount=two"}), {}, 70, nullptr},
      {"an unknown option", args({"--nosuch=1"}), {}, 78, nullptr},
      {"a route twice", args({"--route0=1", "--route0=2"}), {}, 78, nullptr},
      {"no channel count", args({target}), {}, 22, "Wrong params"},
      {"channel count 0", args({target, "--channelCount=0"}), {}, 22, "Wrong params"},
      {"channel count past the route table", args({target, "--channelCount=33"}), {}, 22, "Wrong params"},
      {"a route to a channel the source lacks", args({target, "--channelCount=2", "--route1=9"}), {}, 22,
       "Wrong params"},
      {"a route below channel 1", args({target, "--channelCount=1", "--route0=0"}), {}, 22, "Wrong params"},
      {"a route of the lowest 32-bit number", args({target, "--channelCount=1", "--route0=-2147483648"}), {}, 22,
       "Wrong params"},
      {"an unused route is not looked at", args({target, "--channelCount=1", "--route5=9"}), {}, 0, "OK"},
      {"a pattern leading up", args({"--targetDirectory=" + out_.path().string(), "--filenamePattern=../x",
                                     "--channelCount=1"}),
       {}, 22, "Wrong params"},
      {"a pattern with a folder", args({"--targetDirectory=" + out_.path().string(), "--filenamePattern=a/b",
                                        "--channelCount=1"}),
       {}, 22, "Wrong params"},
      {"no pattern", args({"--targetDirectory=" + out_.path().string(), "--channelCount=1"}), {}, 22, "Wrong params"},
      {"no file info", {"--sourceFile=" + (in_ / "unreadable.mxf").string(), target, "--channelCount=1"}, {}, 5003,
       "media file processing error: unsupported file"},
      {"no extract job", args({target, "--channelCount=1"}), {{"VORLAN_FAKE_NO_JOB", "3"}}, 5003,
       "media file processing error: unsupported file"},
      {"the job does not start", args({target, "--channelCount=1"}), {{"VORLAN_FAKE_NO_START", "11"}}, 5011, ""},
      {"wave read error counts as success", args({target, "--channelCount=1"}), {{"VORLAN_FAKE_END_STATUS", "16"}},
       0, "OK"},
      {"the job failed", args({target, "--channelCount=1"}), {{"VORLAN_FAKE_END_STATUS", "18"}}, 5018, ""},
      {"an output that cannot be created is a write error",
       args({"--target=" + (out_ / "missing" / "x.wav").string(), "--channelCount=1"}), {}, 5018, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(out_ / "x.wav");
    const fx::FakeEngineRun r = tool_.run(c.arguments, kEight, c.env);
    EXPECT_EQ(r.result.code, c.code) << r.result.err;
    // A null message must leave the loop here: the code below dereferences it, and the row without
    // options has no argument 0 to read. Other text on standard error is allowed, as just the
    // "code" key is looked for.
    if (!c.message) {
      EXPECT_EQ(r.result.err.find("\"code\""), std::string::npos) << r.result.err;
      continue;
    }
    // Cuts at the first '=', so a path that itself contains '=' stays whole.
    const std::string source = c.arguments[0].substr(c.arguments[0].find('=') + 1);
    const std::string prefix = "{\"code\":\"" + std::to_string(c.code) + "\",\"filename\":";
    // rfind from position 0 can match only at the start, which makes this a starts-with test.
    EXPECT_EQ(r.result.err.rfind(prefix, 0), 0u) << r.result.err;
    // An empty message means the row pins down just the code and the start of the report, not its
    // text.
    if (*c.message) {
      EXPECT_EQ(r.result.err, vorlan::tools::toolErrorReport(std::to_string(c.code), source, c.message));
    }
  }
}

// Copies the program into an empty folder and gives it an empty home, so neither place holds an
// engine. The arguments name no output, yet the expected code is 7, not 22.
TEST_F(WavExporter, WithoutAnEngineEndsWith7AndWritesNothing) {
  fx::TempDir alone, home;
  const fs::path tool = alone / "vorlan_wav_exporter";
  fs::copy_file(fx::distDir() / "plugins" / "vorlan_wav_exporter", tool);
  const fx::RunResult r = fx::runProgram(tool, args({"--channelCount=1"}), {.home = home.path()});
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.err, "");
}

}  // namespace
