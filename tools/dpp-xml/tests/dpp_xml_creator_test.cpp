#include "vorlan/dpp/dpp_xml_creator.h"

#include <gtest/gtest.h>

#include <QFile>
#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

#include "dpp_test_records.h"

namespace vorlan::dpp {
namespace {

using test::fullRecord;
using test::fullTechnical;
using test::set;

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  const int status = ::pclose(pipe);
  return status == 0 ? out : "exit " + std::to_string(status) + ": " + out;
}

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the sidecar to a file and returns its bytes.
std::string writeSidecar(const DppMetadata& m, const DppTechnicalInfo& t, const std::filesystem::path& out,
                         bool md5 = false) {
  DppXmlCreator creator(m, t, QString::fromStdString(out.string()));
  creator.setMd5(md5);
  int finished = 0;
  QObject::connect(&creator, &DppXmlCreator::finished, [&] { ++finished; });
  creator.run();
  EXPECT_EQ(finished, 1);
  return readAll(out);
}

void expectWellFormed(const std::filesystem::path& file) {
  EXPECT_EQ(run("xmllint --noout '" + file.string() + "' 2>&1"), "") << file;
}

bool hasElement(const std::string& doc, const std::string& name) {
  return doc.find("<" + name + ">") != std::string::npos || doc.find("<" + name + " ") != std::string::npos ||
         doc.find("<" + name + "/>") != std::string::npos;
}

const char* const kFullGolden = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Programme xmlns="http://www.digitalproductionpartnership.co.uk/ns/as11/2013">
 <Editorial>
  <SeriesTitle>Série Ночь</SeriesTitle>
  <ProgrammeTitle>Programme &amp; &lt;Title></ProgrammeTitle>
  <EpisodeTitleNumber>Episode 3</EpisodeTitleNumber>
  <ProductionNumber>PN-0042</ProductionNumber>
  <Synopsis>A short synopsis.</Synopsis>
  <Originator>Vorlan Studios</Originator>
  <CopyrightYear>2023</CopyrightYear>
  <OtherIdentifier>OID-7</OtherIdentifier>
  <OtherIdentifierType>House</OtherIdentifierType>
  <Genre>Drama</Genre>
  <Distributor>Channel 9</Distributor>
 </Editorial>
 <Technical>
  <ShimName>UK DPP HD</ShimName>
  <ShimVersion>1.1</ShimVersion>
  <Video>
   <VideoBitRate unit="Mbps">100</VideoBitRate>
   <VideoCodec>AVCIntra</VideoCodec>
   <VideoCodecParameters>High 4:2:2 Intra@L4.1</VideoCodecParameters>
   <PictureFormat>1080i/50</PictureFormat>
   <AFD>10</AFD>
   <PictureRatio>16:9 (1.78:1)</PictureRatio>
   <ThreeD>false</ThreeD>
   <ProductPlacement>true</ProductPlacement>
   <PSEPass>Yes</PSEPass>
   <Manufacturer>Harding</Manufacturer>
   <Version>4.1</Version>
   <VideoComments>Clean</VideoComments>
  </Video>
  <Audio>
   <AudioSamplingFrequency unit="kHz">48</AudioSamplingFrequency>
   <AudioBitDepth>24</AudioBitDepth>
   <AudioCodecParameters>PCM</AudioCodecParameters>
   <RDD6DolbyVANC>No</RDD6DolbyVANC>
   <AudioTrackLayout>EBU R 48 2a (Stereo Only)</AudioTrackLayout>
   <PrimaryAudioLanguage>eng</PrimaryAudioLanguage>
   <SecondaryLanguage>zxx</SecondaryLanguage>
   <TertiaryLanguage>zxx</TertiaryLanguage>
   <AudioLoudnessStandard>EBU 128</AudioLoudnessStandard>
   <AudioComments>Stereo mix</AudioComments>
  </Audio>
  <Timecodes>
   <LineUpStart>09:59:50:00</LineUpStart>
   <IdentClockStart>09:59:55:00</IdentClockStart>
   <Parts>
    <Part>
     <PartNumber>1</PartNumber>
     <PartTotal>2</PartTotal>
     <PartSOM>10:00:00:00</PartSOM>
     <PartDuration>00:00:30:00</PartDuration>
    </Part>
    <Part>
     <PartNumber>2</PartNumber>
     <PartTotal>2</PartTotal>
     <PartSOM>10:00:40:00</PartSOM>
     <PartDuration>00:01:00:00</PartDuration>
    </Part>
   </Parts>
   <TotalNumberOfParts>2</TotalNumberOfParts>
   <TotalProgrammeDuration>00:01:30:00</TotalProgrammeDuration>
  </Timecodes>
  <AccessServices>
   <AudioDescriptionPresent>false</AudioDescriptionPresent>
   <ClosedCaptionsPresent>false</ClosedCaptionsPresent>
   <OpenCaptionsPresent>true</OpenCaptionsPresent>
   <OpenCaptionsType>Translation</OpenCaptionsType>
   <OpenCaptionsLanguage>fre</OpenCaptionsLanguage>
   <SigningPresent>Signer Only</SigningPresent>
   <SigningLanguage>1</SigningLanguage>
  </AccessServices>
  <Additional>
   <CompletionDate>2023-02-05</CompletionDate>
   <TextlessElementsExist>true</TextlessElementsExist>
   <ProgrammeHasText>true</ProgrammeHasText>
   <ProgrammeTextLanguage>eng</ProgrammeTextLanguage>
   <AssociatedMediaFilename>clip.mxf</AssociatedMediaFilename>
  </Additional>
  <ContactInformation>
   <ContactEmail>ops@example.org</ContactEmail>
   <ContactTelephoneNumber>+44 20 7946 0000</ContactTelephoneNumber>
  </ContactInformation>
 </Technical>
</Programme>
)";

