// The DPP tools of the runnable tree with the real engine, on AS-11 UK DPP
// files our OP1a writer made: the extracted sidecar holds what MediaInfo
// reports of the file; every edited value reads back in MediaInfo and in a
// new extraction, and a copy differs from its source only in the header
// metadata; a sidecar loaded into a copy reads back, and extract, load and
// extract again give the same document.
#include <gtest/gtest.h>

#include "dpp_real_support.h"
#include "vorlan/mxf/in_place_header.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;
using namespace vorlan::test::dpp;

// Each test drives the extractor, editor and loader as separate programs on an AS-11 file and
// judges them by exit code, by the path they report and by the bytes they leave. Control runs from
// SetUp, which makes source_, through extract or the editor and loader to MediaInfo or a new
// extraction, which read the result back. The tools find each other's output by name: ep1.mxf goes
// with ep1.xml in the folder given, so a test that writes a sidecar by hand must use that name.
class DppToolsReal : public ::testing::Test {
 protected:
  // The file is made anew for each test, so a test may edit or load into source_ itself. It lies
  // one folder below in_ so that --root has a relative path to keep: in_/show/ep1.mxf is copied to
  // out_/show/ep1.mxf.
  void SetUp() override { source_ = makeDppFile(in_ / "show", "ep1.mxf", home_.path()); }

  // On success the result's err holds the path of the written sidecar, which callers hand straight
  // to readFile. When the file is refused it holds something else, so check the code first.
  fx::RunResult extract(const fs::path& media, const fs::path& folder, bool md5 = false) const {
    std::vector<std::string> args = {"--source=" + media.string(), "--targetDirectory=" + folder.string()};
    if (md5) args.push_back("-md5");
    return runTool("vorlan_dpp_xml_extractor", args, home_.path());
  }
  // The sidecar of a media file, extracted into a folder of its own.
  std::string sidecarOf(const fs::path& media) const {
    // The sidecar is named after the media file, so a second extraction into one folder would meet
    // the first one's ep1.xml, or the one a test is about to load. The counter gives x0, x1 and so
    // on.
    const fs::path folder = xml_ / ("x" + std::to_string(extractions_++));
    fs::create_directories(folder);
    const fx::RunResult r = extract(media, folder);
    // An ASSERT cannot stand here, since it returns without a value and this method returns a
    // string. After a failed extraction the caller gets whatever readFile makes of err, which is
    // an empty string if no such file opens.
    EXPECT_EQ(r.code, 0) << r.err;
    return readFile(r.err);
  }

  fx::TempDir home_, in_, out_, xml_;
  fs::path source_;
  // Mutable because sidecarOf is const yet must use up a folder number at each call.
  mutable int extractions_ = 0;
};

