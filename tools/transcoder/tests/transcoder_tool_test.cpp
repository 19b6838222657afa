// vorlan_transcoder against an engine stand-in beside a copy of the tool:
// the calls it makes on the transcode job, in order, its result object and
// its exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

const fs::path kBuild = fx::distDir().parent_path();

// An 8-channel 1080p25 ProRes source with time code 10:00:00:00.
const std::string kSource =
    "getWidth=1920 getHeight=1080 getRateNumerator=25000 getRateDenominator=1000 getColorSpace=1 getDuration=50 "
    "getTimecode=900000 getTimebase=25 getTcTimebase=25 getDropFlag=0 getCaptions=0 isInterlaced=0 getAudioChannels=8 "
    "getAudioTracks=2 getChannelsInTrack0=2 getChannelsInTrack1=2 getChannelType0=1 getChannelType1=2 "
    "getAudioBitsPerSample=24 getEndianness=0 getTapeId=REEL01";

// What one run leaves behind: its exit code and output, the engine's log split into lines, and the
// tool's debug text. The last two stay empty when the run wrote no such file.
struct ToolRun {
  fx::RunResult result;
  std::vector<std::string> calls;
  std::string debug;
};

// Each test gets a fresh fixture and so its own directories, but several runs inside one test
// share them. Whatever a run leaves in out_ is there for the next one.
class Transcoder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tool is copied rather than run in place, so that the library beside it is the one this
    // test controls. FailuresAndTheirResults later removes that library to see the tool fail with
    // 7.
    fs::copy_file(fx::distDir() / "plugins" / "vorlan_transcoder", tool_);
    fs::create_symlink(kBuild / "tests" / "transcoder_fake_engine" / "libtrvcore.so", dir_ / "libtrvcore.so");
    fs::create_directories(in_ / "show" / "ep1");
    // The content is of no account, since the media properties reach the engine through an
    // environment variable. The temporary stream closes at the end of the statement, so the file
    // is complete before a run.
    std::ofstream(source_) << "source";
  }

  // Options for a run that succeeds. The order matters to one caller: FailuresAndTheirResults
  // drops the second entry, --targetDirectory, by its position.
  std::vector<std::string> baseArgs() const {
    return {"--source=" + source_.string(), "--targetDirectory=" + out_.str(), "--codec=ProRes",
            "--quality=LT", "--wrapper=MOV", "--filenamePattern=[filename]_lt", "--root=" + in_.str(),
            "--tapeName=[tapeName]", "--resolution=as source", "--debug"};
  }

  ToolRun run(std::vector<std::string> args, const std::map<std::string, std::string>& env = {},
          const std::string& fileInfo = kSource) {
    const fs::path log = dir_ / "engine.log";
    // Both files are removed first because runs in one test share the directories. A run that
    // stops before it reaches the engine would otherwise seem to have made the calls of the run
    // before.
    fs::remove(log);
    fs::remove(home_ / "Documents" / "Vorlan" / "debug.txt");
    fx::RunOptions options{.home = home_.path(), .workingDir = dir_.path()};
    options.env = env;
    // Set after env is copied in, so a case cannot redirect the log or replace the file info by
    // way of env.
    options.env["VORLAN_FAKE_ENGINE_LOG"] = log.string();
    options.env["VORLAN_FAKE_FILEINFO"] = fileInfo;
    ToolRun r{fx::runProgram(tool_, args, options), {}, {}};
    // If the tool never wrote a log the stream fails to open, the loop reads nothing and calls
    // stays empty, which is a valid outcome and not an error here.
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);) r.calls.push_back(line);
    if (fs::exists(home_ / "Documents" / "Vorlan" / "debug.txt"))
      r.debug = fx::readFile(home_ / "Documents" / "Vorlan" / "debug.txt");
    return r;
  }

  // The job calls between creation and start.
  static std::vector<std::string> jobCalls(const ToolRun& r) {
    // Gives the lines after "createTranscoder" and before the first one beginning with "start",
    // leaving out both ends. Without a created job the result is empty, so an empty list alone
    // does not tell whether a job was made.
    std::vector<std::string> calls;
    bool inJob = false;
    for (const std::string& c : r.calls) {
      if (c.rfind("createTranscoder", 0) == 0) inJob = true;
      if (c.rfind("start", 0) == 0) break;
      if (inJob && c.rfind("createTranscoder", 0) != 0) calls.push_back(c);
    }
    return calls;
  }

  // Where the base options put the target: "[filename]_lt" with clip.mov gives clip_lt, and the
  // MOV wrapper gives the extension in lower case.
  std::string target() const { return (out_ / "clip_lt.mov").string(); }
  // The exact text of the tool's result object. The path goes in as it is, so callers pass it
  // through escaped() first; an empty path stands for a run refused before it had one to report.
  std::string result(int code, const std::string& path) const {
    return "{\"errorCode\":" + std::to_string(code) + ",\"filepath\":\"" + path + "\"}";
  }

  // Members are initialised in the order they are declared, and tool_ and source_ are built from
  // dir_ and in_, so the directories have to stay above them.
  fx::TempDir dir_, home_, in_, out_;
  fs::path tool_ = dir_ / "vorlan_transcoder";
  fs::path source_ = in_ / "show" / "ep1" / "clip.mov";
};

