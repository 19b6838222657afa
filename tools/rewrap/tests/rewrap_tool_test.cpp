// vorlan_rewrap against the engine stand-in: the calls it makes on the
// rewrap job, in order, what it writes to standard error and its exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fake_engine_run.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

// A 4-channel ProRes MOV in two stereo tracks, time code 10:00:00:00 at 25.
const std::string kSource =
    "getDuration=50 getTimecode=900000 getTimebase=25 getTcTimebase=25 getDropFlag=0 getWrapper=0 getCodec=0 "
    "getAudioChannels=4 getAudioTracks=2 getChannelsInTrack0=2 getChannelsInTrack1=2 getChannelType0=1 "
    "getChannelType1=2 getAudioBitsPerSample=24 getEndianness=0 getTapeId=REEL01";

// Each test gets a fresh copy of the tool and fresh input and output folders, so nothing carries
// over between tests. The source file holds only the word "source"; what the tool learns about its
// media comes from the text handed to run.
class Rewrap : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(in_ / "a" / "b");
    std::ofstream(source_) << "source";
  }
  // The order matters: --source stays first and, without extras, --root stays last, and some tests
  // replace these two by position.
  std::vector<std::string> args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> all = {"--source=" + source_.string(), "--targetDirectory=" + out_.str(),
                                    "--filenamePattern=[filename]_rw", "-cbr=0", "--dstWrapper=MOV",
                                    "--root=" + in_.str()};
    // An extra "name=value" replaces the base option of that name.
    for (const std::string& option : extra) {
      const size_t equals = option.find('=');
      // The equals sign is part of the compared prefix, so "--route1=" cannot match "--route10=".
      // An extra without one, such as "--override", removes nothing and is just added.
      if (equals != std::string::npos)
        std::erase_if(all, [&](const std::string& a) { return a.rfind(option.substr(0, equals + 1), 0) == 0; });
      all.push_back(option);
    }
    return all;
  }
  // The folders a/b below the root are mirrored into the output folder, and the name pattern turns
  // clip into clip_rw. An empty ending gives the name of an opAtom target, which is a folder.
  std::string target(const std::string& ending = ".mov") const {
    return (out_ / "a" / "b").string() + "/clip_rw" + ending;
  }
  fx::FakeEngineTool tool_{"vorlan_rewrap"};
  fx::TempDir in_, out_;
  // Built from in_, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  fs::path source_ = in_ / "a" / "b" / "clip.mov";
};

TEST_F(Rewrap, AsSourceRunSetsTheJobInOrderAndWritesTheTarget) {
  const fx::FakeEngineRun r = tool_.run(args(), kSource);
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  EXPECT_EQ(r.result.err, target());
  EXPECT_EQ(r.result.out, "");
  // The getRewraper line reads wrapper 0, bit rate 0, both paths, 4 channels and 24 bits, then the
  // fixed arguments: 1, two null pointers shown as 0, and true shown as 1. Time code 900000 is 10
  // hours of 3600 seconds at 25 frames.
  const std::vector<std::string> expected = {
      "createFileInfo " + source_.string(),
      "getRewraper 0 0 " + source_.string() + " " + target() + " 4 24 1 0 0 1",
      "setTimecode 25 900000 0 25",
      "setFrameCount 50",
      "setAudioTrack 0 2 1,2 0 24 -1",
      "setAudioTrack 1 2 1,2 0 24 -1",
      "setAudioRoute 0 0",
      "setAudioRoute 1 1",
      "setAudioRoute 2 2",
      "setAudioRoute 3 3",
      "start",
      "release"};
  // The whole list is compared, so an added, missing or moved engine call fails the test. The
  // release after start shows that the job is given back once it has run.
  EXPECT_EQ(r.calls, expected);
  EXPECT_TRUE(fs::is_directory(out_ / "a" / "b"));
}

// audio holds the calls between setFrameCount and start: first the tracks, then the routes.
struct AudioCase {
  const char* name;
  std::vector<std::string> options;
  std::string fileInfo;
  int channels;  // the target channel count the job is asked for
  std::vector<std::string> audio;
};

