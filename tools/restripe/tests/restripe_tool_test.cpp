// vorlan_restripe against the engine stand-in: the start time code it hands
// the restripe job, what it writes to standard error and its exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../../rewrap/tests/fake_engine_run.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

// The engine's answers about the file, one per getter. The tool reads the first two; it never asks
// for getDuration, so some cases below leave it out.
const std::string k25 = "getTimebase=25 getDropFlag=0 getDuration=10";
const std::string k30 = "getTimebase=30 getDropFlag=0 getDuration=10";
const std::string k30Drop = "getTimebase=30 getDropFlag=1 getDuration=10";

class Restripe : public ::testing::Test {
 protected:
  std::vector<std::string> args(std::vector<std::string> extra) const {
    extra.insert(extra.begin(), "--source=" + source_.string());
    return extra;
  }
  fx::FakeEngineTool tool_{"vorlan_restripe"};
  fx::TempDir in_;
  // Declared after in_, because members are initialised in declaration order and this one is built
  // from in_.
  fs::path source_ = in_ / "clip.mov";
};

TEST_F(Restripe, StartTimeCodesHandedToTheJob) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string fileInfo;
    std::string start;
  } cases[] = {
      {"plain", {"--timecode=10:00:00:00"}, k25, "start 900000 0 25"},
      {"last frame of the day", {"--timecode=23:59:59:24"}, k25, "start 2159999 0 25"},
      {"next day", {"--timecode=23:59:59:24", "--incEnabled=true", "--increment=00:00:00:01", "--index=1"}, k25,
       "start 0 0 25"},
      {"twenty hours on", {"--timecode=10:00:00:00", "--incEnabled=true", "--increment=01:00:00:00", "--index=0x14"},
       k25, "start 540000 0 25"},
      {"True is not true", {"--timecode=10:00:00:00", "--incEnabled=True", "--index=x"}, k25, "start 900000 0 25"},
      {"short text", {"--timecode=1:00:00:00"}, k25, "start 0 0 25"},
      {"semicolon does not decide", {"--timecode=01:00:00;00", "--dropFrame=No"}, k30Drop, "start 108000 0 30"},
      // Counted as it will be written: 01:00:00;00 of a non-drop file made
      // drop frame starts at 01:00:00;00, not at 01:00:03;18.
      {"drop frame asked of a non-drop file", {"--timecode=01:00:00;00", "--dropFrame=Yes"}, k30, "start 107892 1 30"},
      {"non-drop asked of a drop-frame file", {"--timecode=01:00:00:00", "--dropFrame=false"}, k30Drop,
       "start 108000 0 30"},
      {"drop frame from the file", {"--timecode=00:10:00:00"}, k30Drop, "start 17982 1 30"},
      {"first label of a minute in drop frame", {"--timecode=00:01:00;02"}, k30Drop, "start 1800 1 30"},
      {"first label of a minute at 59.94", {"--timecode=00:01:00;04"}, "getTimebase=60 getDropFlag=1",
       "start 3600 1 60"},
      {"a skipped label counted without drop frame", {"--timecode=00:01:00;00", "--dropFrame=0"}, k30Drop,
       "start 1800 0 30"},
      {"drop frame day", {"--timecode=23:59:59;29", "--incEnabled=true", "--increment=00:00:00;01", "--index=1"},
       k30Drop, "start 0 1 30"},
      {"a rate of ten has a day of one frame",
       {"--timecode=00:00:01:05", "--incEnabled=true", "--increment=00:00:00:01", "--index=3"},
       "getTimebase=10 getDropFlag=0", "start 0 0 10"},
      // The last frame number of a second at 120 fps has three digits: the
      // day still has 120 frames a second.
      {"a rate of 120 has a whole day",
       {"--timecode=00:00:00:00", "--incEnabled=true", "--increment=00:00:00:01", "--index=-1"},
       "getTimebase=120 getDropFlag=0", "start 10367999 0 120"},
      // Drop-frame counting exists at 29.97 and 59.94 alone: the drop flag
      // of a 25 fps file counts and writes as the non-drop code it is.
      {"a drop flag at 25 fps is no drop frame", {"--timecode=00:10:00;00"}, "getTimebase=25 getDropFlag=1",
       "start 15000 0 25"},
      {"negative index counts back", {"--timecode=00:00:00:00", "--incEnabled=true", "--increment=00:00:00:01",
                                      "--index=-1"},
       k25, "start 2159999 0 25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fx::FakeEngineRun r = tool_.run(args(c.options), c.fileInfo);
    ASSERT_EQ(r.result.code, 0) << r.result.err;
    EXPECT_EQ(r.result.err, source_.string());
    EXPECT_EQ(r.calls, (std::vector<std::string>{"createFileInfo " + source_.string(),
                                                 "createRestriper " + source_.string(), c.start, "release"}));
  }
}

