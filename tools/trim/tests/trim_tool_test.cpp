// vorlan_trim against the engine stand-in: the calls it makes on the trim
// job, in order, what it writes to standard error and its exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../../rewrap/tests/fake_engine_run.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

// 100 frames at 25 from 10:00:00:00, two stereo tracks.
const std::string kSource =
    "getDuration=100 getTimecode=900000 getTimebase=25 getTcTimebase=25 getDropFlag=0 getWrapper=0 getCodec=0 "
    "getBitrate=7 getAudioChannels=4 getAudioTracks=2 getChannelsInTrack0=2 getChannelsInTrack1=2 "
    "getChannelType0=1 getChannelType1=2 getChannelType2=3 getChannelType3=4 getAudioBitsPerSample=24 "
    "getEndianness=0";

// GoogleTest builds a new fixture for each test, so the folders and the source clip start afresh
// there. Runs inside one test share them, which is why some loops below clear or rewrite files
// between cases.
class Trim : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(in_ / "a");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a tool run can look at it.
    std::ofstream(source_) << "source";
  }
  // The source option has to stay first: the exit code test replaces element 0 to point the tool
  // at another file. Extra options go behind the four fixed ones.
  std::vector<std::string> args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> all = {"--source=" + source_.string(), "--targetDirectory=" + out_.str(),
                                    "--filenamePattern=cut", "--root=" + in_.str()};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }
  // The clip lies in folder a below the root, and that folder is repeated under the target
  // directory. The pattern "cut" has no extension, so the source's .mxf is added.
  std::string target() const { return (out_ / "a" / "cut.mxf").string(); }
  fx::FakeEngineTool tool_{"vorlan_trim"};
  fx::TempDir in_, out_;
  // Built from in_, so it has to be declared after it; members are initialised in order of
  // declaration.
  fs::path source_ = in_ / "a" / "clip.mxf";
};

TEST_F(Trim, WholeFileRunSetsTheJobInOrder) {
  const fx::FakeEngineRun r = tool_.run(args(), kSource);
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  // A successful run also writes to standard error: the target's path and nothing else, without a
  // line break.
  EXPECT_EQ(r.result.err, target());
  // The start 900000 is 10 hours * 3600 * 25. The four channel types are dealt out by track size,
  // two to each track, giving 1,2 and 3,4, and each channel is routed to itself. Since the whole
  // list is compared, an extra, missing or reordered call fails the test.
  const std::vector<std::string> expected = {
      "createFileInfo " + source_.string(),
      "getTrimmer 7 " + source_.string() + " " + target() + " 0 4 24 1 0 0 0",
      "setTimecode 25 900000 0 25",
      "addSegment 0 100 0 0 0",
      "setAudioTrack 0 2 1,2 0 24 0",
      "setAudioTrack 1 2 3,4 0 24 0",
      "setAudioRoute 0 0",
      "setAudioRoute 1 1",
      "setAudioRoute 2 2",
      "setAudioRoute 3 3",
      "start",
      "release"};
  EXPECT_EQ(r.calls, expected);
}

