#include "vorlan/dpp/dpp_xml_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <vector>

#include "dpp_test_records.h"
#include "vorlan/dpp/dpp_xml_creator.h"

namespace vorlan::dpp {
namespace {

using test::get;

// A sidecar whose sections hold the given children.
QByteArray sidecar(const std::string& editorial, const std::string& video, const std::string& audio,
                   const std::string& timecodes, const std::string& access, const std::string& additional) {
  const std::string doc = "<?xml version=\"1.0\"?><Programme xmlns=\"urn:x\"><Editorial>" + editorial +
                          "</Editorial><Technical><ShimName>UK DPP HD</ShimName><ShimVersion>1.1</ShimVersion><Video>" +
                          video + "</Video><Audio>" + audio + "</Audio><Timecodes>" + timecodes +
                          "</Timecodes><AccessServices>" + access + "</AccessServices>" + additional +
                          "</Technical></Programme>";
  return QByteArray::fromStdString(doc);
}

DppMetadata read(const QByteArray& text, int32_t timebase = 25, int32_t dropFrame = 0) {
  DppXmlReader reader(QString(), timebase, dropFrame);
  reader.parse(text);
  return reader.metadata();
}

struct ReaderCase {
  const char* name;
  QByteArray document;
  int32_t timebase;
  int32_t dropFrame;
  std::function<void(const DppMetadata&)> check;
};

std::string el(const std::string& name, const std::string& text) { return "<" + name + ">" + text + "</" + name + ">"; }

QByteArray withVideo(const std::string& video) { return sidecar("", video, "", "", "", ""); }
QByteArray withAudio(const std::string& audio) { return sidecar("", "", audio, "", "", ""); }
QByteArray withTimecodes(const std::string& tc) { return sidecar("", "", "", tc, "", ""); }
QByteArray withAccess(const std::string& access) { return sidecar("", "", "", "", access, ""); }
QByteArray withAdditional(const std::string& add) { return sidecar("", "", "", "", "", add); }

std::string part(const std::string& number, const std::string& som, const std::string& duration) {
  return el("Part", el("PartNumber", number) + el("PartTotal", "3") + el("PartSOM", som) + el("PartDuration", duration));
}

const std::vector<ReaderCase> kReaderCases = {
    {"RootAndNamespaceNotChecked",
     "<Other><Editorial><SeriesTitle>S</SeriesTitle><CopyrightYear>2020</CopyrightYear></Editorial></Other>", 25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(get(m.seriesTitle), "S");
       EXPECT_EQ(m.copyrightYear, 2020);
     }},
    {"PrefixedNamesGiveAnAllZeroRecord",
     "<d:Programme xmlns:d=\"urn:x\"><d:Editorial><d:SeriesTitle>S</d:SeriesTitle></d:Editorial><d:Technical>"
     "<d:ShimName>N</d:ShimName><d:Additional/></d:Technical></d:Programme>",
     25, 0,
     [](const DppMetadata& m) {
       const DppMetadata zero{};
       EXPECT_EQ(std::memcmp(&m, &zero, sizeof m), 0);
     }},
    {"MalformedGivesAnAllZeroRecord", "<Programme><Editorial>", 25, 0,
     [](const DppMetadata& m) {
       const DppMetadata zero{};
       EXPECT_EQ(std::memcmp(&m, &zero, sizeof m), 0);
     }},
    {"TimecodeNonDrop", withTimecodes(el("LineUpStart", "10:00:00:00")), 25, 0,
     [](const DppMetadata& m) { EXPECT_EQ(m.lineUpStart, 900000); }},
    {"TimecodeDropFrameFromSemicolon", withTimecodes(el("LineUpStart", "10:00:00;00")), 30, 0,
     [](const DppMetadata& m) { EXPECT_EQ(m.lineUpStart, 1078920); }},
    {"TimecodePlainNumber", withTimecodes(el("LineUpStart", "10000000")), 25, 0,
     [](const DppMetadata& m) { EXPECT_EQ(m.lineUpStart, 900000); }},
    {"TimecodePlainNumberWithDropFlag", withTimecodes(el("IdentClockStart", "10000000")), 30, 1,
     [](const DppMetadata& m) { EXPECT_EQ(m.identClockStart, 1078920); }},
    {"TimecodeShortPlainNumber", withTimecodes(el("LineUpStart", "1000")), 25, 0,
     [](const DppMetadata& m) { EXPECT_EQ(m.lineUpStart, 250); }},
    {"TimecodeFieldsClamped", withTimecodes(el("LineUpStart", "25:61:61:30")), 25, 0,
     [](const DppMetadata& m) { EXPECT_EQ(m.lineUpStart, ((23 * 60 + 59) * 60 + 59) * 25 + 24); }},
    {"TimecodeEmpty", withTimecodes(el("LineUpStart", "")), 25, 0,
     [](const DppMetadata& m) { EXPECT_EQ(m.lineUpStart, 0); }},
    {"Layout16cWithAd", withAudio(el("AudioTrackLayout", "EBU R 123 16c 5.1 with AD")), 25, 0,
     [](const DppMetadata& m) { EXPECT_EQ(m.audioTrackLayout, 49); }},
    {"Layout4cBeforeAd", withAudio(el("AudioTrackLayout", "EBU R 123 4c (Stereo with AD)")), 25, 0,
     [](const DppMetadata& m) { EXPECT_EQ(m.audioTrackLayout, 29); }},
    {"Layout2a", withAudio(el("AudioTrackLayout", "EBU R 48 2a (Stereo Only)")), 25, 0,
     [](const DppMetadata& m) { EXPECT_EQ(m.audioTrackLayout, 3); }},
    {"Layout4bCaseFolded", withAudio(el("AudioTrackLayout", "EBU R 123 4B")), 25, 0,
     [](const DppMetadata& m) { EXPECT_EQ(m.audioTrackLayout, 28); }},
    {"LayoutUnknown", withAudio(el("AudioTrackLayout", "Stereo")), 25, 0,
     [](const DppMetadata& m) { EXPECT_EQ(m.audioTrackLayout, 49); }},
    {"Layout16dTakesSecondary",
     withAudio(el("AudioTrackLayout", "EBU R 123 16d") + el("SecondaryLanguage", "fre") + el("TertiaryLanguage", "ger")),
     25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(m.audioTrackLayout, 50);
       EXPECT_EQ(get(m.secondaryAudioLanguage), "fre");
       EXPECT_EQ(get(m.tertiaryAudioLanguage), "zxx");
     }},
    {"Layout16fTakesBoth",
     withAudio(el("AudioTrackLayout", "EBU R 123 16f") + el("SecondaryLanguage", "fre") + el("TertiaryLanguage", "ger")),
     25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(get(m.secondaryAudioLanguage), "fre");
       EXPECT_EQ(get(m.tertiaryAudioLanguage), "ger");
     }},
    {"LayoutStereoIgnoresLanguages",
     withAudio(el("AudioTrackLayout", "EBU R 48 2a") + el("SecondaryLanguage", "fre") + el("TertiaryLanguage", "ger")),
     25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(get(m.secondaryAudioLanguage), "zxx");
       EXPECT_EQ(get(m.tertiaryAudioLanguage), "zxx");
     }},
    {"LoudnessEbu128", withAudio(el("AudioLoudnessStandard", "EBU 128")), 25, 0,
     [](const DppMetadata& m) { EXPECT_EQ(m.audioLoudnessStandard, 1); }},
    {"LoudnessEbuR128", withAudio(el("AudioLoudnessStandard", "EBU R 128")), 25, 0,
     [](const DppMetadata& m) { EXPECT_EQ(m.audioLoudnessStandard, 1); }},
    {"LoudnessLowerEbu", withAudio(el("AudioLoudnessStandard", "ebu")), 25, 0,
     [](const DppMetadata& m) { EXPECT_EQ(m.audioLoudnessStandard, 1); }},
    {"LoudnessNone", withAudio(el("AudioLoudnessStandard", "None")), 25, 0,
     [](const DppMetadata& m) { EXPECT_EQ(m.audioLoudnessStandard, 0); }},
    {"LoudnessEmpty", withAudio(el("AudioLoudnessStandard", "")), 25, 0,
     [](const DppMetadata& m) { EXPECT_EQ(m.audioLoudnessStandard, 0); }},
    {"PseNotTestedSkipsManufacturer",
     withVideo(el("PSEPass", "NOT TESTED") + el("Manufacturer", "H") + el("Version", "1")), 25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(m.fpaPass, 2);
       EXPECT_TRUE(m.fpaManufacturer.empty());
       EXPECT_TRUE(m.fpaVersion.empty());
     }},
    {"PseMaybe", withVideo(el("PSEPass", "Maybe")), 25, 0, [](const DppMetadata& m) { EXPECT_EQ(m.fpaPass, 2); }},
    {"PseLowerYes", withVideo(el("PSEPass", "yes") + el("Manufacturer", "H") + el("Version", "1")), 25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(m.fpaPass, 0);
       EXPECT_EQ(get(m.fpaManufacturer), "H");
       EXPECT_EQ(get(m.fpaVersion), "1");
     }},
    {"SignerOnlyFolded", withAccess(el("SigningPresent", "signer only") + el("SigningLanguage", "Makaton")), 25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(m.signingPresent, 2);
       EXPECT_EQ(m.signLanguage, 1);
     }},
    {"SigningNoGivesNoLanguage", withAccess(el("SigningPresent", "NO") + el("SigningLanguage", "BSL")), 25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(m.signingPresent, 1);
       EXPECT_EQ(m.signLanguage, -1);
     }},
    // Mended: the decimal code the writer writes reads back as that code.
    {"SigningLanguageDecimalCodeReadsBack", withAccess(el("SigningPresent", "Yes") + el("SigningLanguage", "1")), 25, 0,
     [](const DppMetadata& m) { EXPECT_EQ(m.signLanguage, 1); }},
    {"SigningLanguageUnknown", withAccess(el("SigningPresent", "Yes") + el("SigningLanguage", "ASL")), 25, 0,
     [](const DppMetadata& m) { EXPECT_EQ(m.signLanguage, -1); }},
    {"ThreeDUpperTrueDual", withVideo(el("ThreeD", "TRUE") + el("ThreeDType", "Dual")), 25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(m.threeD, 1);
       EXPECT_EQ(m.threeDType, 1);
     }},
    {"ThreeDFalse", withVideo(el("ThreeD", "false") + el("ThreeDType", "Dual")), 25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(m.threeD, 0);
       EXPECT_EQ(m.threeDType, -1);
     }},
    {"ThreeDTypeOutsideTable", withVideo(el("ThreeD", "true") + el("ThreeDType", "dual")), 25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(m.threeD, 1);
       EXPECT_EQ(m.threeDType, 0);
     }},
    {"AudioDescriptionNarration",
     sidecar("", "", el("AudioTrackLayout", "EBU R 123 4b"), "",
             el("AudioDescriptionPresent", "true") + el("AudioDescriptionType", "Control Data Narration"), ""),
     25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(m.audioDescriptionPresent, 1);
       EXPECT_EQ(m.audioDescriptionType, 0);
       EXPECT_EQ(m.audioTrackLayout, 28);
     }},
    {"AudioDescriptionAbsentGivesType1", withAccess(el("AudioDescriptionPresent", "0")), 25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(m.audioDescriptionPresent, 0);
       EXPECT_EQ(m.audioDescriptionType, 1);
     }},
    // Mended: the language is kept for type 0 as for type 1.
    {"OpenCaptionsHardOfHearingKeepsLanguage",
     withAccess(el("OpenCaptionsPresent", "true") + el("OpenCaptionsType", "Hard of Hearing") +
                el("OpenCaptionsLanguage", "eng")),
     25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(m.openCaptionsType, 0);
       EXPECT_EQ(get(m.openCaptionsLanguage), "eng");
     }},
    {"OpenCaptionsTranslation",
     withAccess(el("OpenCaptionsPresent", "true") + el("OpenCaptionsType", "Translation") +
                el("OpenCaptionsLanguage", "fre")),
     25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(m.openCaptionsType, 1);
       EXPECT_EQ(get(m.openCaptionsLanguage), "fre");
     }},
    {"OpenCaptionsAbsent", withAccess(el("OpenCaptionsPresent", "false") + el("OpenCaptionsLanguage", "fre")), 25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(m.openCaptionsType, 0);
       EXPECT_TRUE(m.openCaptionsLanguage.empty());
     }},
    {"ShimVersionDotted", sidecar("", "", "", "", "", ""), 25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(m.shimVersionMajor, 1);
       EXPECT_EQ(m.shimVersionMinor, 1);
     }},
    {"ShimVersionWithoutDot", "<P><Technical><ShimVersion>2</ShimVersion></Technical></P>", 25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(m.shimVersionMajor, 0);
       EXPECT_EQ(m.shimVersionMinor, 0);
     }},
    {"ShimVersionMinorNotANumber", "<P><Technical><ShimVersion>1.x</ShimVersion></Technical></P>", 25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(m.shimVersionMajor, 1);
       EXPECT_EQ(m.shimVersionMinor, 0);
     }},
    {"CompletionDate", withAdditional(el("Additional", el("CompletionDate", "2023-12-31"))), 25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(m.completionYear, 2023);
       EXPECT_EQ(m.completionMonth, 12);
       EXPECT_EQ(m.completionDay, 31);
       EXPECT_EQ(m.textlessElementsExistPresent, 1);
     }},
    {"CompletionDateOtherForm", withAdditional(el("Additional", el("CompletionDate", "31/12/2023"))), 25, 0,
     [](const DppMetadata& m) { EXPECT_EQ(m.completionYear + m.completionMonth + m.completionDay, 0); }},
    {"AdditionalMissing", withAdditional(""), 25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(m.textlessElementsExistPresent, 0);
       EXPECT_EQ(m.completionYear, 0);
       EXPECT_TRUE(m.programmeTextLanguage.empty());
     }},
    {"BooleansFolded",
     withAdditional(el("Additional", el("TextlessElementsExist", "FALSE") + el("ProgrammeHasText", "yes") +
                                         el("ProgrammeTextLanguage", "wel"))),
     25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(m.textlessElementsExist, 0);
       EXPECT_EQ(m.programmeHasText, 1);
       EXPECT_EQ(get(m.programmeTextLanguage), "wel");
     }},
    {"PictureRatioNeedsTheBracketedRatio", withVideo(el("PictureRatio", "16:9")), 25, 0,
     [](const DppMetadata& m) { EXPECT_EQ(m.pictureRatio, 0); }},
    {"PictureRatioExact", withVideo(el("PictureRatio", "14:9 (1.55:1)")), 25, 0,
     [](const DppMetadata& m) { EXPECT_EQ(m.pictureRatio, 14 << 16 | 9); }},
    {"PartNumberedTwoAlone", withTimecodes(el("Parts", part("2", "10:00:00:00", "00:00:10:00"))), 25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(m.partCount, 1);
       EXPECT_EQ(m.parts[0].partNumber + m.parts[0].start + m.parts[0].duration, 0);
       EXPECT_EQ(m.parts[1].partNumber, 2);
       EXPECT_EQ(m.parts[1].start, 900000);
       EXPECT_EQ(m.parts[1].duration, 250);
       EXPECT_EQ(m.partTotal, 3);
     }},
    // Mended: parts the 256-entry table has no room for are skipped.
    {"PartsOutsideTheTableAreSkipped",
     withTimecodes(el("Parts", part("0", "0", "0") + part("257", "0", "0") + part("", "0", "0") +
                                   part("x", "0", "0") + part("256", "00:00:01:00", "0") + part("1", "0", "00000100"))),
     25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(m.partCount, 2);
       EXPECT_EQ(m.parts[255].partNumber, 256);
       EXPECT_EQ(m.parts[255].start, 25);
       EXPECT_EQ(m.parts[0].duration, 25);
     }},
    {"TotalProgrammeDurationFromTheDocument", withTimecodes(el("TotalProgrammeDuration", "00:35:00:00")), 25, 0,
     [](const DppMetadata& m) { EXPECT_EQ(m.totalProgrammeDuration, 35 * 60 * 25); }},
    {"TextsCutToCapacity", sidecar(el("Synopsis", std::string(300, 's')), "", "", "", "", ""), 25, 0,
     [](const DppMetadata& m) { EXPECT_EQ(get(m.synopsis), std::string(251, 's')); }},
    // Mended: a cut never keeps half of a character outside the basic plane.
    {"TextsCutBeforeAHalfCharacter",
     sidecar(el("SeriesTitle", std::string(127, 'a') + "\xF0\x9F\x98\x80"), "", "", "", "", ""), 25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(get(m.seriesTitle), std::string(127, 'a'));
       EXPECT_EQ(m.seriesTitle.units[127], 0);
     }},
    {"TextsKeepAWholeCharacterAtTheCut",
     sidecar(el("SeriesTitle", std::string(126, 'a') + "\xF0\x9F\x98\x80" "b"), "", "", "", "", ""), 25, 0,
     [](const DppMetadata& m) { EXPECT_EQ(get(m.seriesTitle), std::string(126, 'a') + "\xF0\x9F\x98\x80"); }},
    // Mended: white space around a coded value, as hand editing and pretty
    // printing leave it, does not change the value; free texts keep theirs.
    {"WhiteSpaceAroundBooleansAndCodes",
     sidecar(el("SeriesTitle", " S\n") + el("CopyrightYear", " 2023 "),
             el("PictureRatio", "\n 14:9 (1.55:1)\n ") + el("ThreeD", " false ") + el("ProductPlacement", "\ttrue\t") +
                 el("PSEPass", " Yes ") + el("Manufacturer", "H") + el("Version", "1"),
             el("AudioTrackLayout", " EBU R 123 16f ") + el("PrimaryAudioLanguage", " eng ") +
                 el("SecondaryLanguage", "\n fre\n") + el("TertiaryLanguage", " ger"),
             "",
             el("AudioDescriptionPresent", "\n  false\n ") + el("OpenCaptionsPresent", " true ") +
                 el("OpenCaptionsType", " Translation ") + el("OpenCaptionsLanguage", " wel ") +
                 el("SigningPresent", " Yes ") + el("SigningLanguage", " 1 "),
             el("Additional", el("CompletionDate", " 2023-12-31 ") + el("TextlessElementsExist", " 0 ") +
                                  el("ProgrammeHasText", " true ") + el("ProgrammeTextLanguage", " eng "))),
     25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(get(m.seriesTitle), " S\n");
       EXPECT_EQ(m.copyrightYear, 2023);
       EXPECT_EQ(m.pictureRatio, 14 << 16 | 9);
       EXPECT_EQ(m.threeD, 0);
       EXPECT_EQ(m.threeDType, -1);
       EXPECT_EQ(m.productPlacement, 1);
       EXPECT_EQ(m.fpaPass, 0);
       EXPECT_EQ(get(m.fpaManufacturer), "H");
       EXPECT_EQ(m.audioTrackLayout, 52);
       EXPECT_EQ(get(m.primaryAudioLanguage), "eng");
       EXPECT_EQ(get(m.secondaryAudioLanguage), "fre");
       EXPECT_EQ(get(m.tertiaryAudioLanguage), "ger");
       EXPECT_EQ(m.audioDescriptionPresent, 0);
       EXPECT_EQ(m.openCaptionsPresent, 1);
       EXPECT_EQ(m.openCaptionsType, 1);
       EXPECT_EQ(get(m.openCaptionsLanguage), "wel");
       EXPECT_EQ(m.signingPresent, 0);
       EXPECT_EQ(m.signLanguage, 1);
       EXPECT_EQ(m.completionYear * 10000 + m.completionMonth * 100 + m.completionDay, 20231231);
       EXPECT_EQ(m.textlessElementsExist, 0);
       EXPECT_EQ(m.programmeHasText, 1);
       EXPECT_EQ(get(m.programmeTextLanguage), "eng");
     }},
    {"WhiteSpaceAroundTimecodes",
     withTimecodes(el("LineUpStart", " 09:59:30:00 ") + el("IdentClockStart", "\n 10000000\n") +
                   el("Parts", el("Part", el("PartNumber", " 1 ") + el("PartTotal", " 1 ") +
                                              el("PartSOM", "\n      10:00:00:00\n     ") +
                                              el("PartDuration", " 00:00:02:00"))) +
                   el("TotalProgrammeDuration", " 00:00:02:00 ")),
     25, 0,
     [](const DppMetadata& m) {
       EXPECT_EQ(m.lineUpStart, 899250);
       EXPECT_EQ(m.identClockStart, 900000);
       EXPECT_EQ(m.partCount, 1);
       EXPECT_EQ(m.partTotal, 1);
       EXPECT_EQ(m.parts[0].start, 900000);
       EXPECT_EQ(m.parts[0].duration, 50);
       EXPECT_EQ(m.totalProgrammeDuration, 50);
     }},
};