TEST(DppXmlCreator, FullRecordGivesTheGoldenDocument) {
  const auto dir = test::freshTempDir("golden");
  const auto out = dir / "clip.xml";
  EXPECT_EQ(writeSidecar(fullRecord(), fullTechnical(), out), kFullGolden);
  expectWellFormed(out);
  // Root and namespace as an independent reader sees them.
  EXPECT_EQ(run("xmllint --xpath 'namespace-uri(/*)' '" + out.string() + "'"),
            "http://www.digitalproductionpartnership.co.uk/ns/as11/2013\n");
  EXPECT_EQ(run("xmllint --xpath 'local-name(/*)' '" + out.string() + "'"), "Programme\n");
}

struct WriterCase {
  const char* name;
  std::function<void(DppMetadata&, DppTechnicalInfo&)> change;
  std::vector<std::string> lines;   // exact lines, indentation included
  std::vector<std::string> absent;  // elements that must not be written
};

const std::vector<WriterCase> kWriterCases = {
    {"NoParts", [](DppMetadata& m, DppTechnicalInfo&) { m.partCount = 0; },
     {"   <Parts/>", "   <TotalNumberOfParts>0</TotalNumberOfParts>"}, {"Part"}},
    {"PartsNumberedByPosition",
     [](DppMetadata& m, DppTechnicalInfo&) {
       m.partCount = 3;
       m.parts[0].partNumber = 7;
       m.parts[1].partNumber = 7;
       m.parts[2] = {9, 0, 25};
     },
     {"     <PartNumber>1</PartNumber>", "     <PartNumber>2</PartNumber>", "     <PartNumber>3</PartNumber>",
      "     <PartTotal>3</PartTotal>", "     <PartDuration>00:00:01:00</PartDuration>"},
     {}},
    {"TimecodeAt25", [](DppMetadata& m, DppTechnicalInfo&) { m.lineUpStart = 90000; },
     {"   <LineUpStart>01:00:00:00</LineUpStart>"}, {}},
    {"TimecodeAt30NeverDropFrame",
     [](DppMetadata& m, DppTechnicalInfo& t) {
       m.lineUpStart = 90000;
       t.timebase = 30;
     },
     {"   <LineUpStart>00:50:00:00</LineUpStart>"}, {}},
    {"PictureRatioOutsideTable", [](DppMetadata& m, DppTechnicalInfo&) { m.pictureRatio = 2 << 16 | 1; },
     {"   <PictureRatio></PictureRatio>"}, {}},
    {"PictureRatio185", [](DppMetadata& m, DppTechnicalInfo&) { m.pictureRatio = 37 << 16 | 20; },
     {"   <PictureRatio>16.65:9 (1.85:1)</PictureRatio>"}, {}},
    {"PictureRatio43", [](DppMetadata& m, DppTechnicalInfo&) { m.pictureRatio = 4 << 16 | 3; },
     {"   <PictureRatio>4:3 (1.33:1)</PictureRatio>"}, {}},
    {"ThreeDTypeNone", [](DppMetadata& m, DppTechnicalInfo&) { m.threeDType = -1; }, {}, {"ThreeDType"}},
    {"ThreeDTypeRightEye",
     [](DppMetadata& m, DppTechnicalInfo&) {
       m.threeD = 1;
       m.threeDType = 3;
     },
     {"   <ThreeD>true</ThreeD>", "   <ThreeDType>Right eye only</ThreeDType>"}, {}},
    {"ThreeDTypeSideBySide", [](DppMetadata& m, DppTechnicalInfo&) { m.threeDType = 0; },
     {"   <ThreeDType>Side by side</ThreeDType>"}, {}},
    // Mended: a file without the item (the DPP info answers -1) was written
    // as product placement "true", which a load then put into the file.
    {"ProductPlacementAbsent", [](DppMetadata& m, DppTechnicalInfo&) { m.productPlacement = -1; },
     {"   <ProductPlacement>false</ProductPlacement>"}, {}},
    {"PseNotTested", [](DppMetadata& m, DppTechnicalInfo&) { m.fpaPass = 2; }, {"   <PSEPass>Not Tested</PSEPass>"},
     {"Manufacturer", "Version"}},
    {"PseInvalid", [](DppMetadata& m, DppTechnicalInfo&) { m.fpaPass = 7; },
     {"   <PSEPass>Invalid</PSEPass>", "   <Manufacturer>Harding</Manufacturer>", "   <Version>4.1</Version>"}, {}},
    {"PseNo", [](DppMetadata& m, DppTechnicalInfo&) { m.fpaPass = 1; }, {"   <PSEPass>No</PSEPass>"}, {}},
    {"OpenCaptionsHardOfHearing", [](DppMetadata& m, DppTechnicalInfo&) { m.openCaptionsType = 0; },
     {"   <OpenCaptionsType>Hard of Hearing</OpenCaptionsType>", "   <OpenCaptionsLanguage>fre</OpenCaptionsLanguage>"},
     {}},
    {"OpenCaptionsOtherType", [](DppMetadata& m, DppTechnicalInfo&) { m.openCaptionsType = 5; },
     {"   <OpenCaptionsType>No</OpenCaptionsType>"}, {"OpenCaptionsLanguage"}},
    {"OpenCaptionsAbsent", [](DppMetadata& m, DppTechnicalInfo&) { m.openCaptionsPresent = 0; },
     {"   <OpenCaptionsPresent>false</OpenCaptionsPresent>"}, {"OpenCaptionsType", "OpenCaptionsLanguage"}},
    {"AudioDescriptionMix",
     [](DppMetadata& m, DppTechnicalInfo&) {
       m.audioDescriptionPresent = 1;
       m.audioDescriptionType = 3;
     },
     {"   <AudioDescriptionPresent>true</AudioDescriptionPresent>", "   <AudioDescriptionType>AD mix</AudioDescriptionType>"},
     {}},
    {"AudioDescriptionNarration",
     [](DppMetadata& m, DppTechnicalInfo&) {
       m.audioDescriptionPresent = 1;
       m.audioDescriptionType = 0;
     },
     {"   <AudioDescriptionType>Control Data Narration</AudioDescriptionType>"}, {}},
    {"AudioDescriptionAbsent", [](DppMetadata&, DppTechnicalInfo&) {}, {}, {"AudioDescriptionType"}},
    {"SigningNo", [](DppMetadata& m, DppTechnicalInfo&) { m.signingPresent = 1; }, {"   <SigningPresent>No</SigningPresent>"},
     {"SigningLanguage"}},
    {"SigningYes",
     [](DppMetadata& m, DppTechnicalInfo&) {
       m.signingPresent = 0;
       m.signLanguage = 0;
     },
     {"   <SigningPresent>Yes</SigningPresent>", "   <SigningLanguage>0</SigningLanguage>"}, {}},
    {"SigningInvalid", [](DppMetadata& m, DppTechnicalInfo&) { m.signingPresent = 9; },
     {"   <SigningPresent>Invalid</SigningPresent>"}, {"SigningLanguage"}},
    {"Layout49WithDescription", [](DppMetadata& m, DppTechnicalInfo&) {
       m.audioTrackLayout = 49;
       m.audioDescriptionPresent = 1;
     },
     {"   <AudioTrackLayout>EBU R 123 16c 5.1 with AD</AudioTrackLayout>"}, {}},
    {"Layout49WithoutDescription", [](DppMetadata& m, DppTechnicalInfo&) { m.audioTrackLayout = 49; },
     {"   <AudioTrackLayout>EBU R 123 16c 5.1 with M&amp;E</AudioTrackLayout>"}, {}},
    {"Layout28", [](DppMetadata& m, DppTechnicalInfo&) { m.audioTrackLayout = 28; },
     {"   <AudioTrackLayout>EBU R 123 4b (Stereo with M&amp;E)</AudioTrackLayout>"}, {}},
    {"Layout29", [](DppMetadata& m, DppTechnicalInfo&) { m.audioTrackLayout = 29; },
     {"   <AudioTrackLayout>EBU R 123 4c (Stereo with AD)</AudioTrackLayout>"}, {}},
    {"Layout50", [](DppMetadata& m, DppTechnicalInfo&) { m.audioTrackLayout = 50; },
     {"   <AudioTrackLayout>EBU R 123 16d with Two 5.1 languages</AudioTrackLayout>"}, {}},
    {"Layout52", [](DppMetadata& m, DppTechnicalInfo&) { m.audioTrackLayout = 52; },
     {"   <AudioTrackLayout>EBU R 123 16f with Three languages</AudioTrackLayout>"}, {}},
    {"Layout0", [](DppMetadata& m, DppTechnicalInfo&) { m.audioTrackLayout = 0; },
     {"   <AudioTrackLayout>EBU R 48 2a (Stereo Only)</AudioTrackLayout>"}, {}},
    {"LoudnessNone", [](DppMetadata& m, DppTechnicalInfo&) { m.audioLoudnessStandard = 0; },
     {"   <AudioLoudnessStandard>None</AudioLoudnessStandard>"}, {}},
    {"InvalidDate", [](DppMetadata& m, DppTechnicalInfo&) { m.completionDay = 30; },
     {"   <CompletionDate></CompletionDate>"}, {}},
    {"ZeroDate",
     [](DppMetadata& m, DppTechnicalInfo&) { m.completionYear = m.completionMonth = m.completionDay = 0; },
     {"   <CompletionDate></CompletionDate>"}, {}},
    {"TextlessNotExactlyOne", [](DppMetadata& m, DppTechnicalInfo&) { m.textlessElementsExist = 2; },
     {"   <TextlessElementsExist>false</TextlessElementsExist>"}, {}},
    {"NoProgrammeText", [](DppMetadata& m, DppTechnicalInfo&) { m.programmeHasText = 0; },
     {"   <ProgrammeHasText>false</ProgrammeHasText>"}, {"ProgrammeTextLanguage"}},
    {"OtherIdentifierTypeAlone", [](DppMetadata& m, DppTechnicalInfo&) { set(m.otherIdentifier, ""); }, {},
     {"OtherIdentifier", "OtherIdentifierType"}},
    {"OtherIdentifierAlone", [](DppMetadata& m, DppTechnicalInfo&) { set(m.otherIdentifierType, ""); },
     {"  <OtherIdentifier>OID-7</OtherIdentifier>"}, {"OtherIdentifierType"}},
    {"EmptyOptionalTexts",
     [](DppMetadata& m, DppTechnicalInfo&) {
       set(m.genre, "");
       set(m.distributor, "");
       set(m.videoComments, "");
       set(m.audioComments, "");
     },
     {}, {"Genre", "Distributor", "VideoComments", "AudioComments"}},
    {"EmptyAlwaysText", [](DppMetadata& m, DppTechnicalInfo&) { set(m.seriesTitle, ""); },
     {"  <SeriesTitle></SeriesTitle>"}, {}},
    {"SynopsisCutTo251",
     [](DppMetadata& m, DppTechnicalInfo&) { set(m.synopsis, std::string(251, 'a') + std::string(49, 'b')); },
     {"  <Synopsis>" + std::string(251, 'a') + "</Synopsis>"}, {}},
    {"SamplingFrequencyWithoutKhz", [](DppMetadata&, DppTechnicalInfo& t) { t.audioSamplingFrequency = "44.1kHz"; },
     {"   <AudioSamplingFrequency unit=\"kHz\">44.1kHz</AudioSamplingFrequency>"}, {}},
    // Mended: characters that XML cannot carry, as a file's texts or a media
    // file's name may hold them, are left out; the document stays XML.
    {"CharactersXmlCannotCarryLeftOut",
     [](DppMetadata& m, DppTechnicalInfo& t) {
       set(m.seriesTitle, "A\x01" "B\x1b" "C\t\xEF\xBF\xBF" "D");
       set(m.genre, "G\x0b");
       t.mediaFileName = "clip\x7f\x02.mxf";
     },
     {"  <SeriesTitle>ABC\tD</SeriesTitle>", "  <Genre>G</Genre>",
      "   <AssociatedMediaFilename>clip\x7f.mxf</AssociatedMediaFilename>"},
     {}},
    {"DropFrameDurationUnchanged", [](DppMetadata&, DppTechnicalInfo& t) { t.totalProgrammeDuration = "00:35:00;00"; },
     {"   <TotalProgrammeDuration>00:35:00;00</TotalProgrammeDuration>"}, {}},
};

