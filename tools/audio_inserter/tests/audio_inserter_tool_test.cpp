// vorlan_audio_inserter against the engine stand-in: the jobs it makes for
// the routed WAV channels, in order, its JSON report and its exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../../rewrap/tests/fake_engine_run.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

// 100 frames at 25 from 10:00:00:00 with four channels; the WAVs ("source"
// in their names) 40 frames from 10:00:00:10, two channels, their time code
// and length in samples at 48 kHz as a WAV's file info counts them.
const std::string kTarget =
    "getDuration=100 getTimecode=900000 getTimebase=25 getTcTimebase=25 getRateNumerator=25 getRateDenominator=1 "
    "getDropFlag=0 getAudioChannels=4";
const std::map<std::string, std::string> kWav = {
    {"VORLAN_FAKE_SOURCE_FILEINFO", "getTimecode=1728019200 getTcTimebase=48000 getTimebase=48000 getDuration=76800 getAudioChannels=2"}};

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
                           std::to_string(targetChannel) + " 900010 1",
                       "setInsertParameter 20", "setSourceStart 10", "setTargetPosition 10", "setLastOffset 39", "start",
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
  } cases[] = {{"10:00:00:20", {"setSourceStart 20", "setTargetPosition 20", "setLastOffset 39"}},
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

// The insert covers the frames the WAV's samples fill, cut by the 48 kHz
// cadence of the target's rate, and none past the target's end; a WAV too
// short for one frame is inserted nowhere.
TEST_F(AudioInserter, TheInsertEndsWhereTheWavsSoundDoes) {
  const std::string wav = (wavs_ / "show" / "ep1_source_a.wav").string();
  const std::string ntsc =
      "getDuration=100 getTimecode=0 getTimebase=30 getTcTimebase=30 getRateNumerator=30000 getRateDenominator=1001 "
      "getDropFlag=0 getAudioChannels=4";
  const struct {
    const char* name;
    std::string target, at;
    int64_t samples;
    std::vector<std::string> placement;  // empty: no WAV job
    int64_t wavStart = 0;  // the target frame, in time-code frames, of the WAV's frame 0
  } cases[] = {
      {"whole frames", kTarget, "10:00:00:10", 40 * 1920, {"setSourceStart 10", "setTargetPosition 10", "setLastOffset 39"}, 900010},
      {"a frame less one sample", kTarget, "10:00:00:10", 40 * 1920 - 1,
       {"setSourceStart 10", "setTargetPosition 10", "setLastOffset 38"}, 900010},
      {"a part of a frame more", kTarget, "10:00:00:10", 40 * 1920 + 1919,
       {"setSourceStart 10", "setTargetPosition 10", "setLastOffset 39"}, 900010},
      {"longer than the target's rest", kTarget, "10:00:00:10", 200 * 1920,
       {"setSourceStart 10", "setTargetPosition 10", "setLastOffset 89"}, 900010},
      {"starting before the target", kTarget, "09:59:59:20", 40 * 1920,
       {"setSourceStart 0", "setTargetPosition 0", "setLastOffset 34"}, 899995},
      {"29.97: five frames of the cadence", ntsc, "00:00:00:02", 8008,
       {"setSourceStart 2", "setTargetPosition 2", "setLastOffset 4"}, 2},
      {"29.97: a sample short of the fifth", ntsc, "00:00:00:02", 8007,
       {"setSourceStart 2", "setTargetPosition 2", "setLastOffset 3"}, 2},
      // Four frames by the WAV's own count (1602, 1601, 1602, 1601), but
      // frames 2 to 5 of the target take 1602, 1601, 1602 and 1602.
      {"29.97: the fourth frame where it lands a sample short", ntsc, "00:00:00:02", 6406,
       {"setSourceStart 2", "setTargetPosition 2", "setLastOffset 2"}, 2},
      {"less than a frame", kTarget, "10:00:00:10", 1000, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fx::FakeEngineRun r = tool_.run(
        {"--target=" + target_.string(), "--root=" + media_.string(), "--sourceFile=" + wav, "--insertTc=" + c.at,
         "--tcSource=custom", "--channelCount=1", "--route0=1", "--crossfadeDuration=0"},
        c.target,
        {{"VORLAN_FAKE_SOURCE_FILEINFO", "getTimebase=48000 getDuration=" + std::to_string(c.samples) +
                                             " getAudioChannels=2"}});
    ASSERT_EQ(r.result.code, 0) << r.result.err;
    EXPECT_EQ(fx::callsAfter(r.calls, "setInsertParameter"), c.placement);
    std::vector<std::string> jobs;
    for (const std::string& call : r.calls)
      if (call.rfind("getWavInserter", 0) == 0) jobs.push_back(call);
    ASSERT_EQ(jobs.size(), c.placement.empty() ? 0u : 1u);
    if (!jobs.empty()) EXPECT_EQ(jobs[0], "getWavInserter " + wav + " " + target_.string() + " 0 0 " +
                                              std::to_string(c.wavStart) + " 1");
  }
}

// A route writes a WAV channel counted from 1 that the WAV has into a
// channel the target has; one WAV channel may feed several target channels.
TEST_F(AudioInserter, RoutesAtTheEdgesOfBothFiles) {
  const std::string wav = (wavs_ / "show" / "ep1_source_a.wav").string(), t = target_.string();
  const struct {
    const char* name;
    std::vector<std::string> routes;
    std::vector<std::string> jobs;
  } cases[] = {
      {"0, negative, past the WAV's and past the target's channels",
       {"--channelCount=6", "--route0=0", "--route1=-1", "--route2=3", "--route3=2", "--route4=1"},
       {"getWavInserter " + wav + " " + t + " 1 3 900010 1"}},
      {"one WAV channel twice",
       {"--channelCount=2", "--route0=1", "--route1=1"},
       {"getWavInserter " + wav + " " + t + " 0 0 900010 1", "getWavInserter " + wav + " " + t + " 0 1 900010 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"--target=" + t, "--root=" + media_.string(), "--sourceFile=" + wav,
                                          "--insertTc=", "--tcSource=wavTc"};
    arguments.insert(arguments.end(), c.routes.begin(), c.routes.end());
    const fx::FakeEngineRun r = tool_.run(arguments, kTarget, kWav);
    ASSERT_EQ(r.result.code, 0) << r.result.err;
    std::vector<std::string> jobs;
    for (const std::string& call : r.calls)
      if (call.rfind("getWavInserter", 0) == 0) jobs.push_back(call);
    EXPECT_EQ(jobs, c.jobs);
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
       {{"VORLAN_FAKE_END_STATUS", "18"}, {"VORLAN_FAKE_SOURCE_FILEINFO", "getDuration=76800 getAudioChannels=2"}}, 5018,
       ""},
      // A failed channel is the run's result, whatever the jobs after it do.
      {"job failed before one that ended well",
       args({"--channelCount=2", "--route0=1", "--route1=2", "--filenamePattern=[filename]_source_a"}),
       {{"VORLAN_FAKE_END_STATUS", "18,0"}, {"VORLAN_FAKE_SOURCE_FILEINFO", "getDuration=76800 getAudioChannels=2"}},
       5018, ""},
      {"bad route", args({"--channelCount=1", "--route0=x", "--filenamePattern=[filename]_source_a"}), kWav, 70, ""},
      {"cross-fade below zero",
       args({"--channelCount=1", "--route0=1", "--filenamePattern=[filename]_source_a", "--crossfadeDuration=-1"}),
       kWav, 22, report("22", target_.string(), "Wrong params")},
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