class DppXmlReaderCases : public testing::TestWithParam<ReaderCase> {};

TEST_P(DppXmlReaderCases, ReadsTheDocumentLeniently) {
  const ReaderCase& c = GetParam();
  GetParam().check(read(c.document, c.timebase, c.dropFrame));
}

INSTANTIATE_TEST_SUITE_P(Table, DppXmlReaderCases, testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DppXmlReader, ReadsFromTheFileGivenAtConstruction) {
  const auto dir = test::freshTempDir("reader-file");
  const auto path = dir / "clip.xml";
  std::ofstream(path) << sidecar(el("SeriesTitle", "Ночь"), "", "", "", "", "").toStdString();
  DppXmlReader reader(QString::fromStdString(path.string()), 25, 0);
  reader.parse();
  EXPECT_TRUE(reader.loaded());
  EXPECT_EQ(get(reader.metadata().seriesTitle), "Ночь");
  DppXmlReader missing(QString::fromStdString((dir / "none.xml").string()), 25, 0);
  missing.parse();
  EXPECT_FALSE(missing.loaded());
  EXPECT_FALSE(missing.holdsSections());
}

TEST(DppXmlReader, CountsThePartsLeftOutOfTheTable) {
  DppXmlReader reader(QString(), 25, 0);
  reader.parse(withTimecodes(el("Parts", part("0", "0", "0") + part("", "0", "0") + part("1", "0", "0"))));
  EXPECT_EQ(reader.metadata().partCount, 1);
  EXPECT_EQ(reader.skippedParts(), 2);
  reader.parse(withTimecodes(el("Parts", part("1", "0", "0"))));
  EXPECT_EQ(reader.skippedParts(), 0);
}