class DppXmlCreatorCases : public testing::TestWithParam<WriterCase> {};

TEST_P(DppXmlCreatorCases, WritesTheConditionalElementsAndValueTexts) {
  const WriterCase& c = GetParam();
  DppMetadata m = fullRecord();
  DppTechnicalInfo t = fullTechnical();
  c.change(m, t);
  const auto out = test::freshTempDir(c.name) / "clip.xml";
  const std::string doc = writeSidecar(m, t, out);
  for (const std::string& line : c.lines) EXPECT_NE(doc.find("\n" + line + "\n"), std::string::npos) << line;
  for (const std::string& name : c.absent) EXPECT_FALSE(hasElement(doc, name)) << name;
  expectWellFormed(out);
}

INSTANTIATE_TEST_SUITE_P(Table, DppXmlCreatorCases, testing::ValuesIn(kWriterCases),
                         [](const auto& info) { return std::string(info.param.name); });

class DppXmlChecksum : public testing::TestWithParam<size_t> {};

TEST_P(DppXmlChecksum, ChecksumValueIsTheMd5sumOfTheMediaFile) {
  const auto dir = test::freshTempDir("md5-" + std::to_string(GetParam()));
  const auto media = dir / "clip.mxf";
  {
    std::ofstream out(media, std::ios::binary);
    for (size_t i = 0; i < GetParam(); ++i) out.put(static_cast<char>(i * 7 + i / 256));
  }
  DppTechnicalInfo t = fullTechnical();
  t.mediaFilePath = media.string();
  const auto sidecar = dir / "clip.xml";
  DppXmlCreator creator(fullRecord(), t, QString::fromStdString(sidecar.string()));
  creator.run();
  EXPECT_TRUE(creator.succeeded());
  const std::string doc = readAll(sidecar);
  const std::string expected = run("md5sum '" + media.string() + "'").substr(0, 32);
  EXPECT_NE(doc.find("   <AssociatedMediaFilename>clip.mxf</AssociatedMediaFilename>\n"
                     "   <MediaChecksumType>MD5</MediaChecksumType>\n"
                     "   <MediaChecksumValue>" + expected + "</MediaChecksumValue>\n"
                     "  </Additional>\n"),
            std::string::npos)
      << doc;
  expectWellFormed(sidecar);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DppXmlChecksum, testing::Values(size_t{0}, size_t{1}, size_t{100000}));

