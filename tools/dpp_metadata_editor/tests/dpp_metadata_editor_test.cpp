// vorlan_dpp_metadata_editor against the engine stand-in: every DPP option
// reaches its editor setter in the editor's order with its conversion and
// placeholders, the segmentation is written back, copies land in the
// mirrored folder whole, and the exit codes with what they print.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "../../rewrap/tests/fake_engine_run.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

// Wrapper 3 is the value main() demands before it edits anything. The timecode 900000 is the
// file's first frame: it is handed to getDPPEditor and is the lower bound for the line-up and
// ident clock positions. At 25 frames a second it stands for ten hours.
const std::string kFile = "getWrapper=3 getTimecode=900000 getTimebase=25";
// Two titles hold placeholders themselves, so a test can tell whether inserted text is expanded
// again. The parts item says 1 while three segments follow (part:start:duration), so a loop
// bounded by the wrong one of the two would show up in the calls.
const std::string kRecord =
    "getSeriesTitle=Hills\ngetProgrammeTitle=Night [series_title]\ngetEpisodeTitleNumber=Ep [synopsis]\n"
    "getProductionNumber=PN 1\ngetSynopsis=Old synopsis\ngetTotalNumberOfParts=1\n"
    "segments=1:900000:750,2:901000:1500,3:903000:250\n";

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, which differs
// from both "essence" and "older", so the content checks also fail when the file is absent.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class Editor : public ::testing::Test {
 protected:
  // The show folder is made below in_ but not below out_, so a test can see whether the tool
  // itself made the target folder.
  void SetUp() override {
    fs::create_directories(in_ / "show");
    std::ofstream(source_) << "essence";
  }
  // Puts the three path options first and the test's own after them. Without --makeCopy the run
  // edits the source in place, which needs --override because the source exists.
  fx::FakeEngineRun run(std::vector<std::string> extra, std::map<std::string, std::string> env = {},
                        const std::string& file = kFile) const {
    std::vector<std::string> all = {"--source=" + source_.string(), "--root=" + in_.str(),
                                    "--targetDirectory=" + out_.str()};
    all.insert(all.end(), extra.begin(), extra.end());
    // emplace leaves an entry that is already there, so a record passed by the caller wins over
    // the default one.
    env.emplace("VORLAN_FAKE_DPP", kRecord);
    return tool_.run(all, file, env);
  }
  // The calls that write kRecord's three segments back: for each one part number, start, duration.
  // The first argument is the index from 0, the second the value, so index 0 carries part 1.
  // Starts stay the absolute positions of the record, not offsets from 900000.
  std::vector<std::string> segmentCalls() const {
    return {"setSegmentPartNumber 0 1", "setSegmentStart 0 900000", "setSegmentDuration 0 750",
            "setSegmentPartNumber 1 2", "setSegmentStart 1 901000", "setSegmentDuration 1 1500",
            "setSegmentPartNumber 2 3", "setSegmentStart 2 903000", "setSegmentDuration 2 250"};
  }
  // The copy is edited under its temporary name beside the target, then
  // renamed into place.
  static bool opensTheCopysTemporaryName(const std::string& call, const fs::path& copy) {
    // For ep1.mxf the call reads "getDPPEditor <folder>/.ep1.mxf.<pid>.part 900000". The part
    // known beforehand is compared as plain text, so dots and other special characters in the
    // folder's path need no escaping.
    const std::string prefix = "getDPPEditor " + (copy.parent_path() / ("." + copy.filename().string())).string() + ".";
    // rfind with position 0 tests for a prefix. It must come before substr, which throws when the
    // call is shorter than the prefix.
    return call.rfind(prefix, 0) == 0 &&
           std::regex_match(call.substr(prefix.size()), std::regex("[0-9]+\\.part 900000"));
  }
  fx::FakeEngineTool tool_{"vorlan_dpp_metadata_editor"};
  fx::TempDir in_, out_;
  // Built from in_, as copy_ is from out_. Members are initialised in declaration order, so both
  // directories must stay declared above the paths.
  fs::path source_ = in_ / "show" / "ep1.mxf";
  fs::path copy_ = out_ / "show" / "ep1.mxf";
};