// The base options with each "--name=value" of extra replacing the base's
// option of that name.
std::vector<std::string> merged(std::vector<std::string> base, const std::vector<std::string>& extra) {
  // base changes as the loop goes, so a later extra also replaces an earlier one of the same name:
  // "--channelCount=4" followed by "--channelCount=5" leaves only the 5. Replacements move to the
  // end of the list.
  for (const std::string& option : extra) {
    // The name keeps its "=", so "--route1=" does not match "--route16=2". Without a "=", npos + 1
    // wraps to 0 and the name is empty; the test below is then needed, because an empty prefix
    // would match and erase every option.
    const std::string name = option.substr(0, option.find('=') + 1);
    if (option.find('=') != std::string::npos)
      std::erase_if(base, [&](const std::string& b) { return b.rfind(name, 0) == 0; });
    base.push_back(option);
  }
  return base;
}

// Writes each "/" as "\/", as the tool does in its result: "/a/b" becomes "\/a\/b". Nothing else
// changes, so a path that already holds a JSON escape passes through intact.
std::string escaped(std::string path) {
  std::string out;
  for (char c : path) out += c == '/' ? std::string("\\/") : std::string(1, c);
  return out;
}

TEST_F(Transcoder, ProResRunSetsTheJobInOrderAndReportsTheTarget) {
  const ToolRun r = run(baseArgs());
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  EXPECT_EQ(r.result.err, result(0, escaped(target())));
  EXPECT_EQ(r.result.out, "");
  ASSERT_GE(r.calls.size(), 3u);
  EXPECT_EQ(r.calls[0], "logger.setLevel 1");
  EXPECT_EQ(r.calls[1], "createFileInfo " + source_.string());
  EXPECT_EQ(r.calls[2], "createTranscoder 0 0 1 24 8 " + source_.string() + " " + target() + " 1 0");
  // Most values follow from kSource: size and rate as given, and time code 900000, which is 10
  // hours * 3600 s * 25 frames. The eight source channels become eight single-channel tracks, each
  // routed to the channel of its own number.
  const std::vector<std::string> expected = {
      "setCodec 2 0 0",
      "setOutputSize 1920 1080 0",
      "setPixelAspectRatio 3",
      "setFrameRate 25000 1000",
      "setDataTrack 0",
      "setTapeName [REEL01]",
      "setTimecode 25 900000 0",
      "setAudioTrack 0 1 42 0 24 0 288", "setAudioTrack 1 1 42 0 24 0 288", "setAudioTrack 2 1 42 0 24 0 288",
      "setAudioTrack 3 1 42 0 24 0 288", "setAudioTrack 4 1 42 0 24 0 288", "setAudioTrack 5 1 42 0 24 0 288",
      "setAudioTrack 6 1 42 0 24 0 288", "setAudioTrack 7 1 42 0 24 0 288",
      "setAudioRoute 0 0", "setAudioRoute 1 1", "setAudioRoute 2 2", "setAudioRoute 3 3",
      "setAudioRoute 4 4", "setAudioRoute 5 5", "setAudioRoute 6 6", "setAudioRoute 7 7",
  };
  // The whole list is compared, so a missing, added or reordered call fails here. The later tests
  // look only for single calls, which makes this the one check on order.
  EXPECT_EQ(jobCalls(r), expected);
  // The job covers all 50 frames of getDuration. Together with the next check this pins "start"
  // and "release" as the last two calls, with nothing between them.
  EXPECT_EQ(r.calls[r.calls.size() - 2], "start 0 50");
  EXPECT_EQ(r.calls.back(), "release");
  // The debug text is compared in full, down to the missing separator after "target path built".
  // Its last three lines fix the clean-up order: info, transcoder, callback.
  const std::string debugLines =
      "main\ncore is created\nparams is read\nsource: " + source_.string() +
      "\nquality: 2\nwrapper: 0\ncodec: 0\ngopSize: \nprofile: \naudioCodec: \nroot: " + in_.path().string() +
      "\nresolution: as source\nget source info\nheight: 1080\nwidth: 1920\ntarget path built" + target() +
      "\ntargetColorSpace 1\ncallback is done\ntranscoder is created\ntranscoder params setup done\n"
      "audio routing is setup done\ntranscoder started\nget res 0\nclean info\nclean transcoder\nclean callback\n";
  EXPECT_EQ(r.debug, debugLines);
}