TEST_F(Rewrap, TrackTypesAndRoutesGiveTheirTracksAndRoutes) {
  // The pairs added at the end repeat names already in kSource; the expected results go by the
  // added values.
  const std::string three = kSource + " getAudioChannels=3 getAudioTracks=0";
  const std::string two = kSource + " getAudioChannels=2 getAudioTracks=1";
  const std::string eight = kSource + " getAudioChannels=8";
  // Three channels as stereo round up to two tracks and four outputs, the last one silent. With
  // channelCount 3, "as source" takes two whole stereo tracks and so asks for 4 channels. In the
  // discrete row route9 has no effect, because only outputs 0 to 3 are routed.
  const AudioCase cases[] = {
      {"stereo of two", {"--audioTrackType=stereo", "--channelCount=2"}, kSource, 2,
       {"setAudioTrack 0 2 65537,65537 0 24 -1", "setAudioRoute 0 0", "setAudioRoute 1 1"}},
      {"stereo of three", {"--audioTrackType=stereo"}, three, 4,
       {"setAudioTrack 0 2 65537,65537 0 24 -1", "setAudioTrack 1 2 65537,65537 0 24 -1", "setAudioRoute 0 0",
        "setAudioRoute 1 1", "setAudioRoute 2 2", "setAudioRoute 3 64"}},
      {"5:1 of eight", {"--audioTrackType=5:1"}, eight, 8,
       {"setAudioTrack 0 6 42,42,42,42,42,42 0 24 -1", "setAudioTrack 6 1 42 0 24 -1",
        "setAudioTrack 7 1 42 0 24 -1", "setAudioRoute 0 0", "setAudioRoute 1 1", "setAudioRoute 2 2",
        "setAudioRoute 3 3", "setAudioRoute 4 4", "setAudioRoute 5 5", "setAudioRoute 6 6", "setAudioRoute 7 7"}},
      {"5:1 of two", {"--audioTrackType=5:1"}, two, 6,
       {"setAudioTrack 0 6 42,42,42,42,42,42 0 24 -1", "setAudioRoute 0 0", "setAudioRoute 1 1",
        "setAudioRoute 2 64", "setAudioRoute 3 64", "setAudioRoute 4 64", "setAudioRoute 5 64"}},
      {"as source stops at the count", {"--channelCount=3"}, kSource, 4,
       {"setAudioTrack 0 2 1,2 0 24 -1", "setAudioTrack 1 2 1,2 0 24 -1", "setAudioRoute 0 0", "setAudioRoute 1 1",
        "setAudioRoute 2 2", "setAudioRoute 3 3"}},
      {"last channel count wins", {"--audioTrackType=mono", "--channelCount=4", "--channelCount=2"}, kSource, 2,
       {"setAudioTrack 0 1 42 0 24 -1", "setAudioTrack 1 1 42 0 24 -1", "setAudioRoute 0 0", "setAudioRoute 1 1"}},
      {"routes beyond the source are silence",
       {"--audioTrackType=discrete", "--route1=5", "--route2=-1", "--route3=0", "--route9=1"}, kSource, 4,
       {"setAudioTrack 0 1 65536 0 24 -1", "setAudioTrack 1 1 65536 0 24 -1", "setAudioTrack 2 1 65536 0 24 -1",
        "setAudioTrack 3 1 65536 0 24 -1", "setAudioRoute 0 0", "setAudioRoute 1 64", "setAudioRoute 2 64",
        "setAudioRoute 3 0"}},
      {"unknown track type sets nothing", {"--audioTrackType=quad"}, kSource, 4, {}},
      {"no audio gives 24 bits", {}, "getDuration=50 getTimebase=25 getAudioBitsPerSample=16", 0, {}},
  };
  for (const AudioCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fx::FakeEngineRun r = tool_.run(args(c.options), c.fileInfo);
    ASSERT_EQ(r.result.code, 0) << r.result.err;
    // Guards the index below: the first call describes the source, so the request for the job is
    // the second.
    ASSERT_GE(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[1], "getRewraper 0 0 " + source_.string() + " " + target() + " " +
                              std::to_string(c.channels) + " 24 1 0 0 1");
    std::vector<std::string> audio;
    for (const std::string& call : fx::callsAfter(r.calls, "setFrameCount")) audio.push_back(call);
    EXPECT_EQ(audio, c.audio);
  }
}