// The out point is inclusive and the segment is written as first frame and count, so 10 to 19
// gives "10 10". The job's time code is the file's start plus the first frame. For time codes the
// start is subtracted first: 10:00:01:00 is 900025, so frame 25, and 10:00:03:24 is frame 99,
// which makes 75 frames.
TEST_F(Trim, RangesFromFramesAndTimeCodes) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    // Appended behind kSource, so a key given here repeats one already there, and the expected
    // values depend on the later one winning.
    std::string extraInfo;
    // Drop frame at 30 skips two labels a minute except each tenth: 00:10:00:00 is 18000 - 18 =
    // 17982, frame 12 of a file starting at 17970. Past midnight a day is added before
    // subtracting: 5 + 2160000 - 2159990 = 15 at 25 frames. The time code handed to the job stays
    // unwrapped, as 2160005. A drop frame day has 2589408 frames, so label 10 there becomes
    // 2589418, frame 40.
    std::string timecode, segment;
  } cases[] = {
      {"frames", {"--inPoint=10", "--outPoint=19"}, "", "setTimecode 25 900010 0 25", "addSegment 10 10 0 0 0"},
      {"text after the digits", {"--inPoint= 12abc"}, "", "setTimecode 25 900012 0 25", "addSegment 12 88 0 0 0"},
      {"time codes win", {"--inPoint=1", "--outPoint=2", "--startTimecode=10:00:01:00", "--endTimecode=10:00:03:24"},
       "", "setTimecode 25 900025 0 25", "addSegment 25 75 0 0 0"},
      {"last frame by time code", {"--endTimecode=10:00:03:24"}, "", "setTimecode 25 900000 0 25",
       "addSegment 0 100 0 0 0"},
      {"short text is 00:00:00:00", {"--startTimecode=1:00:00:00"}, " getTimecode=0", "setTimecode 25 0 0 25",
       "addSegment 0 100 0 0 0"},
      {"the file's drop flag decides",
       {"--startTimecode=00:10:00:00", "--endTimecode=00:10:00;09"},
       " getTimecode=17970 getTimebase=30 getTcTimebase=30 getDropFlag=1", "setTimecode 30 17982 1 30",
       "addSegment 12 10 0 0 0"},
      // From 23:59:59:15 the file's time code runs on from 00:00:00:00.
      {"after midnight", {"--startTimecode=00:00:00:05", "--endTimecode=00:00:00:09"}, " getTimecode=2159990",
       "setTimecode 25 2160005 0 25", "addSegment 15 5 0 0 0"},
      {"across midnight", {"--startTimecode=23:59:59:20", "--endTimecode=00:00:01:00"}, " getTimecode=2159990",
       "setTimecode 25 2159995 0 25", "addSegment 5 31 0 0 0"},
      {"after midnight in drop frame", {"--startTimecode=00:00:00;10", "--endTimecode=00:00:00;19"},
       " getTimecode=2589378 getTimebase=30 getTcTimebase=30 getDropFlag=1", "setTimecode 30 2589418 1 30",
       "addSegment 40 10 0 0 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fx::FakeEngineRun r = tool_.run(args(c.options), kSource + c.extraInfo);
    ASSERT_EQ(r.result.code, 0) << r.result.err;
    // Guards the two indexed reads below. As an ASSERT it leaves the whole test, so later cases do
    // not run after a failure here.
    ASSERT_GE(r.calls.size(), 4u);
    // Entries 0 and 1 are createFileInfo and getTrimmer, so the time code and the segment are
    // found at 2 and 3.
    EXPECT_EQ(r.calls[2], c.timecode);
    EXPECT_EQ(r.calls[3], c.segment);
  }
}

TEST_F(Trim, ExitCodesAndTheirPaths) {
  std::vector<std::string> unreadable = args();
  unreadable[0] = "--source=" + (in_ / "unreadable.mxf").string();
  // The file has frames 0 to 99, so 10:00:04:00, frame 100, is already outside. The skipped end
  // label is tried on 3000 frames, so that its place near frame 1800 lies inside the file and the
  // label itself is the reason for the refusal.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> env;
    // Engine failures are reported as 5000 plus the engine's own status, so 12 ends as 5012. The
    // 32-bit cases end in 70: -1 to 2147483646 counts 2147483648 frames, one more than fits, while
    // 2147483600 to 2147483647 counts only 48 but has its following frame at 2147483648. At 30000
    // frames a second, 23 hours is 2484000000.
    int code;
    std::string err;
    std::string extraInfo = "";
  } cases[] = {
      {"help without source", {"--help"}, {}, 1, ""},
      {"end one past the last frame", args({"--endTimecode=10:00:04:00"}), {}, 20, ""},
      {"end before the start", args({"--endTimecode=09:59:59:24"}), {}, 20, ""},
      {"end before a start late in the day", args({"--endTimecode=23:59:59:14"}), {}, 20, "", " getTimecode=2159990"},
      {"start on a label drop frame skips", args({"--startTimecode=00:01:00;00"}), {}, 20, "",
       " getTimecode=0 getTimebase=30 getTcTimebase=30 getDropFlag=1"},
      {"end on a label drop frame skips", args({"--endTimecode=00:01:00;01"}), {}, 20, "",
       " getTimecode=0 getTimebase=30 getTcTimebase=30 getDropFlag=1 getDuration=3000"},
      {"in point no number", args({"--inPoint=abc"}), {}, 70, "?"},
      // A range whose frame count, or the frame after its end, is past 32
      // bits is refused as a number out of range is, not passed on wrapped.
      {"range longer than 32 bits count", args({"--inPoint=-2147483648", "--outPoint=2147483647"}), {}, 70, "?"},
      {"range one frame too long", args({"--inPoint=-1", "--outPoint=2147483646"}), {}, 70, "?"},
      {"range ending on the last 32-bit frame", args({"--inPoint=2147483600", "--outPoint=2147483647"}), {}, 70,
       "?"},
      {"start time code past 32-bit frames", args({"--startTimecode=23:00:00:00"}), {}, 70, "?",
       " getTimecode=0 getTcTimebase=30000"},
      {"no pattern", {"--source=" + source_.string(), "--targetDirectory=" + out_.str(), "--root=" + in_.str()}, {},
       70, "?"},
      {"no root", {"--source=" + source_.string()}, {}, 78, "?"},
      {"no source info", unreadable, {}, 5003, (in_ / "unreadable.mxf").string()},
      {"no job", args(), {{"VORLAN_FAKE_NO_JOB", "3"}}, 5003, source_.string()},
      {"job failed", args(), {{"VORLAN_FAKE_END_STATUS", "12"}}, 5012, target()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fx::FakeEngineRun r = tool_.run(c.arguments, kSource + c.extraInfo, c.env);
    EXPECT_EQ(r.result.code, c.code) << r.result.err;
    // A "?" marks cases where only the exit code is fixed and the text on standard error is left
    // open; an empty string does demand empty output.
    if (c.err != "?") EXPECT_EQ(r.result.err, c.err);
  }
}

