// vorlan_dpp_xml_loader against the engine stand-in: the editor calls a
// sidecar gives, in order, the sidecar it reads, what it writes to standard
// error and its exit codes; sidecars that would blank a file are refused
// before the editor is opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../../dpp-xml/tests/dpp_test_records.h"
#include "../../rewrap/tests/fake_engine_run.h"
#include "vorlan/dpp/dpp_xml_creator.h"
#include "vorlan/testsupport/not_regular_files.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;
using namespace vorlan::dpp;

const std::string kTarget = "getWrapper=3 getTimecode=900000 getTimebase=25 getDropFlag=0";
// A target that starts with the full record's line-up, 09:59:50:00, as a
// file of the DPP layout starts with its line-up.
const std::string kLineUpTarget = "getWrapper=3 getTimecode=899750 getTimebase=25 getDropFlag=0";

// The sidecar our writer makes of a record.
void writeSidecar(const DppMetadata& m, const fs::path& path) {
  DppXmlCreator creator(m, test::fullTechnical(), path.string());
  creator.setMd5(false);
  creator.run();
  ASSERT_TRUE(creator.succeeded());
}

class Loader : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(target_) << "essence"; }
  std::vector<std::string> args() const {
    return {"--target=" + target_.string(), "--xmlDirectory=" + xml_.str()};
  }
  fs::path sidecar() const { return xml_ / "clip.final.xml"; }
  fx::FakeEngineTool tool_{"vorlan_dpp_xml_loader"};
  fx::TempDir media_, xml_;
  fs::path target_ = media_ / "clip.final.mxf";
};

TEST_F(Loader, EveryValueOfTheSidecarInTheEditorsOrder) {
  DppMetadata m = test::fullRecord();
  m.totalProgrammeDuration = 2250;
  writeSidecar(m, sidecar());
  const fx::FakeEngineRun r = tool_.run(args(), kLineUpTarget);
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  EXPECT_EQ(r.result.err, target_.string());
  const std::vector<std::string> expected = {
      "createFileInfo " + target_.string(),
      "getDPPEditor " + target_.string() + " 899750",
      "setShimName UK DPP HD",
      "setShimVersionMajor 1",
      "setShimVersionMinor 1",
      "setSeriesTitle Série Ночь",
      "setProgrammeTitle Programme & <Title>",
      "setEpisodeTitleNumber Episode 3",
      "setAudioTrackLayout 3",
      "setPrimaryAudioLanguage eng",
      "setProductionNumber PN-0042",
      "setSynopsis A short synopsis.",
      "setOriginator Vorlan Studios",
      "setCopyrightYear 2023",
      "setOtherIdentifier OID-7",
      "setOtherIdentifierType House",
      "setGenre Drama",
      "setDistributor Channel 9",
      "setPictureRatio 1048585",
      "set3D 0",
      "set3DType -1",
      "setProductPlacement 1",
      "setFPAPass 0",
      "setFPAManufacturer Harding",
      "setFPAVersion 4.1",
      "setVideoComments Clean",
      "setSecondaryAudioLanguage zxx",
      "setTertiaryAudioLanguage zxx",
      "setAudioLoudnessStandard 1",
      "setAudioComments Stereo mix",
      "setLineUpStart 899750",
      "setIdentClockStart 899875",
      "setAudioDescriptionPresent 0",
      "setAudioDescriptionType 1",
      "setOpenCaptionsPresent 1",
      "setOpenCaptionsType 1",
      "setOpenCaptionsLanguage fre",
      "setSigningPresent 2",
      "setSignLanguage 1",
      "setTotalNumberOfParts 2",
      // Mended: part total and duration come from the document, and the
      // completion time of day, which it lacks, is not sent as zeros.
      "setPartTotal 2",
      "setTotalProgrammeDuration 2250",
      "setCompletionYear 2023",
      "setCompletionMonth 2",
      "setCompletionDay 5",
      "setTextlessElementsExistPresent 1",
      "setTextlessElementsExist 1",
      "setProgrammeHasText 1",
      "setProgrammeTextLanguage eng",
      "setContactEmail ops@example.org",
      "setContactTelephoneNumber +44 20 7946 0000",
      "setAFD 10",
      "setSegmentPartNumber 0 1",
      "setSegmentStart 0 900000",
      "setSegmentDuration 0 750",
      "setSegmentPartNumber 1 2",
      "setSegmentStart 1 901000",
      "setSegmentDuration 1 1500",
      "commit",
      "release editor",
  };
  EXPECT_EQ(r.calls, expected);
}