TEST_F(Rewrap, SettingsFileReplacesTheOwnSetUp) {
  const fs::path settings = in_ / "mixed5.1.json";
  // Labels are read by their leading digits, so "7abc" gives 7. The empty track element is skipped
  // without using up a track number. A channelCount of 0 gives one channel, labelled 0 because the
  // four labels are already used up.
  std::ofstream(settings) << R"({"audio": {"channelCount": 3, "labels": [1, "2", 3, "7abc"],
    "tracks": [{"channelCount": 2}, {}, {"channelCount": 2}, {"channelCount": 0}],
    "audioRouting": {"channels": [{"routed": 2}, {}, {"routed": "1"}, {"routed": 4}, {"routed": 1}]}}})";
  const std::string two = kSource + " getAudioChannels=2 getAudioTracks=1";
  const fx::FakeEngineRun r = tool_.run(args({"--audioSettings=" + settings.string(), "--route0=1"}), two);
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  EXPECT_EQ(r.result.out, "");
  // The 6 comes from the file name ending in mixed5.1.json, not from the channelCount of 3 in the
  // file or the two channels of the source.
  EXPECT_EQ(r.calls[1], "getRewraper 0 0 " + source_.string() + " " + target() + " 6 24 1 0 0 1");
  // channelCount 3 allows three routes: 2 becomes source 1, the empty element is skipped, "1"
  // becomes 0, and 4 lies beyond the two source channels and becomes 64. The fifth element is not
  // reached.
  const std::vector<std::string> expected = {
      "setAudioTrack 0 2 1,2 0 24 -1", "setAudioTrack 1 2 3,7 0 24 -1", "setAudioTrack 2 1 0 0 24 -1",
      "setAudioRoute 0 1", "setAudioRoute 1 0", "setAudioRoute 2 64"};
  EXPECT_EQ(fx::callsAfter(r.calls, "setFrameCount"), expected);
}

TEST_F(Rewrap, SettingsFileFailuresOfTheSecondPassArePrintedAndTheJobRuns) {
  const fs::path settings = in_ / "audio.json";
  // This file passes the check made before the job, since it has a channelCount, but the label
  // "abc" is not a number and fails when the settings are applied.
  std::ofstream(settings) << R"({"audio": {"channelCount": 2, "labels": ["abc"], "tracks": [{"channelCount": 1}],
    "audioRouting": {"channels": [{"routed": 1}]}}})";
  const fx::FakeEngineRun r = tool_.run(args({"--audioSettings=" + settings.string()}), kSource);
  EXPECT_EQ(r.result.code, 0);
  EXPECT_EQ(r.result.out, "can not read file with settings invalid stoi argument\n");
  // The label fails before the first track or route is set, so the job starts with neither.
  EXPECT_EQ(fx::callsAfter(r.calls, "setFrameCount"), std::vector<std::string>{});
}

// Sound tracks the source has too few channels for, when none of them can
// be set, would leave the target without sound: the rewrap is refused with
// 22 before the job is made; a file whose first track fits still rewraps.
TEST_F(Rewrap, SettingsWhoseTracksTheSourceCannotFillAreRefused) {
  // The source has four channels, so 6 and 5 do not fit, and the empty element asks for nothing.
  // In the third row the first track fits, which is enough. The last row is accepted for its file
  // name.
  const struct {
    const char* file;
    const char* tracks;
    int code;
  } cases[] = {
      {"audio.json", R"([{"channelCount": 6}])", 22},
      {"audio.json", R"([{}, {"channelCount": 5}])", 22},
      {"audio.json", R"([{"channelCount": 4}, {"channelCount": 2}])", 0},
      {"mixed5.1.json", R"([{"channelCount": 6}])", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.tracks);
    const fs::path settings = in_ / c.file;
    std::ofstream(settings) << R"({"audio": {"channelCount": 4, "labels": [1, 2, 3, 4, 5, 6], "tracks": )" << c.tracks
                            << R"(, "audioRouting": {"channels": [{"routed": 1}]}}})";
    const fx::FakeEngineRun r = tool_.run(args({"--audioSettings=" + settings.string()}), kSource);
    EXPECT_EQ(r.result.code, c.code) << r.result.err;
    const bool rewrapped = std::any_of(r.calls.begin(), r.calls.end(),
                                       [](const std::string& call) { return call.rfind("getRewraper", 0) == 0; });
    EXPECT_EQ(rewrapped, c.code == 0);
    if (c.code != 0) {
      EXPECT_EQ(r.result.err, source_.string());
      EXPECT_NE(r.result.out.find("no track of it fits the source's 4 sound channels"), std::string::npos)
          << r.result.out;
      // The refusal comes before the target folder is made. The refused rows have to stand first,
      // because an accepted run creates out_/a and this check would then fail in a later row.
      EXPECT_FALSE(fs::exists(out_ / "a"));
    }
  }
}