// Compares the whole call log with one expected list, so a setter that is left out, called twice,
// called out of turn or given another value fails the test.
TEST_F(Editor, EveryOptionInTheEditorsOrderWithItsConversion) {
  // The episode title shows the order of replacement: "[series_title]" becomes "Hills", then
  // "[programme_title]" brings in "Night [series_title]", whose placeholder stays because its turn
  // has passed. "[episode_title]" brings in "Ep [synopsis]", and as the synopsis is still to come
  // this ends as "Ep Old synopsis". Among the integers, 0x10 is read as hexadecimal 16, and 65537
  // parts arrive as 1, the low 16 bits.
  const struct {
    const char* option;
    const char* value;
    const char* call;
  } rows[] = {
      // Given in the help's order; called in the editor's.
      {"seriesTitle", "[series_title] (HD)", "setSeriesTitle Hills (HD)"},
      {"programmeTitle", "[programme_title]", "setProgrammeTitle Night [series_title]"},
      // Inserted text is searched for the placeholders after its own only.
      {"episodeTitle", "[series_title]: [programme_title] / [episode_title]",
       "setEpisodeTitleNumber Hills: Night [series_title] / Ep Old synopsis"},
      {"audioTrackLayout", "3", "setAudioTrackLayout 3"},
      {"primaryAudioLanguage", "eng", "setPrimaryAudioLanguage eng"},
      {"ccPresent", "1", "setClosedCaptionsPresent 1"},
      {"ccType", "0", "setClosedCaptionsType 0"},
      {"ccLanguage", "wel", "setClosedCaptionsLanguage wel"},
      {"productionNumber", "[production_number]-b", "setProductionNumber PN 1-b"},
      {"synopsis", "[synopsis], [synopsis]", "setSynopsis Old synopsis, [synopsis]"},
      {"originator", "Studio É", "setOriginator Studio É"},
      {"copyrightYear", "2026", "setCopyrightYear 2026"},
      {"otherIdentifier", "OID", "setOtherIdentifier OID"},
      {"otherIdentifierType", "House", "setOtherIdentifierType House"},
      {"genre", "Драма", "setGenre Драма"},
      {"distributor", "", "setDistributor "},
      {"pictureRatio", "1048585", "setPictureRatio 1048585"},
      {"is3D", "0", "set3D 0"},
      {"3DType", "2", "set3DType 2"},
      {"productPlacement", "1", "setProductPlacement 1"},
      {"FPAPass", "2", "setFPAPass 2"},
      {"FPAManufacturer", "Harding", "setFPAManufacturer Harding"},
      {"FPAVersion", "4.1", "setFPAVersion 4.1"},
      {"videoComments", "Clean", "setVideoComments Clean"},
      {"secondaryAudioLanguage", "fre", "setSecondaryAudioLanguage fre"},
      {"tertiaryAudioLanguage", "ger", "setTertiaryAudioLanguage ger"},
      {"audioLoudnessStandard", "1", "setAudioLoudnessStandard 1"},
      {"audioComments", "Mix", "setAudioComments Mix"},
      // Positions from the file's first frame (900000) on.
      {"lineUpStart", "900250", "setLineUpStart 900250"},
      {"identClockStart", "900750", "setIdentClockStart 900750"},
      {"totalNumberOfParts", "65537", "setTotalNumberOfParts 1"},
      {"totalProgrammeDuration", "2250", "setTotalProgrammeDuration 2250"},
      {"audioDescriptionPresent", "1", "setAudioDescriptionPresent 1"},
      {"audioDescriptionType", "1", "setAudioDescriptionType 1"},
      {"openCaptionsPresent", "1", "setOpenCaptionsPresent 1"},
      {"openCaptionsType", "0", "setOpenCaptionsType 0"},
      {"openCaptionsLanguage", "eng", "setOpenCaptionsLanguage eng"},
      {"signingPresent", "2", "setSigningPresent 2"},
      {"signLanguage", "1", "setSignLanguage 1"},
      {"completionYear", "2026", "setCompletionYear 2026"},
      {"completionMonth", "12", "setCompletionMonth 12"},
      {"completionDay", "17", "setCompletionDay 17"},
      {"completionHour", "8", "setCompletionHour 8"},
      {"completionMinute", "30", "setCompletionMinute 30"},
      {"completionSecond", "15", "setCompletionSecond 15"},
      {"completionMSecond", "0x10", "setCompletionQmsec 16"},
      {"haveTextlessElements", "1", "setTextlessElementsExistPresent 1"},
      {"textlessElementsExist", "0", "setTextlessElementsExist 0"},
      {"programmeHasText", "1", "setProgrammeHasText 1"},
      {"programmeTextLanguage", "eng", "setProgrammeTextLanguage eng"},
      {"contactEmail", "ops@example.org", "setContactEmail ops@example.org"},
      {"contactTelephoneNumber", "+44 1", "setContactTelephoneNumber +44 1"},
      {"afd", "10", "setAFD 10"},
  };
  // Ties the table to the number of value options the header names. An option added to the tool
  // needs a row here, a place in editorOrder and a new count.
  ASSERT_EQ(std::size(rows), 53u);
  // Differs from the rows in two places: episodeTitle moves from third to first, and synopsis from
  // tenth to fourth. The other options keep their relative order.
  const char* const editorOrder[] = {
      "episodeTitle", "seriesTitle", "programmeTitle", "synopsis", "audioTrackLayout", "primaryAudioLanguage",
      "ccPresent", "ccType", "ccLanguage", "productionNumber", "originator", "copyrightYear", "otherIdentifier",
      "otherIdentifierType", "genre", "distributor", "pictureRatio", "is3D", "3DType", "productPlacement", "FPAPass",
      "FPAManufacturer", "FPAVersion", "videoComments", "secondaryAudioLanguage", "tertiaryAudioLanguage",
      "audioLoudnessStandard", "audioComments", "lineUpStart", "identClockStart", "totalNumberOfParts",
      "totalProgrammeDuration", "audioDescriptionPresent", "audioDescriptionType", "openCaptionsPresent",
      "openCaptionsType", "openCaptionsLanguage", "signingPresent", "signLanguage", "completionYear",
      "completionMonth", "completionDay", "completionHour", "completionMinute", "completionSecond",
      "completionMSecond", "haveTextlessElements", "textlessElementsExist", "programmeHasText",
      "programmeTextLanguage", "contactEmail", "contactTelephoneNumber", "afd"};
  std::vector<std::string> options;
  for (const auto& r : rows) options.push_back(std::string("--") + r.option + "=" + r.value);
  options.push_back("--makeCopy");
  const fx::FakeEngineRun r = run(options);
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  // Standard error names the final target, not the temporary file being edited, and holds nothing
  // besides it.
  EXPECT_EQ(r.result.err, copy_.string());
  // The lines below index calls[1], so a shorter log has to end the test here.
  ASSERT_GE(r.calls.size(), 2u);
  EXPECT_TRUE(opensTheCopysTemporaryName(r.calls[1], copy_)) << r.calls[1];
  // The temporary name contains the tool's process id, which the test cannot know in advance. The
  // call is therefore checked by pattern above and then taken over as it was logged.
  std::vector<std::string> expected = {"createFileInfo " + source_.string(), r.calls[1]};
  // Looks each row up by name. A name in editorOrder without a row adds nothing and raises no
  // error here; the size check after the loop catches it.
  for (const char* option : editorOrder)
    for (const auto& row : rows)
      if (std::string(row.option) == option) expected.push_back(row.call);
  // Two opening calls, for the file information and the editor, plus one setter for each value
  // option.
  ASSERT_EQ(expected.size(), 2u + 53u);
  // The segmentation follows the option setters and precedes the commit, since the commit is what
  // ends the edit.
  for (const std::string& s : segmentCalls()) expected.push_back(s);
  expected.push_back("commit");
  // The release comes from the session's destructor at the end of its block, before the copy is
  // renamed into place.
  expected.push_back("release editor");
  EXPECT_EQ(r.calls, expected);
}