TEST_F(DppToolsReal, ExtractedSidecarHoldsWhatMediaInfoReports) {
  const fx::RunResult r = extract(source_, xml_.path(), true);
  ASSERT_EQ(r.code, 0) << r.err;
  // The whole text must be the path, with nothing before or after it, since it is used as a file
  // name below.
  ASSERT_EQ(r.err, (xml_ / "ep1.xml").string());
  const fx::RunResult lint = fx::runProgram("/usr/bin/xmllint", {"--noout", r.err});
  EXPECT_EQ(lint.code, 0) << lint.err;
  const std::string xml = readFile(r.err);
  const auto info = mediaInfo(source_);
  // Pairs a sidecar element with the MediaInfo key that reports the same item. The names do not
  // always match: Manufacturer stands beside FPA Manufacturer.
  const struct {
    const char* element;
    const char* key;
  } rows[] = {
      {"SeriesTitle", "Series Title"}, {"ProgrammeTitle", "Programme Title"},
      {"EpisodeTitleNumber", "Episode Title Number"}, {"ShimName", "Shim Name"}, {"ShimVersion", "Shim Version"},
      {"PrimaryAudioLanguage", "Primary Audio Language"}, {"ProductionNumber", "Production Number"},
      {"Synopsis", "Synopsis"}, {"Originator", "Originator"}, {"CopyrightYear", "Copyright Year"},
      {"OtherIdentifier", "Other Identifier"}, {"OtherIdentifierType", "Other Identifier Type"},
      {"Genre", "Genre"}, {"Distributor", "Distributor"}, {"Manufacturer", "FPA Manufacturer"},
      {"Version", "FPA Version"}, {"VideoComments", "Video Comments"}, {"AudioComments", "Audio Comments"},
      {"LineUpStart", "Line Up Start"}, {"IdentClockStart", "Ident Clock Start"},
      {"TotalNumberOfParts", "Total Number Of Parts"}, {"TotalProgrammeDuration", "Total Programme Duration"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.element);
    // Checked first because at() throws on a missing key, which would end the test without naming
    // the row.
    ASSERT_TRUE(info.count(row.key)) << row.key;
    EXPECT_EQ(element(xml, row.element), info.at(row.key));
  }
  // The sidecar adds the decimal ratio in brackets, as in "14:9 (1.55:1)", where MediaInfo gives
  // "14:9". Calling rfind with position 0 tests only whether the text starts with "14:9 (".
  EXPECT_EQ(element(xml, "PictureRatio").rfind(info.at("Picture Ratio") + " (", 0), 0u);
  // MediaInfo lists the first part under the key "1", as "10:00:00:00 + 00:00:02:00 =
  // 10:00:02:00". Start and duration take 11 + 3 + 11 = 25 characters, and the end after them is
  // not compared.
  EXPECT_EQ(element(xml, "PartSOM") + " + " + element(xml, "PartDuration"), info.at("1").substr(0, 25));
  EXPECT_EQ(element(xml, "AudioBitDepth"), "24");
  EXPECT_EQ(element(xml, "AudioSamplingFrequency"), "48");
  // Follows from the source recipe, 320x180 at 25 progressive frames; another size in dppSource
  // changes this value.
  EXPECT_EQ(element(xml, "PictureFormat"), "180p/25.000000");
  EXPECT_EQ(element(xml, "AssociatedMediaFilename"), "ep1.mxf");
  const fx::RunResult md5 = fx::runProgram("/usr/bin/md5sum", {source_.string()});
  // md5sum prints 32 hex digits and then the file name, so only the digits are compared.
  EXPECT_EQ(element(xml, "MediaChecksumValue"), md5.out.substr(0, 32));
}