TEST_F(Transcoder, SettingsChangeTheCallsTheyShould) {
  // Routes in this file count from 1 and may be numbers or strings: routed 2 gives "setAudioRoute
  // 0 1", routed "1" gives "setAudioRoute 1 0", and an entry without "routed" gives no call.
  // Tracks take labels in turn: the first takes 1 and 2, and the one with channelCount 0 still
  // becomes a single channel with label 3. That uses 3 of the 8 channels, so the 6 of the last
  // track no longer fit.
  const std::string settings = (dir_ / "audio.json").string();
  std::ofstream(settings) << R"({"audio":{"audioRouting":{"channels":[{"routed":2},{"routed":"1"},{}]},)"
                          << R"("endianness":"Little","audioCodec":"Uncompressed PCM","labels":[1,"2",3,4,5,6,7,8,9],)"
                          << R"("tracks":[{"channelCount":2},{"channelCount":0},{"channelCount":6}]}})";
  // Some rules the rows pin down: a quality name is read per codec, so HQ gives 3 0 0 for ProRes
  // but 202 3 0 for DNxHR. Route options count from 0, unlike the settings file, and "silence"
  // becomes 64. Five channels in stereo make two pairs and no third track, though channel 4 is
  // still routed. With 5:1 the channels left over keep their channel numbers, 6 and 7, as track
  // numbers. Routes in a settings file win over --route0.
  const struct {
    const char* name;
    std::vector<std::string> extra;
    std::vector<std::string> contains;  // job calls that must be there
    std::vector<std::string> absent;    // prefixes of job calls that must not
  } cases[] = {
      {"H.264 in MP4", {"--codec=H264", "--wrapper=MP4", "--profile=main", "--bitrate=50000", "--width=1280", "--height=720"},
       {"setOutputSize 1280 720 0", "setLongGopH264 77 0 50000"}, {"setCodec"}},
      {"DNxHR HQ is DNxHR's", {"--codec=DNxHR", "--quality=HQ"}, {"setCodec 202 3 0"}, {}},
      {"ProRes HQ stays ProRes's", {"--quality=HQ"}, {"setCodec 3 0 0"}, {}},
      {"OP1a gets 16:9 and AFD", {"--wrapper=op1A MXF"}, {"setAspectRatio 16 9", "setAfd 2"}, {"setPixelAspectRatio"}},
      {"size and colour", {"--resolution=HD 720p", "--colorSpace=YUV10"}, {"setOutputSize 1280 720 0"}, {}},
      {"stereo tracks", {"--audioTrackType=stereo", "--channelCount=4", "--channelCount=5"},
       {"setAudioTrack 0 2 65537,65537 0 24 0 288", "setAudioTrack 1 2 65537,65537 0 24 0 288", "setAudioRoute 4 4"},
       {"setAudioTrack 2"}},
      {"5:1 on eight channels", {"--audioTrackType=5:1"},
       {"setAudioTrack 0 6 42,42,42,42,42,42 0 24 0 288", "setAudioTrack 6 1 42 0 24 0 288",
        "setAudioTrack 7 1 42 0 24 0 288"},
       {"setAudioTrack 1 "}},
      {"tracks as the source", {"--audioTrackType=asSource"},
       {"setAudioTrack 0 2 1,2 0 24 0 288", "setAudioTrack 1 2 1,2 0 24 0 288"}, {"setAudioTrack 2"}},
      {"routes", {"--route0=3", "--route2=silence", "--channelCount=4"},
       {"setAudioRoute 0 3", "setAudioRoute 1 1", "setAudioRoute 2 64", "setAudioRoute 3 3"}, {"setAudioRoute 4"}},
      {"audio settings file", {"--audioSettings=" + settings, "--route0=silence"},
       // The six-channel track needs more channels than are left: reading stops.
       {"setAudioRoute 0 1", "setAudioRoute 1 0", "setAudioTrack 0 2 1,2 0 24 0 288",
        "setAudioTrack 1 1 3 0 24 0 288"},
       {"setAudioRoute 2", "setAudioRoute 0 64", "setAudioTrack 2"}},
      {"burn-in", {"--burns", "--location=bottom", "--textColor=yellow", "--backgroundColor=transparent"},
       {"addBurnInItem 1 1 7 95 14 ffffff00 00000000 Inconsolata.fnf"}, {}},
      {"LUT", {"--lut=true", "--lutPath=/luts/a.cube"}, {"setLutPath /luts/a.cube"}, {}},
      {"LUT needs exactly true", {"--lut=True", "--lutPath=/luts/a.cube"}, {}, {"setLutPath"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun r = run(merged(baseArgs(), c.extra));
    ASSERT_EQ(r.result.code, 0) << r.result.err << r.result.out;
    const std::vector<std::string> calls = jobCalls(r);
    // Wanted calls must match in full but may stand anywhere in the list. Unwanted ones are given
    // as prefixes, so "setAudioTrack 2" rules out that track whatever its other values are.
    for (const std::string& call : c.contains)
      EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
    for (const std::string& prefix : c.absent)
      for (const std::string& call : calls) EXPECT_NE(call.rfind(prefix, 0), 0u) << call;
  }
}

// Sound tracks the source has too few channels for, when none of them can
// be set, would leave the target without sound: the transcode is refused
// with 22 before the job is made; a file whose first track fits still runs.
// A target whose name is no UTF-8 (a Latin-1 folder) is reported by its own
// bytes, each stray one as the low surrogate the server reads back to it.
TEST_F(Transcoder, ATargetNamedInBytesThatAreNoUtf8IsReportedByThoseBytes) {
  const ToolRun r = run(merged(baseArgs(), {"--targetDirectory=" + (out_ / "caf\xE9").string()}));
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  EXPECT_EQ(r.result.err, result(0, escaped((out_ / "caf\\udce9" / "clip_lt.mov").string())));
}

TEST_F(Transcoder, AudioSettingsWhoseTracksTheSourceCannotFillAreRefused) {
  const fs::path settings = dir_ / "audio.json";
  // The source has 8 channels, so a first track of 9 cannot be set and nothing remains. An entry
  // without channelCount adds no track, and the 10 after it do not fit either. In the last case
  // the 8 fit and use everything up; the 2 that follow are dropped without failing the run.
  const struct {
    const char* name;
    const char* tracks;
    int code;
  } cases[] = {
      {"one track of nine channels", R"([{"channelCount": 9}])", 22},
      {"a track without channels, then one of ten", R"([{}, {"channelCount": 10}])", 22},
      {"the first of two fits", R"([{"channelCount": 8}, {"channelCount": 2}])", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ten labels are enough for the largest track in the table, so it is the channel count and not
    // a lack of labels that decides each case. Opening the stream truncates the file, so nothing
    // of the previous case remains.
    std::ofstream(settings) << R"({"audio": {"endianness": "Little", "audioCodec": "Uncompressed PCM",
      "labels": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], "tracks": )"
                            << c.tracks << R"(, "audioRouting": {"channels": [{"routed": 1}]}}})";
    const ToolRun r = run(merged(baseArgs(), {"--audioSettings=" + settings.string()}));
    EXPECT_EQ(r.result.code, c.code) << r.result.err;
    // Looks through all calls, because jobCalls() is empty both for no job and for a job without
    // settings.
    const bool made = std::any_of(r.calls.begin(), r.calls.end(),
                                  [](const std::string& call) { return call.rfind("createTranscoder", 0) == 0; });
    EXPECT_EQ(made, c.code == 0);
    if (c.code != 0) {
      // The refusal names the source, as no target has been started.
      EXPECT_EQ(r.result.err, result(22, escaped(source_.string())));
      EXPECT_NE(r.result.out.find("no track of it fits the source's 8 sound channels"), std::string::npos)
          << r.result.out;
      EXPECT_FALSE(fs::exists(target()));
    }
  }
}

TEST_F(Transcoder, FailuresAndTheirResults) {
  std::ofstream(dir_ / "bad.json") << "not json";
  // The path in the result shows how far a run came: empty for a refused setting, the source when
  // the job cannot be made, the target once there is a job. A failing engine status is reported as
  // 5000 plus the status, so 5 gives 5005 and 15 gives 5015, while 16 counts as success. A number
  // that cannot be parsed ends with 4 and plain text in place of the object. An unreadable audio
  // settings file is only reported on standard output, and the run still succeeds.
  const struct {
    const char* name;
    std::vector<std::string> extra;
    std::map<std::string, std::string> env;
    int code;
    std::string err;  // exact; "*" any text without a result object
    std::string out;
  } cases[] = {
      {"H.264 without bit rate", {"--codec=H264"}, {}, 4, "invalid stoi argument", ""},
      {"AVC-Intra needs OP1a", {"--codec=AVCIntra"}, {}, 22, result(22, ""), ""},
      {"unknown resolution", {"--resolution=HD 9000p"}, {}, 22, result(22, ""), ""},
      {"unknown colour space", {"--colorSpace=YUV9"}, {}, 22, result(22, ""), ""},
      {"unknown track type", {"--audioTrackType=quad"}, {}, 22, result(22, ""), ""},
      {"name that leaves the folder", {"--filenamePattern=../[filename]"}, {}, 22, result(22, ""), ""},
      {"negative channel count", {"--channelCount=-1"}, {}, 22, result(22, ""), ""},
      {"channel count beyond any delivery", {"--channelCount=1025"}, {}, 22, result(22, ""), ""},
      {"job cannot be made", {}, {{"VORLAN_FAKE_NO_JOB", "1"}}, 5021, result(5021, escaped(source_.string())), ""},
      {"job fails", {}, {{"VORLAN_FAKE_END_STATUS", "5"}}, 5005, result(5005, escaped(target())), ""},
      {"status 16 is success", {}, {{"VORLAN_FAKE_END_STATUS", "16"}}, 0, result(0, escaped(target())), ""},
      {"LUT not taken", {"--lut=true", "--lutPath=/luts/a.cube"}, {{"VORLAN_FAKE_LUT_STATUS", "15"}}, 5015,
       result(5015, escaped(target())), ""},
      {"bad route", {"--route1=left"}, {}, 4, "invalid stoi argument", ""},
      {"audio settings not JSON", {"--audioSettings=" + (dir_ / "bad.json").string()}, {}, 0,
       result(0, escaped(target())), "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun r = run(merged(baseArgs(), c.extra), c.env);
    EXPECT_EQ(r.result.code, c.code) << r.result.err;
    EXPECT_EQ(r.result.err, c.err);
    // For "*" only the opening of the message is checked, and it has to be the very start of the
    // output.
    if (c.out == "*") {
      EXPECT_EQ(r.result.out.rfind("can not read file with settings ", 0), 0u) << r.result.out;
    } else {
      EXPECT_EQ(r.result.out, c.out);
    }
  }
  // A required setting missing: the not-found text, no result object.
  std::vector<std::string> args = baseArgs();
  // Takes out --targetDirectory, the second entry of baseArgs().
  args.erase(args.begin() + 1);
  const ToolRun missing = run(args);
  EXPECT_EQ(missing.result.code, 4);
  EXPECT_NE(missing.result.err.find("Not found"), std::string::npos) << missing.result.err;
  // No engine beside the tool.
  fs::remove(dir_ / "libtrvcore.so");
  EXPECT_EQ(run(baseArgs()).result.err, result(7, ""));
}

TEST_F(Transcoder, TracksAsTheSourceSkipAListedTrackWithoutChannels) {
  // A sound track the reader leaves out is listed last with no channels.
  const ToolRun r = run(merged(baseArgs(), {"--audioTrackType=asSource"}), {},
                        kSource + " getAudioTracks=3 getChannelsInTrack2=0");
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  const std::vector<std::string> calls = jobCalls(r);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "setAudioTrack 1 2 1,2 0 24 0 288"), calls.end());
  for (const std::string& call : calls) EXPECT_NE(call.rfind("setAudioTrack 2", 0), 0u) << call;
}