// Mended: the segmentation is copied up to the record's segment count,
// not its TotalNumberOfParts item.
TEST_F(Editor, NoOptionsWithMakeCopyWritesTheSegmentationBack) {
  // With no value option given, the nine segment calls are the only setters expected. Three
  // segments against a parts item of 1 prove which count bounds the loop.
  const fx::FakeEngineRun r = run({"--makeCopy"});
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  ASSERT_GE(r.calls.size(), 2u);
  EXPECT_TRUE(opensTheCopysTemporaryName(r.calls[1], copy_)) << r.calls[1];
  std::vector<std::string> expected = {"createFileInfo " + source_.string(), r.calls[1]};
  for (const std::string& s : segmentCalls()) expected.push_back(s);
  expected.push_back("commit");
  expected.push_back("release editor");
  EXPECT_EQ(r.calls, expected);
  EXPECT_EQ(readFile(copy_), "essence");
  EXPECT_EQ(readFile(source_), "essence");
  // directory_iterator also lists names that start with a dot, so a leftover ".ep1.mxf.<pid>.part"
  // would raise the count to 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(out_ / "show"), {}), 1) << "no temporary file is left";
}

TEST_F(Editor, CopiesLandInTheMirroredFolder) {
  fs::create_directories(in_ / "show2");
  // Lies below out_ and thus not below the root in_. With no relative folder to mirror, its copy
  // is due directly in the target directory.
  const fs::path outside = out_ / "x" / "ep9.mxf";
  fs::create_directories(outside.parent_path());
  std::ofstream(outside) << "elsewhere";
  const fs::path out2 = fx::TempDir().path();
  // The last case has the root ".../show" and a source in ".../show2". The root's text is a prefix
  // of the source's path, yet show2 is no folder below show, so nothing is mirrored and the copy
  // is due at out_/a.mxf.
  const struct {
    const char* name;
    fs::path source;
    std::string root;
    fs::path copy;
  } cases[] = {
      {"below the root", source_, in_.str(), copy_},
      // Mended: a root ending in a separator mirrors the same folder.
      {"root ending in a separator", source_, in_.str() + "/", copy_},
      {"source outside the root", outside, in_.str(), out_ / "ep9.mxf"},
      {"root a byte prefix only", in_ / "show2" / "a.mxf", (in_ / "show").string(), out_ / "a.mxf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Creates show2/a.mxf, the one source that does not exist yet. The others keep the content
    // they were given.
    if (!fs::exists(c.source)) std::ofstream(c.source) << "essence";
    // The first two cases share a target. Without the removal the second would end with exit code
    // 11, as no --override is given. Removing a file that is not there is no error.
    fs::remove(c.copy);
    const fx::FakeEngineRun r =
        tool_.run({"--source=" + c.source.string(), "--root=" + c.root, "--targetDirectory=" + out_.str(),
                   "--makeCopy"},
                  kFile, {{"VORLAN_FAKE_DPP", kRecord}});
    ASSERT_EQ(r.result.code, 0) << r.result.err;
    EXPECT_EQ(r.result.err, c.copy.string());
    EXPECT_TRUE(fs::is_regular_file(c.copy));
  }
}

// Mended: a copy onto the source itself is an edit of the source in place,
// which is never deleted.
TEST_F(Editor, CopyOntoTheSourceItselfEditsItInPlace) {
  // The root is the source's own folder and the target directory is that same folder, so the
  // mirrored path comes out as the source itself.
  const std::vector<std::string> onto = {"--source=" + source_.string(), "--root=" + (in_ / "show").string(),
                                         "--targetDirectory=" + (in_ / "show").string(), "--makeCopy",
                                         "--genre=Drama"};
  fx::FakeEngineRun r = tool_.run(onto, kFile, {{"VORLAN_FAKE_DPP", kRecord}});
  // The existence test comes before the check for the same file, so even an edit that ends up in
  // place needs --override.
  EXPECT_EQ(r.result.code, 11);
  EXPECT_EQ(r.result.err, source_.string());
  std::vector<std::string> withOverride = onto;
  withOverride.push_back("--override");
  r = tool_.run(withOverride, kFile, {{"VORLAN_FAKE_DPP", kRecord}});
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  EXPECT_EQ(r.result.err, source_.string());
  EXPECT_EQ(readFile(source_), "essence");
  EXPECT_EQ(std::distance(fs::directory_iterator(in_ / "show"), {}), 1);
  // The editor is opened on the source's own path: no temporary copy was made, and so there is
  // nothing to rename afterwards.
  EXPECT_EQ(r.calls[1], "getDPPEditor " + source_.string() + " 900000");
}

TEST_F(Editor, ExitCodesAndWhatTheyPrint) {
  const std::string unreadable = (in_ / "show" / "unreadable.mxf").string();
  std::ofstream(unreadable) << "x";
  // Each case runs without --makeCopy. An err of "?" leaves the message unchecked, and edited
  // tells whether the engine's commit was reached. The two engine cases differ there: status 12
  // comes back from the commit and gives 5000 + 12 = 5012, while status 3 comes from asking for
  // the editor and gives 5003 with no commit.
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::map<std::string, std::string> env;
    std::string file;
    int code;
    std::string err;
    bool edited;
  } cases[] = {
      {"help", {"--help"}, {}, kFile, 1, "", false},
      {"unknown option", {"--colour=red"}, {}, kFile, 78, "?", false},
      {"repeated option", {"--genre=a", "--genre=b"}, {}, kFile, 78, "?", false},
      {"in place without override", {}, {}, kFile, 11, source_.string(), false},
      {"in place with override", {"--override", "--genre=x"}, {}, kFile, 0, source_.string(), true},
      {"not DPP OP1a", {"--override"}, {}, "getWrapper=2", 9, source_.string(), false},
      {"no DPP record", {"--override"}, {{"VORLAN_FAKE_DPP", ""}}, kFile, 9, source_.string(), false},
      {"integer not a number", {"--override", "--afd=ten"}, {}, kFile, 70, "?", false},
      {"integer empty", {"--override", "--copyrightYear="}, {}, kFile, 70, "?", false},
      {"engine failure", {"--override"}, {{"VORLAN_FAKE_END_STATUS", "12"}}, kFile, 5012, source_.string(), true},
      // Mended: no editor gives the engine's status, never a call on no object.
      {"no editor", {"--override"}, {{"VORLAN_FAKE_NO_EDITOR", "3"}}, kFile, 5003, source_.string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env = c.env;
    // operator[] would insert the key if it were not there, so count is asked first.
    if (env.count("VORLAN_FAKE_DPP") && env["VORLAN_FAKE_DPP"].empty()) env.erase("VORLAN_FAKE_DPP");
    std::vector<std::string> all = {"--source=" + source_.string(), "--root=" + in_.str(),
                                    "--targetDirectory=" + out_.str()};
    all.insert(all.end(), c.options.begin(), c.options.end());
    // Looks at the case's own map, not at env, from which the key may just have been erased.
    // Otherwise the case without a record would be given the default one.
    if (!c.env.count("VORLAN_FAKE_DPP")) env["VORLAN_FAKE_DPP"] = kRecord;
    const fx::FakeEngineRun r = tool_.run(all, c.file, env);
    EXPECT_EQ(r.result.code, c.code) << r.result.err;
    if (c.err != "?") {
      EXPECT_EQ(r.result.err, c.err);
    }
    EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "commit"), c.edited ? 1 : 0);
  }
  // Holds although no case asked for a copy: main() creates the mirrored folder in either mode.
  EXPECT_TRUE(fs::is_directory(out_ / "show")) << "the target folder is made before the file is examined";
  const fx::FakeEngineRun r = tool_.run({"--source=" + unreadable, "--root=" + in_.str(),
                                         "--targetDirectory=" + out_.str(), "--makeCopy"},
                                        kFile, {{"VORLAN_FAKE_DPP", kRecord}});
  EXPECT_EQ(r.result.code, 9);
  EXPECT_EQ(r.result.err, unreadable);
  // Exit code 9 is returned before the copying step, so --makeCopy leaves nothing under the
  // target's name.
  EXPECT_FALSE(fs::exists(out_ / "show" / "unreadable.mxf"));
}