TEST_F(DppToolsReal, EditedValuesReadBackAndTheCopyDiffersOnlyInItsHeader) {
  // One editor option with its value, then what MediaInfo and the sidecar must show for it. An
  // empty key or element skips that side, and "(absent)" demands that the item is not reported.
  // Positions and durations are given in frames at 25 a second: 899300 / 25 = 35972 s, which is
  // 09:59:32:00, and 40 frames are 00:00:01:15. The three completion options make up one date, so
  // only the year's row checks it.
  const struct {
    const char* option;
    const char* value;
    const char* key;  // MediaInfo's
    const char* shown;
    const char* element;  // the sidecar's
    const char* written;
  } rows[] = {
      {"seriesTitle", "[series_title] (HD)", "Series Title", "fennotools default series title (HD)", "SeriesTitle",
       "fennotools default series title (HD)"},
      {"programmeTitle", "Ночь в горах", "Programme Title", "Ночь в горах", "ProgrammeTitle", "Ночь в горах"},
      {"episodeTitle", "Épisode 3", "Episode Title Number", "Épisode 3", "EpisodeTitleNumber", "Épisode 3"},
      {"synopsis", "[synopsis], again", "Synopsis", "fennotools default synopsis, again", "Synopsis",
       "fennotools default synopsis, again"},
      {"productionNumber", "PN-7", "Production Number", "PN-7", "ProductionNumber", "PN-7"},
      {"originator", "Vorlan", "Originator", "Vorlan", "Originator", "Vorlan"},
      {"copyrightYear", "2026", "Copyright Year", "2026", "CopyrightYear", "2026"},
      {"genre", "Drama", "Genre", "Drama", "Genre", "Drama"},
      {"distributor", "Channel 9", "Distributor", "Channel 9", "Distributor", "Channel 9"},
      {"pictureRatio", "917513", "Picture Ratio", "14:9", "PictureRatio", "14:9 (1.55:1)"},
      {"productPlacement", "1", "Product Placement", "Yes", "ProductPlacement", "true"},
      {"audioTrackLayout", "52", "Audio Track Layout", "EBU R 123: 16f", "AudioTrackLayout",
       "EBU R 123 16f with Three languages"},
      {"lineUpStart", "899300", "Line Up Start", "09:59:32:00", "LineUpStart", "09:59:32:00"},
      {"identClockStart", "899800", "Ident Clock Start", "09:59:52:00", "IdentClockStart", "09:59:52:00"},
      {"audioDescriptionPresent", "1", "Audio Description Present", "Yes", "AudioDescriptionPresent", "true"},
      {"openCaptionsPresent", "1", "Open Captions Present", "Yes", "OpenCaptionsPresent", "true"},
      {"openCaptionsType", "1", "Open Captions Type", "Translation", "OpenCaptionsType", "Translation"},
      {"openCaptionsLanguage", "fre", "Open Captions Language", "fre", "OpenCaptionsLanguage", "fre"},
      {"programmeHasText", "1", "Programme Has Text", "Yes", "ProgrammeHasText", "true"},
      {"programmeTextLanguage", "eng", "Programme Text Language", "eng", "ProgrammeTextLanguage", "eng"},
      {"contactEmail", "ops@example.org", "Contact Email", "ops@example.org", "ContactEmail", "ops@example.org"},
      {"totalProgrammeDuration", "40", "Total Programme Duration", "00:00:01:15", "TotalProgrammeDuration",
       "00:00:02:00"},  // the sidecar's is the parts' sum
      {"ccPresent", "1", "Closed Captions Present", "Yes", "ClosedCaptionsPresent", "false"},  // not in the sidecar
      {"ccType", "1", "ClosedCaptionType", "Translation", "", ""},
      {"ccLanguage", "wel", "Closed Captions Language", "wel", "", ""},
      {"otherIdentifier", "OID-9", "Other Identifier", "OID-9", "OtherIdentifier", "OID-9"},
      {"otherIdentifierType", "House", "Other Identifier Type", "House", "OtherIdentifierType", "House"},
      {"is3D", "1", "3D", "Yes", "ThreeD", "true"},
      {"3DType", "2", "3D Type", "Left eye only", "ThreeDType", "Left eye only"},
      {"FPAPass", "1", "FPA Pass", "No", "PSEPass", "No"},
      {"FPAManufacturer", "Harding", "FPA Manufacturer", "Harding", "Manufacturer", "Harding"},
      {"FPAVersion", "4.2", "FPA Version", "4.2", "Version", "4.2"},
      {"videoComments", "Clean", "Video Comments", "Clean", "VideoComments", "Clean"},
      {"primaryAudioLanguage", "eng", "Primary Audio Language", "eng", "PrimaryAudioLanguage", "eng"},
      {"secondaryAudioLanguage", "fre", "Secondary Audio Language", "fre", "SecondaryLanguage", "fre"},
      {"tertiaryAudioLanguage", "ger", "Tertiary Audio Language", "ger", "TertiaryLanguage", "ger"},
      {"audioLoudnessStandard", "0", "Audio Loudness Standard", "(absent)", "AudioLoudnessStandard", "None"},
      {"audioComments", "Mix", "Audio Comments", "Mix", "AudioComments", "Mix"},
      {"audioDescriptionType", "0", "Audio Description Present", "Yes", "AudioDescriptionType",
       "Control Data Narration"},
      {"signingPresent", "2", "Signing Present", "Signer only", "SigningPresent", "Signer Only"},
      {"signLanguage", "0", "Sign Language", "BSL (British Sign Language)", "SigningLanguage", "0"},
      {"completionYear", "2025", "", "", "CompletionDate", "2025-11-30"},
      {"completionMonth", "11", "", "", "", ""},
      {"completionDay", "30", "", "", "", ""},
      {"textlessElementsExist", "1", "Textless Elements Exist", "Yes", "TextlessElementsExist", "true"},
      {"contactTelephoneNumber", "+44 1", "Contact Telephone Number", "+44 1", "ContactTelephoneNumber", "+44 1"},
      {"afd", "10", "Active Format Description", "Letterbox 16:9 image", "AFD", "10"},
      // Kept by the file, counted from the parts in the sidecar.
      {"totalNumberOfParts", "3", "Total Number Of Parts", "3", "TotalNumberOfParts", "1"},
  };
  std::vector<std::string> args = {"--source=" + source_.string(), "--root=" + in_.str(),
                                   "--targetDirectory=" + out_.str(), "--makeCopy"};
  // All options go into one run, so the header has to hold the full set at once and values that
  // belong together, such as year, month and day, arrive together.
  for (const auto& row : rows) args.push_back(std::string("--") + row.option + "=" + row.value);
  const std::string before = readFile(source_);
  const fx::RunResult r = runTool("vorlan_dpp_metadata_editor", args, home_.path());
  const fs::path copy = out_ / "show" / "ep1.mxf";
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, copy.string());

  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both files' contents on a mismatch.
  EXPECT_TRUE(readFile(source_) == before) << "the source is left as it was";
  const std::string after = readFile(copy);
  // The loop below indexes both strings by the first one's size, so equal length must hold before
  // it starts. It also shows that the edit did not move what follows the header.
  ASSERT_EQ(after.size(), before.size());
  // Taken from the edited copy; its start is the first byte that may differ and its end the first
  // that may not.
  const vorlan::mxf::InPlaceHeader header(copy);
  size_t changed = 0;
  for (size_t i = 0; i < before.size(); ++i)
    if (before[i] != after[i]) {
      ++changed;
      // ASSERT stops at the first byte outside the header instead of reporting a failure for each
      // one.
      ASSERT_GE(i, header.start());
      ASSERT_LT(i, header.end());
    }
  // Without this a copy that was never edited would pass the loop, as it has no differing byte to
  // test.
  EXPECT_GT(changed, 0u);
  EXPECT_EQ(packetSums(copy), packetSums(source_));

  const auto info = mediaInfo(copy);
  const std::string xml = sidecarOf(copy);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.option);
    if (*row.key) {
      EXPECT_EQ(info.count(row.key) ? info.at(row.key) : "(absent)", row.shown);
    }
    if (*row.element) {
      EXPECT_EQ(element(xml, row.element), row.written);
    }
  }
}