// A "?" in err marks a text that is not compared, only searched for the target path, which must
// not be in it. jobMade is checked by counting the "start" calls, so it means a job that was run.
struct ExitCase {
  const char* name;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> env;
  int code;
  std::string err;  // "" for none; "@source" / "@target" for the paths
  bool jobMade;
};

TEST_F(Rewrap, ExitCodesAndTheirPaths) {
  const fs::path bad = in_ / "bad.json";
  // The channels array without a channelCount makes the check throw before a job is asked for.
  std::ofstream(bad) << R"({"audio": {"audioRouting": {"channels": []}}})";
  const auto without = [&](const std::string& prefix) {
    std::vector<std::string> all = args();
    std::erase_if(all, [&](const std::string& a) { return a.rfind(prefix, 0) == 0; });
    return all;
  };
  std::vector<std::string> unreadable = args();
  unreadable[0] = "--source=" + (in_ / "unreadable.mov").string();
  // End statuses 16 and -1 count as success, while 15 is added to 5000. Without a target directory
  // the root still satisfies the tool's first check, so the run ends with 70 and not 65. A missing
  // root gives 78 because the option table marks it as required.
  const ExitCase cases[] = {
      {"help", {"--help", "--bogus"}, {}, 1, "", false},
      {"ended with 16", args(), {{"VORLAN_FAKE_END_STATUS", "16"}}, 0, "@target", true},
      {"ended with -1", args(), {{"VORLAN_FAKE_END_STATUS", "-1"}}, 0, "@target", true},
      {"ended with 15", args(), {{"VORLAN_FAKE_END_STATUS", "15"}}, 5015, "@target", true},
      // 4999 cannot cross as an exit status and arrives as a failure (4).
      {"no job", args(), {{"VORLAN_FAKE_NO_JOB", "-1"}}, 4, "@target", false},
      {"unknown container", args({"--dstWrapper=AVI"}), {{"VORLAN_FAKE_NO_JOB", "3"}}, 5003, "@target.Unknown",
       false},
      {"no source info", unreadable, {}, 5003, "@unreadable", false},
      {"no root", without("--root="), {}, 78, "?", false},
      {"no cbr", without("-cbr="), {}, 70, "?", false},
      {"no target directory", without("--targetDirectory="), {}, 70, "?", false},
      {"cbr not a number", args({"-cbr=x"}), {}, 70, "?", false},
      {"negative channel count", args({"--audioTrackType=mono", "--channelCount=-2"}), {}, 70, "?", false},
      {"settings without channel count", args({"--audioSettings=" + bad.string()}), {}, 70, "?", false},
      {"missing settings file", args({"--audioSettings=" + (in_ / "none.json").string()}), {}, 70, "?", false},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fx::FakeEngineRun r = tool_.run(c.arguments, kSource, c.env);
    EXPECT_EQ(r.result.code, c.code) << r.result.err;
    const std::map<std::string, std::string> paths = {
        {"@target", target()}, {"@target.Unknown", target(".Unknown")},
        {"@unreadable", (in_ / "unreadable.mov").string()}, {"", ""}};
    if (c.err == "?") {
      EXPECT_EQ(r.result.err.find(target()), std::string::npos);
    } else {
      EXPECT_EQ(r.result.err, paths.at(c.err));
    }
    EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "start"), c.jobMade ? 1 : 0);
  }
}

// The target is written once and shared by the three runs, so each of them has to leave "old" in
// place for the next one to prove anything.
TEST_F(Rewrap, ExistingTargetIsKeptWithoutOverrideAndReplacedWithIt) {
  fs::create_directories(out_ / "a" / "b");
  std::ofstream(target()) << "old";
  fx::FakeEngineRun r = tool_.run(args(), kSource);
  EXPECT_EQ(r.result.code, 11);
  EXPECT_EQ(r.result.err, target());
  EXPECT_EQ(fx::readFile(target()), "old");
  // A failing job with "override" leaves the old file in place.
  r = tool_.run(args({"--override"}), kSource, {{"VORLAN_FAKE_END_STATUS", "15"}});
  EXPECT_EQ(r.result.code, 5015);
  EXPECT_EQ(fx::readFile(target()), "old");
  // Never set aside: the engine puts the new file over it once complete
  // (the stand-in writes nothing, so the old one stays).
  r = tool_.run(args({"--override"}), kSource);
  EXPECT_EQ(r.result.code, 0);
  EXPECT_EQ(fx::readFile(target()), "old");
  EXPECT_FALSE(fs::exists(target() + ".vorlan-previous"));
}