// Mended: a value its item cannot hold is refused before anything is made,
// instead of reaching the file cut to another value; values at the bounds
// go through.
TEST_F(Editor, ValuesTheirItemsCannotHoldAreRefused) {
  // low and high are the outermost values that fit, and the other two lie one step beyond them.
  // totalProgrammeDuration has no aboveHigh because 2147483647 is already the largest 32-bit int,
  // the type in which the option is read.
  const struct {
    const char* option;
    const char* low;
    const char* high;
    const char* belowLow;
    const char* aboveHigh;
  } rows[] = {
      {"copyrightYear", "0", "65535", "-1", "65536"},
      {"3DType", "-1", "255", "-2", "256"},
      {"signLanguage", "-1", "255", "-2", "256"},
      {"afd", "0", "15", "-1", "16"},
      {"totalProgrammeDuration", "0", "2147483647", "-1", nullptr},
      {"completionYear", "-32768", "32767", "-32769", "32768"},
      {"completionMonth", "0", "255", "-1", "256"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.option);
    const std::string option = std::string("--") + row.option + "=";
    // The fitting values are written in place, so these runs need --override but no copy to clear
    // away.
    for (const char* fits : {row.low, row.high}) {
      const fx::FakeEngineRun r = run({"--override", option + fits});
      EXPECT_EQ(r.result.code, 0) << fits << ": " << r.result.err;
    }
    for (const char* unfit : {row.belowLow, row.aboveHigh}) {
      if (unfit == nullptr) continue;
      // The runs before this one, in-place ones included, have created the folder. It must be gone
      // for the check below to show that a refused run makes none.
      fs::remove_all(out_.path() / "show");
      const fx::FakeEngineRun r = run({"--makeCopy", option + unfit});
      EXPECT_EQ(r.result.code, 22) << unfit;
      EXPECT_EQ(r.result.err, "");
      // An empty log shows that the refusal comes before even createFileInfo, so the engine is
      // never asked about the file.
      EXPECT_TRUE(r.calls.empty()) << unfit;
      EXPECT_FALSE(fs::exists(out_ / "show")) << unfit;
    }
  }
}