TEST_F(DppToolsReal, LoadedSidecarReadsBackAndExtractLoadExtractIsTheSameDocument) {
  // Extracted without -md5, since the documents are compared whole further down and a checksum of
  // the file would change with any byte of its header.
  const fx::RunResult first = extract(source_, xml_.path());
  ASSERT_EQ(first.code, 0) << first.err;
  const std::string original = readFile(first.err);

  // A copy of the same name whose values all differ, then the original's
  // sidecar loaded into it.
  const fs::path copy = out_ / "ep1.mxf";
  // The name has to stay ep1.mxf: the loader is given only a folder and picks the sidecar by the
  // target's name, and the sidecar also records the media file's name, which would otherwise break
  // the comparison.
  fs::copy_file(source_, copy);
  // Without --makeCopy the editor changes the file named as its source, here the copy, and source_
  // stays as the reference for the packet sums.
  fx::RunResult r = runTool("vorlan_dpp_metadata_editor",
                            {"--source=" + copy.string(), "--root=" + out_.str(), "--targetDirectory=" + out_.str(),
                             "--override", "--seriesTitle=Other", "--programmeTitle=Autre", "--genre=News",
                             "--is3D=1", "--3DType=2", "--lineUpStart=899300", "--signingPresent=0",
                             "--completionYear=2021", "--completionHour=12"},
                            home_.path());
  ASSERT_EQ(r.code, 0) << r.err;
  // Shows that the edit took hold. If it had not, the equality after the load would be met by a
  // loader that did nothing.
  ASSERT_NE(sidecarOf(copy), original);
  r = runTool("vorlan_dpp_xml_loader", {"--target=" + copy.string(), "--xmlDirectory=" + xml_.str()}, home_.path());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, copy.string());
  EXPECT_EQ(sidecarOf(copy), original);
  EXPECT_EQ(packetSums(copy), packetSums(source_));

  // An edited sidecar with UTF-8 titles, loaded, reads back in MediaInfo.
  std::string edited = original;
  // Looks for the bare tag with its present text and puts new text in its place. If the element is
  // missing or carries attributes, find gives npos and replace throws. The text goes in as it
  // stands, so the caller must escape it for XML.
  const auto replace = [&](const std::string& name, const std::string& text) {
    const std::string old = "<" + name + ">" + element(edited, name) + "</" + name + ">";
    edited.replace(edited.find(old), old.size(), "<" + name + ">" + text + "</" + name + ">");
  };
  replace("SeriesTitle", "Série Ночь");
  // The escaped &amp; must come back from MediaInfo as a plain &, which shows that the loader
  // stores the character and not its XML form.
  replace("Synopsis", "Résumé: горы &amp; реки");
  replace("LineUpStart", "09:59:31:00");
  // The stream is a temporary, closed at the end of this statement, so the sidecar is complete on
  // disk before the loader starts.
  std::ofstream(xml_ / "ep1.xml", std::ios::trunc) << edited;
  r = runTool("vorlan_dpp_xml_loader", {"--target=" + copy.string(), "--xmlDirectory=" + xml_.str()}, home_.path());
  ASSERT_EQ(r.code, 0) << r.err;
  const auto info = mediaInfo(copy);
  EXPECT_EQ(info.at("Series Title"), "Série Ночь");
  EXPECT_EQ(info.at("Synopsis"), "Résumé: горы & реки");
  EXPECT_EQ(info.at("Line Up Start"), "09:59:31:00");
  // Not among the replaced elements, so it must read as in the original and no longer as the
  // "Autre" set earlier.
  EXPECT_EQ(info.at("Programme Title"), element(original, "ProgrammeTitle"));
}