TEST_F(Trim, TargetNamesAndFolders) {
  fs::create_directories(in_ / "noext");
  std::ofstream(in_ / "noext" / "clip") << "x";
  // A pattern that already ends in mxf gets no extension, even without a dot, as clip_mxf shows. A
  // source outside the root loses its folder and lands directly in the target directory, and a
  // source without an extension passes none on.
  const struct {
    std::string source, pattern, root, target;
  } cases[] = {
      {source_.string(), "cut", in_.str(), target()},
      {source_.string(), "out.mxf", in_.str(), (out_ / "a" / "out.mxf").string()},
      {source_.string(), "clip_mxf", in_.str(), (out_ / "a" / "clip_mxf").string()},
      {source_.string(), "cut", "/elsewhere", (out_ / "cut.mxf").string()},
      {(in_ / "noext" / "clip").string(), "cut", in_.str(), (out_ / "noext" / "cut").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " " + c.root);
    const fx::FakeEngineRun r = tool_.run({"--source=" + c.source, "--targetDirectory=" + out_.str(),
                                           "--filenamePattern=" + c.pattern, "--root=" + c.root},
                                          kSource);
    EXPECT_EQ(r.result.code, 0);
    EXPECT_EQ(r.result.err, c.target);
  }
  std::ofstream(target()) << "old";
  // An existing target is refused with 11 unless override is given.
  EXPECT_EQ(tool_.run(args(), kSource).result.code, 11);
  // Even with override the old file has to survive a job that fails, so replacing it must wait
  // until the job has succeeded.
  EXPECT_EQ(tool_.run(args({"--override"}), kSource, {{"VORLAN_FAKE_END_STATUS", "5"}}).result.code, 5005);
  EXPECT_EQ(fx::readFile(target()), "old");
}

// An OP-Atom clip that a killed run had moved aside comes back under its
// name before anything else happens; what that run left there is dropped.
TEST_F(Trim, AClipLeftAsideByAKilledRunComesBackFirst) {
  // With wrapper 4, set below, the target path is a folder holding the clip's files, although its
  // name ends in .mxf.
  const fs::path clip = target();
  const fs::path aside = target() + ".vorlan-previous";
  const struct {
    const char* name;
    std::vector<std::string> extra;
    // Both runs end without a new clip, one refused because the restored clip exists, the other
    // failing in the engine, so the old content must be in place after either.
    int code;
  } cases[] = {{"without override", {}, 11}, {"with override and a failing job", {"--override"}, 5005}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case left, so that each starts from the same half-finished state.
    fs::remove_all(out_ / "a");
    fs::create_directories(clip);
    fs::create_directories(aside);
    std::ofstream(clip / ".cut_V01.mxf.partial") << "partial";
    std::ofstream(aside / "cut_V01.mxf") << "old";
    const fx::FakeEngineRun r = tool_.run(args(c.extra), kSource + " getWrapper=4", {{"VORLAN_FAKE_END_STATUS", "5"}});
    EXPECT_EQ(r.result.code, c.code) << r.result.err;
    EXPECT_EQ(r.result.err, clip.string());
    ASSERT_TRUE(fs::exists(clip / "cut_V01.mxf"));
    EXPECT_EQ(fx::readFile(clip / "cut_V01.mxf"), "old");
    EXPECT_FALSE(fs::exists(clip / ".cut_V01.mxf.partial"));
    EXPECT_FALSE(fs::exists(aside));
  }
}