// Mended: a line-up or ident clock before the file's first frame (900000
// here) is refused unedited, instead of reaching the file as a count past
// four billion frames.
TEST_F(Editor, PositionsBeforeTheFilesStartAreRefused) {
  // The bound is inclusive: 900000 is 0 frames after the start, while 899999 would be -1. Unlike
  // the range check, this one needs the file's timecode, so the engine has been asked about the
  // file by then and the log is not empty. The test therefore counts commits.
  const struct {
    const char* option;
    int code;
  } cases[] = {{"--lineUpStart=900000", 0},     {"--identClockStart=900000", 0},
               {"--lineUpStart=899999", 22},    {"--identClockStart=0", 22},
               {"--lineUpStart=-1", 22}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const fx::FakeEngineRun r = run({"--makeCopy", "--override", c.option});
    EXPECT_EQ(r.result.code, c.code) << r.result.err;
    EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "commit"), c.code == 0 ? 1 : 0);
    // The position is checked before the copy is made, so a refused run leaves no file under the
    // target's name.
    EXPECT_EQ(fs::exists(copy_), c.code == 0);
    fs::remove(copy_);
  }
}

TEST_F(Editor, ExistingCopyNeedsOverrideAndIsReplacedWhole) {
  fs::create_directories(copy_.parent_path());
  std::ofstream(copy_) << "older";
  // Without --override the run stops before a temporary file is made, and the older copy keeps its
  // content.
  fx::FakeEngineRun r = run({"--makeCopy"});
  EXPECT_EQ(r.result.code, 11);
  EXPECT_EQ(r.result.err, copy_.string());
  EXPECT_EQ(readFile(copy_), "older");
  r = run({"--makeCopy", "--override"});
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  EXPECT_EQ(readFile(copy_), "essence");
}