// Mended: a hand-edited sidecar, with white space around its coded values
// and a title longer than the record holds, loads as the values it says.
TEST_F(DppToolsReal, HandEditedSidecarLoadsAsItsValues) {
  const fx::RunResult first = extract(source_, xml_.path());
  ASSERT_EQ(first.code, 0) << first.err;
  // Text and shown are strings, not pointers, because the first row builds its values at run time.
  // That title is 127 letters and one character of four UTF-8 bytes, which takes two units in
  // UTF-16, 129 in all. It must be cut before that character and not inside it, so the 127 letters
  // remain.
  const struct {
    const char* element;
    std::string text;
    const char* key;  // MediaInfo's
    std::string shown;
  } rows[] = {
      {"SeriesTitle", std::string(127, 'a') + "\xF0\x9F\x98\x80", "Series Title", std::string(127, 'a')},
      {"PictureRatio", "\n    14:9 (1.55:1)\n   ", "Picture Ratio", "14:9"},
      {"ThreeD", " false ", "3D", "No"},
      {"ProductPlacement", " true ", "Product Placement", "Yes"},
      {"PSEPass", " No ", "FPA Pass", "No"},
      {"PrimaryAudioLanguage", " eng ", "Primary Audio Language", "eng"},
      {"LineUpStart", " 09:59:31:00 ", "Line Up Start", "09:59:31:00"},
      {"IdentClockStart", "\n    09:59:51:00\n   ", "Ident Clock Start", "09:59:51:00"},
      {"PartSOM", "\n      10:00:00:00\n     ", "1", "10:00:00:00 + 00:00:02:00 = 10:00:02:00"},
      {"AudioDescriptionPresent", "\n    false\n   ", "Audio Description Present", "No"},
  };
  std::string edited = readFile(first.err);
  for (const auto& row : rows) {
    const std::string name = row.element;
    const std::string old = "<" + name + ">" + element(edited, name) + "</" + name + ">";
    // Keeps npos out of the replace below, which would throw and not name the element.
    ASSERT_NE(edited.find(old), std::string::npos) << name;
    // The edits add up in one document, so a single load must cope with all the rows together.
    edited.replace(edited.find(old), old.size(), "<" + name + ">" + row.text + "</" + name + ">");
  }
  std::ofstream(first.err, std::ios::trunc) << edited;
  const fx::RunResult r =
      runTool("vorlan_dpp_xml_loader", {"--target=" + source_.string(), "--xmlDirectory=" + xml_.str()}, home_.path());
  ASSERT_EQ(r.code, 0) << r.err;
  const auto info = mediaInfo(source_);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.element);
    EXPECT_EQ(info.count(row.key) ? info.at(row.key) : "(absent)", row.shown);
  }
}