TEST_F(Transcoder, AnExistingTargetIsKeptUnlessReplacedByASuccess) {
  fs::create_directories(out_.path());
  std::ofstream(target()) << "previous";
  ToolRun r = run(baseArgs());
  EXPECT_EQ(r.result.code, 11);
  EXPECT_EQ(r.result.err, result(11, ""));
  std::vector<std::string> args = baseArgs();
  args.push_back("--override=TRUE");
  // Only the lower-case "true" allows replacing; any other spelling leaves the target protected,
  // as with --lut.
  EXPECT_EQ(run(args).result.code, 11);
  // Changes the option in place, which works because --override was the last one added.
  args.back() = "--override=true";
  // A failed job leaves the previous target as it was.
  r = run(args, {{"VORLAN_FAKE_END_STATUS", "5"}});
  EXPECT_EQ(r.result.code, 5005);
  EXPECT_EQ(fx::readFile(target()), "previous");
  // A MOV target is never set aside: the engine puts the new file over it
  // once complete (the stand-in writes nothing, so the old one stays).
  r = run(args);
  EXPECT_EQ(r.result.code, 0);
  EXPECT_EQ(fx::readFile(target()), "previous");
  // The previous target is the only entry, so neither the failed nor the successful run left a
  // temporary or set-aside file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(out_.path()), fs::directory_iterator()), 1);
}

