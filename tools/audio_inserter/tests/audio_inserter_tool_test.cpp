// vorlan_audio_inserter against the engine stand-in: the jobs it makes for
// the routed WAV channels, in order, its JSON report and its exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../../rewrap/tests/fake_engine_run.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

// 100 frames at 25 from 10:00:00:00 with four channels; the WAVs ("source"
// in their names) 40 frames from 10:00:00:10, two channels, their time code
// in samples at 48 kHz as a WAV's file info counts it.
const std::string kTarget =
    "getDuration=100 getTimecode=900000 getTimebase=25 getTcTimebase=25 getRateNumerator=25 getRateDenominator=1 "
    "getDropFlag=0 getAudioChannels=4";
const std::map<std::string, std::string> kWav = {
    {"VORLAN_FAKE_SOURCE_FILEINFO", "getTimecode=1728019200 getTcTimebase=48000 getDuration=40 getAudioChannels=2"}};

class AudioInserter : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(media_ / "show");
    fs::create_directories(wavs_ / "show");
    std::ofstream(target_) << "target";
    std::ofstream(wavs_ / "show" / "ep1_source_b.wav") << "wav";
    std::ofstream(wavs_ / "show" / "ep1_source_a.wav") << "wav";
    std::ofstream(wavs_ / "show" / "other_source.wav") << "wav";
  }
  std::vector<std::string> args(std::vector<std::string> extra) const {
    std::vector<std::string> all = {"--target=" + target_.string(), "--root=" + media_.string(),
                                    "--sourceDirectory=" + wavs_.string(), "--insertTc=", "--tcSource=wavTc"};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }
  std::string report(const std::string& code, const std::string& file, const std::string& message) const {
    std::string escaped;
    for (char c : file) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
    return "{\"code\":\"" + code + "\",\"filename\":\"" + escaped + "\",\"message\":\"" + message + "\"}";
  }
  fx::FakeEngineTool tool_{"vorlan_audio_inserter"};
  fx::TempDir dir_;
  fs::path media_ = dir_ / "media", wavs_ = dir_ / "wavs";
  fs::path target_ = media_ / "show" / "ep1.mov";
};

TEST_F(AudioInserter, EveryRoutedChannelOfEveryMatchingWav) {
  const fx::FakeEngineRun r =
      tool_.run(args({"--filenamePattern=[filename]_*", "--channelCount=3", "--route0=2", "--route1=fromOrigin",
                      "--route2=1", "--route3=1", "--replaceAllExisingAudio=true", "--crossfadeDuration=20"}),
                kTarget, kWav);
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  EXPECT_EQ(r.result.err, report("0", target_.string(), "OK"));
  const std::string a = (wavs_ / "show" / "ep1_source_a.wav").string(), b = (wavs_ / "show" / "ep1_source_b.wav").string();
  const std::string t = target_.string();
  std::vector<std::string> expected = {"createFileInfo " + t, "insert " + t + " " + t + " 2 1", "setSourceStart 0",
                                       "setTargetPosition 0", "setLastOffset 99", "setAudioRoute 0 64 1",
                                       "setAudioRoute 1 -1 1", "setAudioRoute 2 64 1", "setAudioRoute 3 64 1",
                                       "start", "release"};
  for (const std::string& wav : {a, b}) {
    expected.push_back("createFileInfo " + wav);
    for (const auto& [wavChannel, targetChannel] : {std::pair{1, 0}, std::pair{0, 2}}) {
      expected.insert(expected.end(),
                      {"getWavInserter " + wav + " " + t + " " + std::to_string(wavChannel) + " " +
                           std::to_string(targetChannel) + " 900000 1",
                       "setInsertParameter 20", "setSourceStart 0", "setTargetPosition 10", "setLastOffset 39", "start",
                       "release"});
    }
  }
  EXPECT_EQ(r.calls, expected);
}

// A given time code places the WAV at its frame; a text that is no time
// code places it at the target's start instead of before it, where nothing
// of it would be written.
TEST_F(AudioInserter, AGivenTimeCodeOrNoneAtTheTargetsStart) {
  const std::string wav = (wavs_ / "show" / "ep1_source_a.wav").string();
  const struct {
    const char* text;
    std::vector<std::string> placement;
  } cases[] = {{"10:00:00:20", {"setSourceStart 0", "setTargetPosition 20", "setLastOffset 39"}},
               {"", {"setSourceStart 0", "setTargetPosition 0", "setLastOffset 39"}},
               {"10:00", {"setSourceStart 0", "setTargetPosition 0", "setLastOffset 39"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const fx::FakeEngineRun r = tool_.run({"--target=" + target_.string(), "--root=" + media_.string(),
                                           "--sourceFile=" + wav, "--insertTc=" + std::string(c.text),
                                           "--tcSource=custom", "--channelCount=1", "--route0=1",
                                           "--crossfadeDuration=0"},
                                          kTarget, kWav);
    ASSERT_EQ(r.result.code, 0) << r.result.err;
    std::vector<std::string> placement = fx::callsAfter(r.calls, "setInsertParameter");
    EXPECT_EQ(placement, c.placement);
  }
}

TEST_F(AudioInserter, ReportsAndExitCodes) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int code;
    std::string report;
  } cases[] = {
      {"nothing", {}, {}, 4, report("4", "", "can not find target")},
      {"target only", {"--target=x"}, {}, 4, report("4", "", "can not find sourceDirectory or sourceFile")},
      {"no time code", {"--target=x", "--sourceFile=y", "--root=/", "--channelCount=1"}, {}, 4,
       report("4", "", "can not find insertTc")},
      {"no wav", args({"--channelCount=1", "--filenamePattern=none"}), {}, 5,
       report("5", target_.string(), "Source do not exists")},
      {"job failed", args({"--channelCount=1", "--route0=1", "--filenamePattern=[filename]_source_a"}),
       {{"VORLAN_FAKE_END_STATUS", "18"}, {"VORLAN_FAKE_SOURCE_FILEINFO", "getDuration=40 getAudioChannels=2"}}, 5018,
       ""},
      // A failed channel is the run's result, whatever the jobs after it do.
      {"job failed before one that ended well",
       args({"--channelCount=2", "--route0=1", "--route1=2", "--filenamePattern=[filename]_source_a"}),
       {{"VORLAN_FAKE_END_STATUS", "18,0"}, {"VORLAN_FAKE_SOURCE_FILEINFO", "getDuration=40 getAudioChannels=2"}},
       5018, ""},
      {"bad route", args({"--channelCount=1", "--route0=x", "--filenamePattern=[filename]_source_a"}), kWav, 70, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fx::FakeEngineRun r = tool_.run(c.args, kTarget, c.env);
    EXPECT_EQ(r.result.code, c.code) << r.result.err;
    if (!c.report.empty()) EXPECT_EQ(r.result.err, c.report);
  }
  const fs::path missing = media_ / "missing.mov";
  std::vector<std::string> noTarget = args({"--channelCount=1", "--filenamePattern=x"});
  noTarget[0] = "--target=" + missing.string();
  const fx::FakeEngineRun r = tool_.run(noTarget, kTarget);
  EXPECT_EQ(r.result.code, 6);
  EXPECT_EQ(r.result.err, report("6", missing.string(), "Target do not exists"));
  EXPECT_EQ(tool_.run({"--help"}, kTarget).result.code, 1);
}

}  // namespace