// Mended: a sidecar the reader cannot take whole leaves the file untouched.
TEST_F(DppToolsReal, UnusableSidecarLeavesTheFileAsItWas) {
  // One reading serves the whole loop, because each document must leave these same bytes behind.
  const std::string before = readFile(source_);
  // Mended: a document nested far deeper than a sidecar is refused at once.
  std::string nested = "<Programme><Editorial/><Technical/>";
  // The tags are closed again and both Editorial and Technical are there, so the document is well
  // formed and its 20 000 levels are what is put to the test.
  for (int i = 0; i < 20000; ++i) nested += "<x>";
  for (int i = 0; i < 20000; ++i) nested += "</x>";
  nested += "</Programme>";
  // Mended: a number its item cannot hold (a shim version minor of 300
  // became version 2.44, a copyright year of 99999 became 34463).
  const std::string unfit =
      "<Programme><Editorial><CopyrightYear>99999</CopyrightYear></Editorial><Technical><ShimVersion>1.300"
      "</ShimVersion></Technical></Programme>";
  // In turn: a document cut short, one without its Technical part, one nested too deeply and one
  // with numbers out of range. The literals are wrapped in std::string so that the list has a
  // single element type.
  for (const std::string& document :
       {std::string("<Programme><Editorial>"), std::string("<Programme><Editorial/></Programme>"), nested, unfit}) {
    // Cut to 60 characters because the nested document is over 140 000 long.
    SCOPED_TRACE(document.substr(0, 60));
    std::ofstream(xml_ / "ep1.xml", std::ios::trunc) << document;
    const fx::RunResult r =
        runTool("vorlan_dpp_xml_loader", {"--target=" + source_.string(), "--xmlDirectory=" + xml_.str()}, home_.path());
    EXPECT_EQ(r.code, 21) << r.err;
    EXPECT_TRUE(readFile(source_) == before);
  }
}

// Mended: an edit of a copy that does not fit the file's header leaves an
// older copy at the target as it was, and no unedited copy or temporary.
TEST_F(DppToolsReal, CopyWhoseEditDoesNotFitLeavesTheOlderCopy) {
  const std::vector<std::string> base = {"--source=" + source_.string(), "--root=" + in_.str(),
                                         "--targetDirectory=" + out_.str(), "--makeCopy"};
  std::vector<std::string> args = base;
  args.push_back("--programmeTitle=Older edit");
  fx::RunResult r = runTool("vorlan_dpp_metadata_editor", args, home_.path());
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path copy = out_ / "show" / "ep1.mxf";
  const std::string older = readFile(copy);
  // Starts again from the shared options, so the title of the first run is not given a second time
  // and can only come from the older copy.
  args = base;
  args.push_back("--override");
  // Long enough that the new values cannot fit in the header's room, which an edit may not
  // enlarge.
  args.push_back("--synopsis=" + std::string(120000, 'Q'));
  r = runTool("vorlan_dpp_metadata_editor", args, home_.path());
  EXPECT_NE(r.code, 0) << r.err;
  EXPECT_TRUE(readFile(copy) == older);
  // The index operator gives an empty string for a missing key, so a damaged copy fails the
  // comparison instead of throwing.
  EXPECT_EQ(mediaInfo(copy)["Programme Title"], "Older edit");
  // The empty braces are the end iterator, so this counts the folder's entries; the one allowed is
  // ep1.mxf.
  EXPECT_EQ(std::distance(fs::directory_iterator(out_ / "show"), {}), 1) << "no temporary file is left";
}