TEST(DppXmlCreator, WithoutChecksumAdditionalEndsWithTheMediaFileName) {
  const auto out = test::freshTempDir("nomd5") / "clip.xml";
  const std::string doc = writeSidecar(fullRecord(), fullTechnical(), out, false);
  EXPECT_NE(doc.find("   <AssociatedMediaFilename>clip.mxf</AssociatedMediaFilename>\n  </Additional>\n"),
            std::string::npos);
  EXPECT_FALSE(hasElement(doc, "MediaChecksumType"));
}

TEST(DppXmlCreator, UnreadableMediaFileIsReportedNotPassedOffAsADigest) {
  const auto out = test::freshTempDir("nomedia") / "clip.xml";
  DppXmlCreator creator(fullRecord(), fullTechnical(), QString::fromStdString(out.string()));
  creator.run();
  EXPECT_FALSE(creator.succeeded());
}

TEST(DppXmlCreator, DigestGivenByTheCallerIsWrittenAndItsAbsenceReported) {
  const auto out = test::freshTempDir("given-digest") / "clip.xml";
  DppXmlCreator given(fullRecord(), fullTechnical(), QString::fromStdString(out.string()));
  given.setMediaDigest([] { return std::optional<std::string>("0123456789abcdef0123456789abcdef"); });
  given.run();
  EXPECT_TRUE(given.succeeded());
  EXPECT_TRUE(given.documentText().contains("<MediaChecksumValue>0123456789abcdef0123456789abcdef<"));
  DppXmlCreator unread(fullRecord(), fullTechnical(), QString::fromStdString(out.string()));
  unread.setMediaDigest([] { return std::optional<std::string>(); });
  unread.run();
  EXPECT_FALSE(unread.succeeded());
}