// Mended: numbers their items cannot hold are counted, so that the loader
// does not write them as other values; texts that are no numbers stay 0.
TEST(DppXmlReader, CountsTheNumbersTheirItemsCannotHold) {
  const struct {
    const char* name;
    QByteArray document;
    int32_t unfit;
  } cases[] = {
      {"bounds", sidecar(el("CopyrightYear", "65535"), el("AFD", "15"), "", el("LineUpStart", "99595924"), "", ""), 0},
      {"not numbers", sidecar(el("CopyrightYear", "MMXX"), el("AFD", "x"), "", el("LineUpStart", "ab"), "", ""), 0},
      {"copyright year", sidecar(el("CopyrightYear", "65536"), "", "", "", "", ""), 1},
      {"copyright year of 20 digits", sidecar(el("CopyrightYear", "99999999999999999999"), "", "", "", "", ""), 1},
      {"negative copyright year", sidecar(el("CopyrightYear", "-2020"), "", "", "", "", ""), 1},
      {"AFD", withVideo(el("AFD", "16")), 1},
      // Mended: a part total of 70000 went to the segments as 4464.
      {"part total", withTimecodes(el("Parts", el("Part", el("PartNumber", "1") + el("PartTotal", "70000")))), 1},
      {"plain time codes", withTimecodes(el("LineUpStart", "100000000") + el("IdentClockStart", "-1") +
                                         el("Parts", part("1", "4294967296", "00:00:01:00"))), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DppXmlReader reader(QString(), 25, 0);
    reader.parse(c.document);
    EXPECT_EQ(reader.unfitValues(), c.unfit);
  }
  const auto shim = [](const std::string& version) {
    DppXmlReader reader(QString(), 25, 0);
    reader.parse(QByteArray::fromStdString("<Programme><Editorial/><Technical><ShimVersion>" + version +
                                           "</ShimVersion></Technical></Programme>"));
    return reader.unfitValues();
  };
  EXPECT_EQ(shim("255.255"), 0);
  EXPECT_EQ(shim("1.256"), 1);
  EXPECT_EQ(shim("256.1"), 1);
  // Mended: a drop-frame label that drop-frame counting skips names no
  // frame; it was read as the count of the frame two before the next label.
  const struct {
    const char* text;
    int32_t unfit;
  } dropFrame[] = {
      {"10:01:00;00", 1}, {"10:01:00;01", 1}, {"10:01:00;02", 0}, {"10:10:00;00", 0},
      {"10:01:00:00", 0}, {"10010001", 1},    {"10010002", 0},
  };
  for (const auto& c : dropFrame) {
    SCOPED_TRACE(c.text);
    DppXmlReader reader(QString(), 30, 1);
    reader.parse(withTimecodes(el("LineUpStart", c.text)));
    EXPECT_EQ(reader.unfitValues(), c.unfit);
  }
  // Each parse counts afresh.
  DppXmlReader reader(QString(), 25, 0);
  reader.parse(withVideo(el("AFD", "16")));
  reader.parse(withVideo(el("AFD", "1")));
  EXPECT_EQ(reader.unfitValues(), 0);
}

TEST(DppXmlReader, HoldsSectionsOnlyWithEditorialAndTechnical) {
  const struct {
    const char* text;
    bool holds;
  } cases[] = {
      {"<Programme><Editorial/><Technical/></Programme>", true},
      {"<Programme><Editorial/></Programme>", false},
      {"<Programme><Technical/></Programme>", false},
      {"<Programme><Editorial><Technical/></Programme>", false},  // not well formed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DppXmlReader reader(QString(), 25, 0);
    reader.parse(QByteArray(c.text));
    EXPECT_EQ(reader.holdsSections(), c.holds);
  }
}

// Mended: a document far beyond what a sidecar is (too large, nested too
// deeply, or expanding entities without end) reads as no document, quickly,
// so the loader refuses it instead of spending memory and minutes on it.
TEST(DppXmlReader, DocumentsBeyondTheBoundsOfASidecarReadAsNone) {
  const auto nested = [](int depth) {
    QByteArray open, close;
    for (int i = 0; i < depth; ++i) {
      open += "<x>";
      close += "</x>";
    }
    return QByteArray("<Programme><Editorial/><Technical/>") + open + close + "</Programme>";
  };
  QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE Programme [<!ENTITY a0 \"aaaaaaaaaa\">";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY a" + QByteArray::number(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&a" + QByteArray::number(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><Programme><Editorial><SeriesTitle>&a9;</SeriesTitle></Editorial><Technical/></Programme>";
  const struct {
    const char* name;
    QByteArray text;
    bool read;
  } cases[] = {
      {"nested as deep as allowed", nested(DppXmlReader::kMaxDocumentDepth - 1), true},
      {"nested one level deeper", nested(DppXmlReader::kMaxDocumentDepth), false},
      {"nested twenty thousand levels", nested(20000), false},
      {"larger than a sidecar", sidecar(el("Synopsis", std::string(DppXmlReader::kMaxDocumentBytes, 'S')), "", "", "", "", ""), false},
      {"entities expanding to a billion", laughs, false},
  };
  const auto dir = test::freshTempDir("reader-bounds");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DppXmlReader given(QString(), 25, 0);
    given.parse(c.text);
    EXPECT_EQ(given.loaded(), c.read);
    EXPECT_EQ(given.holdsSections(), c.read);
    const auto path = dir / "clip.xml";
    std::ofstream(path, std::ios::trunc | std::ios::binary).write(c.text.constData(), c.text.size());
    DppXmlReader fromFile(QString::fromStdString(path.string()), 25, 0);
    fromFile.parse();
    EXPECT_EQ(fromFile.holdsSections(), c.read);
    if (!c.read) {
      EXPECT_TRUE(fromFile.metadata().synopsis.empty());
    }
  }
}

// Writer then reader: every field the document carries comes back.
TEST(DppXmlRoundTrip, WrittenSidecarReadsBackAsTheRecord) {
  DppMetadata written = test::fullRecord();
  written.totalProgrammeDuration = 2250;  // 00:01:30:00 as the technical value says
  const auto out = test::freshTempDir("roundtrip") / "clip.xml";
  DppXmlCreator creator(written, test::fullTechnical(), QString::fromStdString(out.string()));
  creator.setMd5(false);
  creator.run();
  DppXmlReader reader(QString::fromStdString(out.string()), 25, 0);
  reader.parse();
  DppMetadata expected = written;
  // Not carried by the document: the completion time of day.
  expected.completionHour = expected.completionMinute = expected.completionSecond = expected.completionQmsec = 0;
  EXPECT_EQ(std::memcmp(&reader.metadata(), &expected, sizeof expected), 0);
  const DppMetadata& m = reader.metadata();
  EXPECT_EQ(get(m.seriesTitle), "Série Ночь");
  EXPECT_EQ(get(m.programmeTitle), "Programme & <Title>");
  EXPECT_EQ(m.signLanguage, 1);
  EXPECT_EQ(m.partCount, 2);
  EXPECT_EQ(m.parts[1].start, 901000);
}

}  // namespace
}  // namespace vorlan::dpp