// Mended: a part the sidecar places before the file's first frame fails the
// load, which leaves the file as it was, instead of landing at the start.
TEST_F(DppToolsReal, PartBeforeTheFilesStartFailsTheLoadUntouched) {
  const fx::RunResult x = extract(source_, xml_.path());
  ASSERT_EQ(x.code, 0) << x.err;
  // An hour before the part's usual 10:00:00:00, and so ahead of the line-up with which the file
  // begins.
  const std::string xml = std::regex_replace(readFile(x.err), std::regex("<PartSOM>[^<]*</PartSOM>"),
                                             "<PartSOM>09:00:00:00</PartSOM>");
  std::ofstream(x.err, std::ios::trunc) << xml;
  const std::string before = readFile(source_);
  const fx::RunResult r =
      runTool("vorlan_dpp_xml_loader", {"--target=" + source_.string(), "--xmlDirectory=" + xml_.str()}, home_.path());
  EXPECT_NE(r.code, 0) << r.err;
  EXPECT_TRUE(readFile(source_) == before);
}

// Mended: a line-up or ident clock the sidecar places before the file's
// first frame (09:59:30:00) fails the load, which leaves the file as it was,
// instead of reading back some 47 000 hours on; positions the sidecar leaves
// out keep the file's own values while the rest loads.
TEST_F(DppToolsReal, PositionBeforeTheFilesStartFailsTheLoadUntouched) {
  const fx::RunResult x = extract(source_, xml_.path());
  ASSERT_EQ(x.code, 0) << x.err;
  const std::string original = readFile(x.err);
  // Read before any load, as the measure for the case that leaves both positions out.
  const auto shown = mediaInfo(source_);
  // The cases below are reckoned from this start. At 25 frames a second the frame numbers run from
  // 0 to 24, so 09:59:29:24 is exactly one frame too early.
  ASSERT_EQ(shown.at("Line Up Start"), "09:59:30:00");
  // Each edit is a regular expression and its replacement, where an empty replacement removes the
  // element. Code 21 marks a refused sidecar, 0 a load that must succeed.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits;  // pattern, replacement
    int code;
  } cases[] = {
      {"line-up an hour before", {{"<LineUpStart>[^<]*</LineUpStart>", "<LineUpStart>09:00:00:00</LineUpStart>"}},
       21},
      {"ident clock a frame before",
       {{"<IdentClockStart>[^<]*</IdentClockStart>", "<IdentClockStart>09:59:29:24</IdentClockStart>"}}, 21},
      {"neither given",
       {{"<LineUpStart>[^<]*</LineUpStart>", ""},
        {"<IdentClockStart>[^<]*</IdentClockStart>", ""},
        {"<ProgrammeTitle>[^<]*</ProgrammeTitle>", "<ProgrammeTitle>Kept positions</ProgrammeTitle>"}},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string xml = original;
    // Starts from the original for each case, so one case's changes do not reach the next.
    for (const auto& [pattern, replacement] : c.edits) xml = std::regex_replace(xml, std::regex(pattern), replacement);
    // regex_replace returns the text unchanged when nothing matches, which would turn the case
    // into a plain reload. With several edits this proves only that at least one matched.
    ASSERT_NE(xml, original);
    std::ofstream(x.err, std::ios::trunc) << xml;
    const std::string before = readFile(source_);
    const fx::RunResult r =
        runTool("vorlan_dpp_xml_loader", {"--target=" + source_.string(), "--xmlDirectory=" + xml_.str()}, home_.path());
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code != 0) {
      EXPECT_TRUE(readFile(source_) == before);
      continue;
    }
    const auto info = mediaInfo(source_);
    // The new title proves that the load wrote to the file, so the positions below were kept by it
    // and not merely left by a load that did nothing.
    EXPECT_EQ(info.at("Programme Title"), "Kept positions");
    for (const char* key : {"Line Up Start", "Ident Clock Start"}) EXPECT_EQ(info.at(key), shown.at(key)) << key;
  }
}