TEST_F(Transcoder, RebuildsTheTreeAndGathersOpAtomClips) {
  std::vector<std::string> args = baseArgs();
  // With this option the source's folders below --root, show/ep1 here, are repeated under the
  // target directory.
  args.push_back("--rebuildDirectoryTree");
  ToolRun r = run(args);
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  EXPECT_EQ(r.result.err, result(0, escaped((out_ / "show" / "ep1" / "clip_lt.mov").string())));
  // Starts again from the base options, so the tree is not rebuilt this time. An OP-Atom clip is
  // first written as a folder, clip_lt, whose files are then moved up into the target directory
  // and the folder removed.
  r = run(merged(baseArgs(), {"--wrapper=opAtom MXF"}));
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  EXPECT_TRUE(fs::exists(out_ / "clip_v1.mxf"));
  EXPECT_TRUE(fs::exists(out_ / "clip_a1.mxf"));
  EXPECT_FALSE(fs::exists(out_ / "clip_lt"));
  // The clip's two files beside the first run's rebuilt tree.
  EXPECT_EQ(std::distance(fs::directory_iterator(out_.path()), fs::directory_iterator()), 3);
}

// Gathering an OP-Atom clip puts none of its files over one of the same
// name unless "override" is "true", and then in one step. A name that is
// taken without it, or a move that fails, fails the run and keeps the new
// files in the clip's folder, which the report names; nothing that was in
// the target directory goes.
TEST_F(Transcoder, GathersOpAtomFilesOverOthersOnlyWithOverride) {
  const fs::path clip = out_ / "clip_lt";
  // With clip_v1.mxf taken and no override, clip_a1.mxf stays too although its own name is free:
  // all names are checked before the first move. With override the moves run one by one, so when a
  // folder blocks clip_v1.mxf the run ends with 4 after clip_a1.mxf has already gone up. The
  // dangling link shows that the check must look at the link itself, since following it would find
  // nothing.
  const struct {
    const char* name;
    bool override;
    std::function<void()> before;  // what stands in the target directory
    int code;
    std::vector<std::string> moved;  // of the clip's files, the ones moved up
  } cases[] = {
      {"a free target directory", false, [] {}, 0, {"clip_a1.mxf", "clip_v1.mxf"}},
      {"a name taken", false, [&] { std::ofstream(out_ / "clip_v1.mxf") << "previous"; }, 11, {}},
      {"a name taken by a dangling link", false,
       [&] { fs::create_symlink(out_ / "nowhere", out_ / "clip_a1.mxf"); }, 11, {}},
      {"a name taken, with override", true, [&] { std::ofstream(out_ / "clip_v1.mxf") << "previous"; }, 0,
       {"clip_a1.mxf", "clip_v1.mxf"}},
      {"a folder in the way, with override", true,
       [&] {
         fs::create_directories(out_ / "clip_v1.mxf");
         std::ofstream(out_ / "clip_v1.mxf" / "kept") << "kept";
       },
       4, {"clip_a1.mxf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied before each case, as the files moved up by one case would count as taken names in
    // the next.
    fs::remove_all(out_.path());
    fs::create_directories(out_.path());
    c.before();
    std::map<std::string, std::string> there;  // the target directory's own entries
    // The link test comes first because the other tests follow links, and a dangling one has no
    // content to read.
    for (const fs::directory_entry& e : fs::directory_iterator(out_.path()))
      there[e.path().filename().string()] =
          e.is_symlink() ? "link" : e.is_directory() ? "folder" : fx::readFile(e.path());
    std::vector<std::string> args = merged(baseArgs(), {"--wrapper=opAtom MXF"});
    if (c.override) args.push_back("--override=true");
    const ToolRun r = run(args);
    EXPECT_EQ(r.result.code, c.code) << r.result.out;
    // The report names the clip's folder in every case, even after success, when that folder is
    // gone.
    EXPECT_EQ(r.result.err, result(c.code, escaped(clip.string())));
    for (const char* name : {"clip_a1.mxf", "clip_v1.mxf"}) {
      SCOPED_TRACE(name);
      const bool moved = std::find(c.moved.begin(), c.moved.end(), name) != c.moved.end();
      EXPECT_EQ(fs::exists(clip / name), !moved);
      const fs::path now = moved ? out_ / name : clip / name;
      EXPECT_EQ(fs::is_regular_file(now) ? fx::readFile(now) : "", name);
      // What stood under a name the new file did not take stays as it was.
      if (!moved && there.count(name)) {
        const fs::path old = out_ / name;
        EXPECT_EQ(fs::is_symlink(old) ? "link" : fs::is_directory(old) ? "folder" : fx::readFile(old), there[name]);
      }
    }
    // The folder goes only when both files have left it; otherwise it still holds what could not
    // be moved.
    EXPECT_EQ(fs::exists(clip), c.moved.size() < 2);
    if (c.code != 0) {
      EXPECT_NE(r.result.out.find("cannot move"), std::string::npos) << r.result.out;
    }
  }
  // Reads what the last case set up, so the case with the folder in the way has to stay at the end
  // of the table.
  EXPECT_EQ(fx::readFile(out_ / "clip_v1.mxf" / "kept"), "kept");
}

// An older clip that a killed run had set aside comes back before the
// target is looked at: it is there again, and the run keeps off it.
TEST_F(Transcoder, AClipLeftAsideByAKilledRunComesBackFirst) {
  const fs::path clip = out_ / "clip_lt", aside = out_ / "clip_lt.vorlan-previous";
  // Both folders exist at once, as after a run killed partway: the new clip holds only a partial
  // file, and the older one waits under the set-aside name.
  fs::create_directories(clip);
  fs::create_directories(aside);
  std::ofstream(clip / ".clip_lt_V01.mxf.partial") << "partial";
  std::ofstream(aside / "clip_lt_V01.mxf") << "old";
  const ToolRun r = run(merged(baseArgs(), {"--wrapper=opAtom MXF"}));
  // The clip brought back counts as an existing target, and without --override that ends the run
  // with 11. The checks below show that it took the place of the partial folder and did not merge
  // with it.
  EXPECT_EQ(r.result.code, 11) << r.result.err;
  EXPECT_EQ(fx::readFile(clip / "clip_lt_V01.mxf"), "old");
  EXPECT_FALSE(fs::exists(clip / ".clip_lt_V01.mxf.partial"));
  EXPECT_FALSE(fs::exists(aside));
}

TEST_F(Transcoder, HelpAndCommandLineErrors) {
  // Help goes to standard output with exit code 1 and leaves standard error empty.
  auto r = fx::runProgram(tool_, {"--help"}, {.home = home_.path()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("--route16"), std::string::npos);
  EXPECT_EQ(r.err, "");
  // The first list spells out its type because the loop cannot deduce one from bare braces alone.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--route17=1"}, {"--root=x"}, {"--source=x"}}) {
    std::vector<std::string> args = bad;
    // The unknown route is added to a full set of options, so that it is the only thing wrong. The
    // other two lists fail because required options are missing, and they end with 78, whereas a
    // missing --targetDirectory gives 4.
    if (bad[0] == "--route17=1") args = baseArgs(), args.push_back("--route17=1");
    EXPECT_EQ(fx::runProgram(tool_, args, {.home = home_.path()}).code, 78) << bad[0];
  }
}

}  // namespace