TEST_F(Loader, ThreePartsAndNoTextlessValue) {
  const std::string part = "<Part><PartNumber>%1</PartNumber><PartTotal>3</PartTotal><PartSOM>10:00:0%1:00</PartSOM>"
                           "<PartDuration>00:00:01:00</PartDuration></Part>";
  std::string parts;
  for (const char* n : {"1", "2", "3"}) parts += QString::fromStdString(part).arg(n).toStdString();
  std::ofstream(sidecar()) << "<Programme><Editorial/><Technical><Timecodes><Parts>" << parts
                           << "</Parts></Timecodes></Technical></Programme>";
  const fx::FakeEngineRun r = tool_.run(args(), kTarget);
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  const auto has = [&](const std::string& call) { return std::count(r.calls.begin(), r.calls.end(), call); };
  EXPECT_EQ(has("setTotalNumberOfParts 3"), 1);
  EXPECT_EQ(has("setTextlessElementsExistPresent 0"), 1);
  for (const std::string& c : r.calls) EXPECT_NE(c.rfind("setTextlessElementsExist ", 0), 0u) << c;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(has("setSegmentPartNumber " + std::to_string(i) + " " + std::to_string(i + 1)), 1);
    EXPECT_EQ(has("setSegmentStart " + std::to_string(i) + " " + std::to_string(900000 + (i + 1) * 25)), 1);
    EXPECT_EQ(has("setSegmentDuration " + std::to_string(i) + " 25"), 1);
  }
  EXPECT_EQ(has("setSegmentPartNumber 3 0"), 0);
}

// Mended: a picture ratio, part total, total programme duration or
// completion date the sidecar does not give is not sent as 0, which wrote a
// ratio of 0/0 (also for a ratio our writer leaves empty, one outside its
// table), a part total of 0 into every segment, a duration of none and a
// date of no day (0-0-0) over the file's own.
TEST_F(Loader, ValuesTheSidecarDoesNotGiveAreNotSentAsZeros) {
  const auto sidecarWith = [](const std::string& ratio, const std::string& partTotal, const std::string& duration,
                              const std::string& date) {
    return "<Programme><Editorial/><Technical><Video>" + ratio +
           "</Video><Timecodes><Parts><Part><PartNumber>1</PartNumber>" + partTotal +
           "<PartSOM>10:00:00:00</PartSOM><PartDuration>00:00:01:00</PartDuration></Part></Parts>" + duration +
           "</Timecodes><Additional>" + date + "</Additional></Technical></Programme>";
  };
  const std::vector<std::string> givenCalls = {"setPictureRatio 1048585",   "setPartTotal 2",
                                               "setTotalProgrammeDuration 250", "setCompletionYear 2023",
                                               "setCompletionMonth 2",      "setCompletionDay 5"};
  const struct {
    const char* name;
    std::string document;
    std::vector<std::string> calls;  // those of the six made
  } cases[] = {
      {"all given",
       sidecarWith("<PictureRatio>16:9 (1.78:1)</PictureRatio>", "<PartTotal>2</PartTotal>",
                   "<TotalProgrammeDuration>00:00:10:00</TotalProgrammeDuration>",
                   "<CompletionDate>2023-02-05</CompletionDate>"),
       givenCalls},
      {"none given", sidecarWith("", "", "", ""), {}},
      {"empty texts, a ratio and a date that are none",
       sidecarWith("<PictureRatio>2:1</PictureRatio>", "<PartTotal/>",
                   "<TotalProgrammeDuration> </TotalProgrammeDuration>", "<CompletionDate>31/12/2023</CompletionDate>"),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(sidecar(), std::ios::trunc) << c.document;
    const fx::FakeEngineRun r = tool_.run(args(), kTarget);
    ASSERT_EQ(r.result.code, 0) << r.result.err;
    std::vector<std::string> made;
    for (const std::string& call : r.calls)
      for (const std::string& given : givenCalls)
        if (call.rfind(given.substr(0, given.find(' ') + 1), 0) == 0) made.push_back(call);
    EXPECT_EQ(made, c.calls);
    EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "setSegmentDuration 0 25"), 1);
  }
}

// The sidecar's time codes are read at the target's rate and drop-frame flag.
TEST_F(Loader, TimeCodesAtTheTargetsRate) {
  std::ofstream(sidecar()) << "<Programme><Editorial/><Technical><Timecodes><LineUpStart>10:00:00;00</LineUpStart>"
                              "</Timecodes></Technical></Programme>";
  const fx::FakeEngineRun r =
      tool_.run(args(), "getWrapper=3 getTimecode=1078920 getTimebase=30 getDropFlag=1");
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  EXPECT_EQ(r.calls[1], "getDPPEditor " + target_.string() + " 1078920");
  EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "setLineUpStart 1078920"), 1);
}