// A file of our writer without DPP metadata is refused by the extractor and
// the editor with its path.
TEST_F(DppToolsReal, Op1aWithoutDppMetadataIsRefused) {
  // Same media as ep1.mxf and only another wrapper, so the missing DPP metadata is what sets the
  // two files apart.
  const fs::path plain = rewrapInto(fx::fixture(dppSource()), "op1A MXF", in_ / "show", "plain.mxf", home_.path());
  fx::RunResult r = extract(plain, xml_.path());
  EXPECT_EQ(r.code, 9);
  // On this refusal err names the media file, where a successful extraction names the sidecar.
  EXPECT_EQ(r.err, plain.string());
  r = runTool("vorlan_dpp_metadata_editor",
              {"--source=" + plain.string(), "--root=" + in_.str(), "--targetDirectory=" + out_.str(), "--makeCopy",
               "--genre=x"},
              home_.path());
  EXPECT_EQ(r.code, 9);
  EXPECT_EQ(r.err, plain.string());
  // The refusal must come without leaving a copy at the place where --makeCopy would put it.
  EXPECT_FALSE(fs::exists(out_ / "show" / "plain.mxf"));
}

// Mended: a sidecar without a picture ratio it can carry (2:1 is left
// empty), a part total, a total programme duration or a completion date
// keeps the file's own: they were written as 0 (MediaInfo showed a picture
// ratio of 0:0, a part total of 0 and a duration of 00:00:00:00, and the
// date read back as none).
TEST_F(DppToolsReal, ValuesTheSidecarDoesNotGiveKeepTheFilesOwn) {
  // Without --makeCopy this edits source_ itself. The ratio is passed as one number, the width
  // times 65536 plus the height: 2 * 65536 + 1 = 131073 is 2:1, just as 917513 is 14:9 in the
  // table of edits.
  const fx::RunResult edit = runTool("vorlan_dpp_metadata_editor",
                                     {"--source=" + source_.string(), "--root=" + in_.str(),
                                      "--targetDirectory=" + out_.str(), "--override", "--pictureRatio=131073"},
                                     home_.path());
  ASSERT_EQ(edit.code, 0) << edit.err;
  const fx::RunResult x = extract(source_, xml_.path());
  ASSERT_EQ(x.code, 0) << x.err;
  const std::string original = readFile(x.err);
  // Taken after the ratio edit and before the load, so it holds the values that the load has to
  // keep.
  const auto before = mediaInfo(source_);
  std::string xml = original;
  // The picture ratio is not in this list because the extraction has already left it empty.
  for (const char* name : {"PartTotal", "TotalProgrammeDuration", "CompletionDate"})
    xml = std::regex_replace(xml, std::regex(std::string("<") + name + ">[^<]*</" + name + ">"), "");
  // A shorter part, so that the segmentation is written anew.
  xml = std::regex_replace(xml, std::regex("<PartDuration>[^<]*</PartDuration>"),
                           "<PartDuration>00:00:01:00</PartDuration>");
  ASSERT_NE(xml, original);
  std::ofstream(x.err, std::ios::trunc) << xml;
  const fx::RunResult r =
      runTool("vorlan_dpp_xml_loader", {"--target=" + source_.string(), "--xmlDirectory=" + xml_.str()}, home_.path());
  ASSERT_EQ(r.code, 0) << r.err;
  const auto info = mediaInfo(source_);
  EXPECT_EQ(info.at("1"), "10:00:00:00 + 00:00:01:00 = 10:00:01:00");
  EXPECT_EQ(info.at("Picture Ratio"), "2:1");
  EXPECT_EQ(info.at("Part Total"), "1");
  // Stays at the old total although the part is now a second shorter, so the loader must not work
  // it out from the parts.
  EXPECT_EQ(info.at("Total Programme Duration"), before.at("Total Programme Duration"));
  // Read through a new extraction, in a folder of its own, because the date is checked in the
  // sidecar and not in MediaInfo's report.
  EXPECT_EQ(element(sidecarOf(source_), "CompletionDate"), element(original, "CompletionDate"));
}

}  // namespace