TEST(DppXmlCreator, NullPathWritesNothingAndStillFinishes) {
  DppXmlCreator creator(fullRecord(), fullTechnical(), QString());
  creator.setMd5(false);
  int finished = 0;
  QObject::connect(&creator, &DppXmlCreator::finished, [&] { ++finished; });
  creator.run();
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(creator.succeeded());
  EXPECT_EQ(creator.documentText().toStdString(), kFullGolden);
}

TEST(DppXmlCreator, MissingFolderWritesNothingAndStillFinishes) {
  const auto out = test::freshTempDir("missing") / "no-such-folder" / "clip.xml";
  DppXmlCreator creator(fullRecord(), fullTechnical(), QString::fromStdString(out.string()));
  creator.setMd5(false);
  int finished = 0;
  QObject::connect(&creator, &DppXmlCreator::finished, [&] { ++finished; });
  creator.run();
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(creator.succeeded());
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(DppXmlCreator, ExistingFileIsReplaced) {
  const auto out = test::freshTempDir("replace") / "clip.xml";
  {
    std::ofstream old(out);
    old << std::string(20000, 'x');
  }
  EXPECT_EQ(writeSidecar(fullRecord(), fullTechnical(), out), kFullGolden);
}

}  // namespace
}  // namespace vorlan::dpp