// Mended: the sidecar's time codes wrap at 24 hours, so a position past
// midnight of a file that starts before it reads as a small count. Such a
// position is the next day's; durations are never moved.
TEST_F(Loader, PositionsPastMidnightOfTheTargetsStartAreTheNextDay) {
  const struct {
    const char* name;
    std::string target;
    const char *lineUp, *ident, *som, *duration;
    std::vector<std::string> calls;
  } cases[] = {
      {"25 fps from 23:59:50:00",
       "getWrapper=3 getTimecode=2159750 getTimebase=25 getDropFlag=0",
       "23:59:55:00", "00:00:02:00", "00:00:05:00", "00:00:10:00",
       {"setLineUpStart 2159875", "setIdentClockStart 2160050", "setSegmentStart 0 2160125",
        "setSegmentDuration 0 250"}},
      {"29.97 drop frame from 23:59:50;00",
       "getWrapper=3 getTimecode=2589108 getTimebase=30 getDropFlag=1",
       "23:59:55;00", "00:00:02;00", "00:00:05;00", "00:00:10;00",
       {"setLineUpStart 2589258", "setIdentClockStart 2589468", "setSegmentStart 0 2589558",
        "setSegmentDuration 0 300"}},
      {"a file before midnight keeps its counts",
       "getWrapper=3 getTimecode=900000 getTimebase=25 getDropFlag=0",
       "10:00:05:00", "10:00:02:00", "10:00:05:00", "00:00:10:00",
       {"setLineUpStart 900125", "setIdentClockStart 900050", "setSegmentStart 0 900125",
        "setSegmentDuration 0 250"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(sidecar(), std::ios::trunc)
        << "<Programme><Editorial/><Technical><Timecodes><LineUpStart>" << c.lineUp << "</LineUpStart>"
        << "<IdentClockStart>" << c.ident << "</IdentClockStart><Parts><Part><PartNumber>1</PartNumber>"
        << "<PartSOM>" << c.som << "</PartSOM><PartDuration>" << c.duration << "</PartDuration></Part></Parts>"
        << "</Timecodes></Technical></Programme>";
    const fx::FakeEngineRun r = tool_.run(args(), c.target);
    ASSERT_EQ(r.result.code, 0) << r.result.err;
    for (const std::string& call : c.calls) EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), call), 1) << call;
  }
}

// Mended: a line-up or ident clock the sidecar places before the target's
// first frame is refused, nothing written, instead of reaching the file as
// a count of some 47 000 hours; one the sidecar leaves out (or leaves
// empty) keeps the file's own value instead of 0, which lies before any
// start; one past midnight of a late start is the next day's and loads.
TEST_F(Loader, PositionsBeforeTheTargetsStartAreRefused) {
  const std::string lateTarget = "getWrapper=3 getTimecode=2159750 getTimebase=25 getDropFlag=0";  // 23:59:50:00
  const struct {
    const char* name;
    std::string target;
    std::string timecodes;  // inside "Timecodes"
    int code;
    std::vector<std::string> positions;  // the position calls made
  } cases[] = {
      {"line-up an hour before", kTarget, "<LineUpStart>09:00:00:00</LineUpStart>", 21, {}},
      {"ident clock a frame before", kTarget,
       "<LineUpStart>10:00:00:00</LineUpStart><IdentClockStart>09:59:59:24</IdentClockStart>", 21, {}},
      {"line-up a little before a late start", lateTarget, "<LineUpStart>23:59:45:00</LineUpStart>", 21, {}},
      {"neither given", kTarget, "", 0, {}},
      {"both empty", kTarget, "<LineUpStart/><IdentClockStart> </IdentClockStart>", 0, {}},
      {"ident clock only", kTarget, "<IdentClockStart>10:00:00:01</IdentClockStart>", 0,
       {"setIdentClockStart 900001"}},
      {"both at the first frame", kTarget,
       "<LineUpStart>10:00:00:00</LineUpStart><IdentClockStart>10:00:00:00</IdentClockStart>", 0,
       {"setLineUpStart 900000", "setIdentClockStart 900000"}},
      {"line-up past midnight of a late start", lateTarget, "<LineUpStart>00:00:02:00</LineUpStart>", 0,
       {"setLineUpStart 2160050"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(sidecar(), std::ios::trunc) << "<Programme><Editorial/><Technical><Timecodes>" << c.timecodes
                                              << "</Timecodes></Technical></Programme>";
    const fx::FakeEngineRun r = tool_.run(args(), c.target);
    EXPECT_EQ(r.result.code, c.code) << r.result.err;
    EXPECT_EQ(r.result.err, c.code == 0 ? target_.string() : sidecar().string());
    std::vector<std::string> positions, sets;
    for (const std::string& call : r.calls) {
      if (call.rfind("setLineUpStart ", 0) == 0 || call.rfind("setIdentClockStart ", 0) == 0)
        positions.push_back(call);
      if (call.rfind("set", 0) == 0) sets.push_back(call);
    }
    EXPECT_EQ(positions, c.positions);
    EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "commit"), c.code == 0 ? 1 : 0);
    if (c.code != 0) EXPECT_TRUE(sets.empty());
  }
}