TEST_F(Trim, SettingsFileReplacesTheDefaultAudioAndOp1aJpeg2000GetsItsOption) {
  const fs::path settings = in_ / "audio.json";
  std::ofstream(settings) << R"({"audio": {"endianness": "Big", "audioCodec": "Uncompressed PCM",
    "labels": [7, 8], "tracks": [{"channelCount": 2}], "audioRouting": {"channels": [{"routed": 4}]}}})";
  fx::FakeEngineRun r = tool_.run(args({"--audioSettings=" + settings.string()}), kSource);
  ASSERT_EQ(r.result.code, 0);
  // Routed channels count from 1 in the settings and from 0 in the engine call, so 4 becomes 3.
  // The labels 7,8 replace the source's types, Big becomes 1, and the 24 bits still come from the
  // source, as the settings name no depth.
  EXPECT_EQ(fx::callsAfter(r.calls, "addSegment"),
            (std::vector<std::string>{"setAudioRoute 0 3", "setAudioTrack 0 2 7,8 1 24 0"}));
  // Without audio tracks or channels there are no default sound calls, which leaves the option as
  // the only call expected.
  r = tool_.run(args({"--audioSettings="}), kSource + " getWrapper=2 getCodec=9 getAudioTracks=0 getAudioChannels=0");
  EXPECT_EQ(fx::callsAfter(r.calls, "addSegment"), std::vector<std::string>{"setOp1aTrackOption 1"});
  std::ofstream(settings) << "not json";
  // A settings file that cannot be opened does not stop the trim: the message goes to standard
  // output, the exit code stays 0, and the source's default tracks are not set in its place.
  r = tool_.run(args({"--audioSettings=" + (in_ / "none.json").string()}), kSource);
  EXPECT_EQ(r.result.code, 0);
  EXPECT_EQ(r.result.out, "can not read file with settings JSON Exception\n");
  EXPECT_EQ(fx::callsAfter(r.calls, "addSegment"), std::vector<std::string>{});
}

// Sound tracks the source has too few channels for, when none of them can
// be set, would leave the target without sound: the trim is refused with
// 22 before the job is made; a file whose first track fits still trims.
TEST_F(Trim, SettingsWhoseTracksTheSourceCannotFillAreRefused) {
  const fs::path settings = in_ / "audio.json";
  // The source has 4 channels. A track of 6 or 5 cannot be filled, and an entry without a channel
  // count does not count as a track that fits. In the last case the first track uses up all 4, and
  // that is enough to go ahead although nothing remains for the second.
  const struct {
    const char* name;
    const char* tracks;
    int code;
  } cases[] = {
      {"one track of six channels", R"([{"channelCount": 6}])", 22},
      {"a track without channels, then one of five", R"([{}, {"channelCount": 5}])", 22},
      {"the first of two fits", R"([{"channelCount": 4}, {"channelCount": 2}])", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(settings) << R"({"audio": {"endianness": "Little", "audioCodec": "Uncompressed PCM",
      "labels": [1, 2, 3, 4, 5, 6], "tracks": )"
                            << c.tracks << R"(, "audioRouting": {"channels": [{"routed": 1}]}}})";
    const fx::FakeEngineRun r = tool_.run(args({"--audioSettings=" + settings.string()}), kSource);
    EXPECT_EQ(r.result.code, c.code) << r.result.err;
    // getTrimmer is the call that creates the job, and rfind from position 0 tests for it as a
    // prefix, since its arguments follow in the same string.
    const bool trimmed = std::any_of(r.calls.begin(), r.calls.end(),
                                     [](const std::string& call) { return call.rfind("getTrimmer", 0) == 0; });
    EXPECT_EQ(trimmed, c.code == 0);
    if (c.code != 0) {
      // This refusal names the source on standard error, not the target; the explanation goes to
      // standard output.
      EXPECT_EQ(r.result.err, source_.string());
      EXPECT_NE(r.result.out.find("no track of it fits the source's 4 sound channels"), std::string::npos)
          << r.result.out;
      EXPECT_FALSE(fs::exists(target()));
    }
  }
}

}  // namespace