// Mended: a copy whose edit fails never takes the target's name, so an
// older target stays as it was and no unedited copy looks like the result.
TEST_F(Editor, ACopyWhoseEditFailsLeavesTheOlderTargetAndNoCopy) {
  // Both cases must leave the folder as it was before the run: with the older file alone, or
  // empty.
  const struct {
    const char* name;
    bool older;
  } cases[] = {{"an older target", true}, {"no target yet", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, so the count of entries at the end belongs to this case.
    fs::remove_all(out_ / "show");
    fs::create_directories(out_ / "show");
    if (c.older) std::ofstream(copy_) << "older";
    const fx::FakeEngineRun r =
        run({"--makeCopy", "--override", "--genre=Drama"}, {{"VORLAN_FAKE_END_STATUS", "12"}});
    EXPECT_EQ(r.result.code, 5012) << r.result.err;
    // Shows that the failure came at the commit, with the copy already made, and not at an earlier
    // refusal that would leave the folder unchanged anyway.
    EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "commit"), 1);
    if (c.older) {
      EXPECT_EQ(readFile(copy_), "older");
    } else {
      EXPECT_FALSE(fs::exists(copy_));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(out_ / "show"), {}), c.older ? 1 : 0) << "no temporary file is left";
  }
}

// Mended: a run killed while it edits its copy (a stopped job's SIGKILL)
// leaves no copy under the temporary name beside the target, where a watch
// folder would take up an unedited file. The engine stand-in's log is a FIFO
// that is never read: the editor's first setter, a line longer than the
// FIFO holds, stands the tool still with the copy made until it is killed
// (the calls before it, the file's and the editor's, take a few bytes).
TEST_F(Editor, ARunKilledWhileItEditsTheCopyLeavesNoTemporaryFile) {
  // SIGKILL lets no destructor run, so the removal has to come from another process. The reaper is
  // linked into the folder the tool is started from.
  fs::create_symlink(fx::distDir() / "plugins" / "vorlan_partial_reaper", tool_.dir() / "vorlan_partial_reaper");
  const fs::path log = tool_.dir() / "engine.fifo";
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  // The read end is opened first, and without blocking, so that the open returns with no writer
  // yet. O_CLOEXEC keeps the tool from inheriting this end.
  const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // The title is sized from the FIFO's real capacity, which differs between systems: 4096 bytes
  // more than it can hold cannot be written while nobody reads.
  const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  const fx::TempDir home;
  // The tool leads its own process group, so the kill below, sent to -pid, reaches everything in
  // that group and not the test. A reaper that stayed in the group would die with the tool.
  const pid_t pid = fx::startInOwnGroup(
      tool_.dir() / "vorlan_dpp_metadata_editor",
      {"--source=" + source_.string(), "--root=" + in_.str(), "--targetDirectory=" + out_.str(), "--makeCopy",
       "--episodeTitle=" + std::string(size_t(capacity) + 4096, 'e')},
      fx::environmentWith({{"HOME", home.str()}, {"VORLAN_FAKE_ENGINE_LOG", log.string()},
                           {"VORLAN_FAKE_FILEINFO", kFile}, {"VORLAN_FAKE_DPP", kRecord}}),
      tool_.dir());
  ASSERT_GT(pid, 0);
  // Polls every 5 ms for up to 30 seconds. The condition is evaluated once more at the end, so one
  // that came true just at the deadline still counts.
  const auto waitFor = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  // FIONREAD gives the bytes waiting unread. More than 4096 cannot come from the short calls
  // before the setter, so the long title is being written and the copy exists by then.
  const bool setting = waitFor([&] {
    int held = 0;
    return ::ioctl(reader, FIONREAD, &held) == 0 && held > 4096;
  });
  const auto entries = [&] { return std::distance(fs::directory_iterator(out_ / "show"), {}); };
  // This check and the next do not end the test when they fail, so the tool is still killed and
  // waited for.
  EXPECT_TRUE(setting);
  EXPECT_EQ(entries(), 1) << "the copy under its temporary name";
  ::kill(-pid, SIGKILL);
  int status = 0;
  // The read end is closed after the wait. Closing it while the tool lives would break the pipe
  // under the blocked write and let the tool end in another way than by the kill.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(reader);
  // Had the tool ended by itself, its own destructor could have removed the file, and the check
  // below would say nothing about the reaper.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // The reaper works on its own after the tool's death, so the removal is waited for, not expected
  // at once.
  EXPECT_TRUE(waitFor([&] { return entries() == 0; })) << "no temporary file is left";
  EXPECT_FALSE(fs::exists(copy_));
  EXPECT_EQ(readFile(source_), "essence");
}

// Needs no fixture: loading the engine is the first step of main(), so the run ends before the
// options are read or a folder is made.
TEST(EditorEngine, NoEngineGives7) {
  fx::FakeEngineTool tool("vorlan_dpp_metadata_editor");
  // Takes the engine library out of the folder this tool runs from, which leaves the tool nothing
  // to load.
  fs::remove(tool.dir() / "libtrvcore.so");
  fx::TempDir in;
  std::ofstream(in / "a.mxf") << "x";
  const fx::FakeEngineRun r = tool.run(
      {"--source=" + (in / "a.mxf").string(), "--root=" + in.str(), "--targetDirectory=" + in.str()}, "");
  EXPECT_EQ(r.result.code, 7);
  EXPECT_EQ(r.result.err, "");
}

}  // namespace