TEST_F(Loader, ExitCodesAndWhatTheyPrint) {
  const std::string whole = "<Programme><Editorial/><Technical/></Programme>";
  const auto parts = [](const std::string& numbers) {
    std::string out = "<Programme><Editorial/><Technical><Timecodes><Parts>";
    for (char n : numbers)
      out.append("<Part><PartNumber>").append(n == '-' ? "" : std::string(1, n)).append("</PartNumber></Part>");
    return out + "</Parts></Timecodes></Technical></Programme>";
  };
  // Numbers in the sections, each at or past what its item holds.
  const auto numbers = [](const std::string& year, const std::string& shim, const std::string& afd,
                          const std::string& lineUp) {
    return "<Programme><Editorial><CopyrightYear>" + year + "</CopyrightYear></Editorial><Technical><ShimVersion>" +
           shim + "</ShimVersion><Video><AFD>" + afd + "</AFD></Video><Timecodes><LineUpStart>" + lineUp +
           "</LineUpStart></Timecodes></Technical></Programme>";
  };
  const std::string missingTarget = (media_ / "none.mxf").string();
  const std::string unreadable = (media_ / "unreadable.mxf").string();
  std::ofstream(unreadable) << "x";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    const char* sidecar;  // null: none written
    std::string document;
    std::map<std::string, std::string> env;
    int code;
    std::string err;
    bool edited;
  } cases[] = {
      {"help", {"--help"}, nullptr, "", {}, 1, "", false},
      {"no folder option", {"--target=" + target_.string()}, nullptr, "", {}, 78, "?", false},
      {"target missing", {"--target=" + missingTarget, "--xmlDirectory=" + xml_.str()}, nullptr, "", {}, 6, "", false},
      {"no file info", {"--target=" + unreadable, "--xmlDirectory=" + xml_.str()}, "unreadable.xml", whole, {}, 5003,
       unreadable, false},
      // Mended: a target that is no OP1a MXF has nothing to load into; the
      // load wrote nothing and still ended with 0. (An OP1a file of AS-11
      // core metadata alone is loaded: the editor adds the DPP framework.)
      {"MOV target", args(), "clip.final.xml", whole, {{"VORLAN_FAKE_FILEINFO", "getWrapper=0"}}, 9,
       target_.string(), false},
      {"OP-Atom target", args(), "clip.final.xml", whole, {{"VORLAN_FAKE_FILEINFO", "getWrapper=4"}}, 9,
       target_.string(), false},
      {"loaded", args(), "clip.final.xml", whole, {}, 0, target_.string(), true},
      {"engine failure", args(), "clip.final.xml", whole, {{"VORLAN_FAKE_END_STATUS", "12"}}, 5012, target_.string(),
       true},
      // Mended: no editor gives the engine's status, never a call on no object.
      {"no editor", args(), "clip.final.xml", whole, {{"VORLAN_FAKE_NO_EDITOR", "3"}}, 5003, target_.string(), false},
      // Mended: sidecars that would blank the file's metadata write nothing.
      {"sidecar missing", args(), nullptr, "", {}, 5, sidecar().string(), false},
      {"sidecar named otherwise", args(), "clip.xml", whole, {}, 5, sidecar().string(), false},
      {"not well formed", args(), "clip.final.xml", "<Programme><Editorial>", {}, 21, sidecar().string(), false},
      {"no Technical", args(), "clip.final.xml", "<Programme><Editorial/></Programme>", {}, 21, sidecar().string(),
       false},
      {"no Editorial", args(), "clip.final.xml", "<Programme><Technical/></Programme>", {}, 21, sidecar().string(),
       false},
      {"empty file", args(), "clip.final.xml", "", {}, 21, sidecar().string(), false},
      {"parts 1 and 3", args(), "clip.final.xml", parts("13"), {}, 21, sidecar().string(), false},
      {"part 1 twice", args(), "clip.final.xml", parts("11"), {}, 21, sidecar().string(), false},
      {"part without a number", args(), "clip.final.xml", parts("1-"), {}, 21, sidecar().string(), false},
      {"parts 2 and 1", args(), "clip.final.xml", parts("21"), {}, 0, target_.string(), true},
      // Mended: a number its item cannot hold is not written as another one.
      {"every number at its bound", args(), "clip.final.xml", numbers("65535", "255.255", "15", "99595924"), {}, 0,
       target_.string(), true},
      {"copyright year 65536", args(), "clip.final.xml", numbers("65536", "1.1", "0", "10000000"), {}, 21,
       sidecar().string(), false},
      {"copyright year -1", args(), "clip.final.xml", numbers("-1", "1.1", "0", "10000000"), {}, 21, sidecar().string(),
       false},
      {"shim version 1.256", args(), "clip.final.xml", numbers("2020", "1.256", "0", "10000000"), {}, 21,
       sidecar().string(), false},
      {"shim version 256.1", args(), "clip.final.xml", numbers("2020", "256.1", "0", "10000000"), {}, 21,
       sidecar().string(), false},
      {"AFD 16", args(), "clip.final.xml", numbers("2020", "1.1", "16", "10000000"), {}, 21, sidecar().string(), false},
      {"time code of nine digits", args(), "clip.final.xml", numbers("2020", "1.1", "0", "999999999"), {}, 21,
       sidecar().string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(xml_.path())) fs::remove(entry.path());
    if (c.sidecar) std::ofstream(xml_ / c.sidecar) << c.document;
    // A file info of the case's own, or the DPP target's.
    std::map<std::string, std::string> env = c.env;
    const std::string info = env.count("VORLAN_FAKE_FILEINFO") ? env["VORLAN_FAKE_FILEINFO"] : kTarget;
    const fx::FakeEngineRun r = tool_.run(c.arguments, info, env);
    EXPECT_EQ(r.result.code, c.code) << r.result.err;
    if (c.err != "?") {
      EXPECT_EQ(r.result.err, c.err);
    }
    EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "commit"), c.edited ? 1 : 0);
    if (!c.edited) {
      for (const std::string& call : r.calls) EXPECT_NE(call.rfind("set", 0), 0u) << call;
    }
  }
}