// A clip that a killed run had moved aside comes back under its name before
// anything else happens; what that run left there is dropped.
TEST_F(Rewrap, AClipLeftAsideByAKilledRunComesBackFirst) {
  const fs::path clip = target("");
  const fs::path aside = target(".vorlan-previous");
  const struct {
    const char* name;
    std::vector<std::string> extra;
    std::map<std::string, std::string> env;
    int code;
  } cases[] = {
      {"without override", {}, {}, 11},
      {"with override and a failing job", {"--override"}, {{"VORLAN_FAKE_END_STATUS", "15"}}, 5015},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A run changes both folders, so each row builds them anew: the old clip set aside, and a
    // partial file under the clip's own name.
    fs::remove_all(out_ / "a");
    fs::create_directories(clip);
    fs::create_directories(aside);
    std::ofstream(clip / ".clip_rw_V01.mxf.partial") << "partial";
    std::ofstream(aside / "clip_rw_V01.mxf") << "old";
    std::vector<std::string> all = args({"--dstWrapper=opAtom MXF"});
    all.insert(all.end(), c.extra.begin(), c.extra.end());
    const fx::FakeEngineRun r = tool_.run(all, kSource, c.env);
    EXPECT_EQ(r.result.code, c.code) << r.result.err;
    EXPECT_EQ(r.result.err, clip.string());
    ASSERT_TRUE(fs::exists(clip / "clip_rw_V01.mxf"));
    // Both rows end without a new target, with 11 or 5015, so the old clip must be back under its
    // name. The first row shows that this does not depend on --override.
    EXPECT_EQ(fx::readFile(clip / "clip_rw_V01.mxf"), "old");
    EXPECT_FALSE(fs::exists(clip / ".clip_rw_V01.mxf.partial"));
    EXPECT_FALSE(fs::exists(aside));
  }
}

// With the root at the source's own folder there is nothing left to mirror, and a source outside
// the root goes straight into the output folder. A closing slash on the root makes no difference.
TEST_F(Rewrap, TargetFolderMirrorsTheSourceBelowTheRootOnly) {
  struct Case {
    std::string root;
    std::string folder;
  } cases[] = {{in_.str(), (out_ / "a" / "b").string()},
               {in_.str() + "/", (out_ / "a" / "b").string()},
               {in_.str() + "/a/b", out_.str()},
               {"/elsewhere", out_.str()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    std::vector<std::string> all = args();
    all.back() = "--root=" + c.root;
    const fx::FakeEngineRun r = tool_.run(all, kSource);
    EXPECT_EQ(r.result.code, 0);
    EXPECT_EQ(r.result.err, c.folder + "/clip_rw.mov");
  }
  // An empty target directory is the working folder, not the root.
  const fx::FakeEngineRun r = tool_.run(args({"--targetDirectory=", "--root=/elsewhere"}), kSource);
  EXPECT_EQ(r.result.code, 0);
  EXPECT_EQ(r.result.err, "./clip_rw.mov");
}

TEST_F(Rewrap, WrapperNamesGiveTheirExtensionsAndJpeg2000Op1aItsTrackOption) {
  const struct {
    const char* wrapper;
    const char* ending;
    int kind;
  } cases[] = {{"op1A MXF", ".mxf", 2}, {"MP4", ".mp4", 1}, {"opAtom MXF", "", 4}};
  // The added pairs describe an Op1a source in JPEG 2000. The track option is expected for all
  // three target wrappers, since the tool decides by the source.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wrapper);
    const fx::FakeEngineRun r =
        tool_.run(args({std::string("--dstWrapper=") + c.wrapper}), kSource + " getWrapper=2 getCodec=9");
    EXPECT_EQ(r.result.err, target(c.ending));
    ASSERT_GE(r.calls.size(), 5u);
    // "getRewraper " is twelve characters long, so fourteen take in one digit and the space after
    // it; a kind with two digits would need a longer cut.
    EXPECT_EQ(r.calls[1].substr(0, 14), "getRewraper " + std::to_string(c.kind) + " ");
    // Fifth in the list, after the calls that describe the source, make the job and set its time
    // code and frame count.
    EXPECT_EQ(r.calls[4], "setOp1aTrackOption 1");
  }
}

}  // namespace