TEST_F(Restripe, ExitCodesAndTheirPaths) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> env;
    int code;
    bool sourceOnError;
  } cases[] = {
      {"help", {"--help"}, {}, 1, false},
      {"no source", {"--timecode=10:00:00:00"}, {}, 78, false},
      {"no timecode", args({}), {}, 70, false},
      {"bad drop flag", args({"--timecode=10:00:00:00", "--dropFrame=maybe"}), {}, 70, false},
      {"increment without index", args({"--timecode=10:00:00:00", "--incEnabled=true", "--increment=00:00:01:00"}),
       {}, 70, false},
      {"no restriper", args({"--timecode=10:00:00:00"}), {{"VORLAN_FAKE_NO_JOB", "3"}}, 5003, true},
      {"job failed", args({"--timecode=10:00:00:00"}), {{"VORLAN_FAKE_END_STATUS", "18"}}, 5018, true},
      {"job ended with 16", args({"--timecode=10:00:00:00"}), {{"VORLAN_FAKE_END_STATUS", "16"}}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fx::FakeEngineRun r = tool_.run(c.arguments, k25, c.env);
    EXPECT_EQ(r.result.code, c.code) << r.result.err;
    if (c.sourceOnError) EXPECT_EQ(r.result.err, source_.string());
  }
  // A label that drop-frame counting skips names no frame: nothing is
  // restriped rather than the time code started on another frame.
  const struct {
    const char* timecode;
    std::string fileInfo;
    std::vector<std::string> extra;
  } skipped[] = {
      {"00:01:00;00", k30Drop, {}},
      {"00:21:00;01", k30Drop, {}},
      {"00:01:00:01", k30Drop, {}},
      {"00:01:00;03", "getTimebase=60 getDropFlag=1", {}},
      {"00:02:00;00", k30, {"--dropFrame=true"}},
      // Drop frame asked at a rate without it: no such time code exists
      // (readers refuse it), so nothing is restriped.
      {"00:10:00:00", k25, {"--dropFrame=true"}},
      {"00:10:00;00", "getTimebase=24 getDropFlag=0", {"--dropFrame=1"}},
      {"00:10:00;00", "getTimebase=25 getDropFlag=1", {"--dropFrame=yes"}},
  };
  for (const auto& c : skipped) {
    SCOPED_TRACE(c.timecode);
    std::vector<std::string> options = {std::string("--timecode=") + c.timecode};
    options.insert(options.end(), c.extra.begin(), c.extra.end());
    const fx::FakeEngineRun run = tool_.run(args(options), c.fileInfo);
    EXPECT_EQ(run.result.code, 70) << run.result.err;
    EXPECT_EQ(run.calls, (std::vector<std::string>{"createFileInfo " + source_.string()}));
  }
  const fx::FakeEngineRun r = tool_.run({"--source=" + (in_ / "unreadable.mov").string(), "--timecode=x"}, k25);
  EXPECT_EQ(r.result.code, 5003);
  EXPECT_EQ(r.result.err, (in_ / "unreadable.mov").string());
}

}  // namespace