// Mended: a sidecar path that names no regular file (a named pipe without a
// writer, a device without end, a socket) is refused at once, unedited.
TEST_F(Loader, SidecarsThatAreNoRegularFilesAreRefusedAtOnce) {
  fx::TempDir made;
  for (const fx::NotRegularFile& file : fx::makeNotRegularFiles(made.path())) {
    SCOPED_TRACE(file.what);
    fs::rename(file.path, sidecar());
    const fx::FakeEngineRun r = tool_.run(args(), kTarget);
    fx::releasePipeReaders(sidecar());
    EXPECT_FALSE(r.result.timedOut);
    EXPECT_EQ(r.result.code, 21) << r.result.err;
    EXPECT_EQ(r.result.err, sidecar().string());
    for (const std::string& call : r.calls) EXPECT_NE(call.rfind("set", 0), 0u) << call;
    fs::remove(sidecar());
  }
}

// Mended: a target whose name is no UTF-8 has its sidecar read under the
// name's own bytes.
TEST_F(Loader, TargetNamedInOtherBytesLoads) {
  const fs::path target = media_ / "clip\xE9.mxf";
  std::ofstream(target) << "essence";
  writeSidecar(test::fullRecord(), xml_ / "clip\xE9.xml");
  const fx::FakeEngineRun r =
      tool_.run({"--target=" + target.string(), "--xmlDirectory=" + xml_.str()}, kLineUpTarget);
  EXPECT_EQ(r.result.code, 0) << r.result.err;
  EXPECT_EQ(r.result.err, target.string());
  EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "setSeriesTitle Série Ночь"), 1);
}

TEST(LoaderEngine, NoEngineGives7) {
  fx::FakeEngineTool tool("vorlan_dpp_xml_loader");
  fs::remove(tool.dir() / "libtrvcore.so");
  fx::TempDir media;
  std::ofstream(media / "a.mxf") << "x";
  const fx::FakeEngineRun r = tool.run({"--target=" + (media / "a.mxf").string(), "--xmlDirectory=" + media.str()}, "");
  EXPECT_EQ(r.result.code, 7);
  EXPECT_EQ(r.result.err, "");
}

}  // namespace
