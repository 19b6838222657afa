// vorlan_inserter against the engine stand-in: the calls it makes on the
// insert job, in order, what it writes to standard error and its exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../../rewrap/tests/fake_engine_run.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

// 100 frames at 25 from 10:00:00:00 with four channels.
const std::string kTarget =
    "getDuration=100 getTimecode=900000 getTimebase=25 getDropFlag=0 getAudioChannels=4 getAudioBitsPerSample=24";

class Inserter : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(target_) << "target";
    std::ofstream(source_) << "source";
  }
  std::vector<std::string> args(std::vector<std::string> extra) const {
    std::vector<std::string> all = {"--target=" + target_.string(), "--root=" + dir_.str(),
                                    "--sourceFile=" + source_.string()};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }
  fx::FakeEngineTool tool_{"vorlan_inserter"};
  fx::TempDir dir_;
  fs::path target_ = dir_ / "ep1.mov";
  fs::path source_ = dir_ / "ep1_source.mov";
};

TEST_F(Inserter, OneSourceFileSetsTheJobInOrder) {
  const fx::FakeEngineRun r = tool_.run(
      args({"--audio", "--video", "--channelCount=2", "--route0=silence", "--route1=3", "--setupAudio=anything"}),
      kTarget, {{"VORLAN_FAKE_SOURCE_FILEINFO", "getTimecode=900010 getDuration=40 getAudioChannels=4"}});
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  EXPECT_EQ(r.result.err, target_.string());
  const std::vector<std::string> expected = {"createFileInfo " + target_.string(),
                                             "createFileInfo " + source_.string(),
                                             "insert " + source_.string() + " " + target_.string() + " 3 1",
                                             "setSourceStart 0",
                                             "setTargetPosition 10",
                                             "setLastOffset 39",
                                             "setAudioRoute 0 64 1000",
                                             "setAudioRoute 1 3 1000",
                                             "setAudioRoute 2 2 1000",
                                             "setAudioRoute 3 3 1000",
                                             "start",
                                             "release"};
  EXPECT_EQ(r.calls, expected);
}

TEST_F(Inserter, ExitCodes) {
  const struct {
    const char* name;
    std::vector<std::string> extra;
    std::map<std::string, std::string> env;
    int code;
    bool targetOnError;
  } cases[] = {
      {"help", {"--help"}, {}, 1, false},
      {"source before the target", {"--video"}, {{"VORLAN_FAKE_SOURCE_FILEINFO", "getTimecode=899999"}}, 5, true},
      {"other drop-frame flag", {"--video"}, {{"VORLAN_FAKE_SOURCE_FILEINFO", "getDropFlag=1"}}, 5, true},
      {"start just past the end", {"--video"}, {{"VORLAN_FAKE_SOURCE_FILEINFO", "getTimecode=900100"}}, 0, true},
      {"job refused", {"--video"}, {{"VORLAN_FAKE_NO_JOB", "10"}}, 5010, true},
      {"job failed", {"--video"}, {{"VORLAN_FAKE_END_STATUS", "18"}}, 5018, true},
      {"route missing", {"--audio", "--channelCount=2", "--route0=1"}, {}, 70, false},
      {"route no number", {"--audio", "--channelCount=1", "--route0=1x"}, {}, 70, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fx::FakeEngineRun r = tool_.run(args(c.extra), kTarget, c.env);
    EXPECT_EQ(r.result.code, c.code) << r.result.err;
    if (c.targetOnError) EXPECT_EQ(r.result.err, target_.string());
  }
  EXPECT_EQ(tool_.run({"--root=/"}, kTarget).result.code, 78);
  const fs::path unreadable = dir_ / "unreadable.mov";
  const fx::FakeEngineRun r = tool_.run({"--target=" + unreadable.string(), "--root=/", "--video"}, kTarget);
  EXPECT_EQ(r.result.code, 5003);
  EXPECT_EQ(r.result.err, unreadable.string());
}

}  // namespace
