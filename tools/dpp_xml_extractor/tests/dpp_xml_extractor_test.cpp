// vorlan_dpp_xml_extractor against the engine stand-in: the sidecar's name
// and content, the technical values it derives from the file, what it
// writes to standard error and its exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "../../rewrap/tests/fake_engine_run.h"
#include "vorlan/dpp/dpp_xml_reader.h"
#include "vorlan/testsupport/run_program.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;
using vorlan::dpp::DppMetadata;
using vorlan::dpp::DppXmlReader;

// 1080i at 29.97 with 48 kHz 24-bit PCM, OP1a with DPP metadata.
const std::string kFile =
    "getWrapper=3 getHeight=1080 getRateNumerator=30000 getRateDenominator=1001 isInterlaced=1 getTimebase=30 "
    "getDropFlag=0 getAudioSampleRate=48000 getAudioCodec=0 getAudioBitsPerSample=24 getTimecode=1080000";

const std::string kRecord =
    "getShimName=UK DPP HD\ngetShimVersionMajor=1\ngetShimVersionMinor=1\ngetSeriesTitle=Hills\n"
    "getProgrammeTitle=Ночь в горах\ngetEpisodeTitleNumber=Épisode 3\ngetAudioTrackLayout=3\n"
    "getPrimaryAudioLanguage=eng\ngetCopyrightYear=2024\ngetPictureRatio=1048585\ngetFPAPass=0\n"
    "getFPAManufacturer=Harding\ngetFPAVersion=4.1\ngetAudioLoudnessStandard=1\ngetLineUpStart=1079100\n"
    "getIdentClockStart=1079700\ngetSigningPresent=1\ngetCompletionYear=2024\ngetCompletionMonth=3\n"
    "getCompletionDay=9\ngetTextlessElementsExistPresent=1\ngetTextlessElementsExist=1\ngetAFD=10\n"
    "getPartTotal=3\nsegments=1:1080000:1500,2:1081500:45000,3:1126500:6000\n";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text of the first element of that name in the document.
std::string element(const std::string& xml, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(xml, m, std::regex("<" + name + "[^>]*>([^<]*)</" + name + ">"))) return "(absent)";
  return m[1];
}

class Extractor : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(source_) << "essence bytes"; }
  fx::FakeEngineRun run(std::vector<std::string> args, const std::string& file = kFile,
                        std::map<std::string, std::string> env = {{"VORLAN_FAKE_DPP", kRecord}}) const {
    return tool_.run(args, file, env);
  }
  std::vector<std::string> args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> all = {"--source=" + source_.string(), "--targetDirectory=" + out_.str()};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }
  fx::FakeEngineTool tool_{"vorlan_dpp_xml_extractor"};
  fx::TempDir in_, out_;
  fs::path source_ = in_ / "clip.final.mxf";
};

TEST_F(Extractor, WritesTheRecordAsTheSidecarAndPrintsItsPath) {
  const fx::FakeEngineRun r = run(args());
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  const fs::path xml = out_ / "clip.final.xml";
  EXPECT_EQ(r.result.err, xml.string());
  EXPECT_EQ(r.calls, std::vector<std::string>{"createFileInfo " + source_.string()});
  const fx::RunResult lint = fx::runProgram("/usr/bin/xmllint", {"--noout", xml.string()});
  EXPECT_EQ(lint.code, 0) << lint.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(out_.path()), {}), 1) << "no temporary file is left";

  DppXmlReader reader(QString::fromStdString(xml.string()), 30, 0);
  reader.parse();
  const DppMetadata& m = reader.metadata();
  EXPECT_EQ(QString::fromStdU16String(std::u16string(m.programmeTitle.view())).toStdString(), "Ночь в горах");
  EXPECT_EQ(QString::fromStdU16String(std::u16string(m.episodeTitleNumber.view())).toStdString(), "Épisode 3");
  EXPECT_EQ(m.partCount, 3);
  EXPECT_EQ(m.parts[2].start, 1126500);
  EXPECT_EQ(m.parts[2].duration, 6000);
  EXPECT_EQ(m.lineUpStart, 1079100);
  EXPECT_EQ(m.afd, 10);

  const std::string text = readFile(xml);
  EXPECT_EQ(element(text, "PictureFormat"), "1080i/59.940060");
  EXPECT_EQ(element(text, "VideoCodec"), "AVCIntra");
  EXPECT_EQ(element(text, "AudioSamplingFrequency"), "48");
  EXPECT_EQ(element(text, "AudioBitDepth"), "24");
  EXPECT_EQ(element(text, "AudioCodecParameters"), "Uncompressed PCM");
  EXPECT_EQ(element(text, "AssociatedMediaFilename"), "clip.final.mxf");
  EXPECT_EQ(element(text, "TotalNumberOfParts"), "3");
  EXPECT_EQ(element(text, "MediaChecksumValue"), "(absent)");
}

TEST_F(Extractor, TechnicalValuesOfTheFile) {
  const struct {
    const char* name;
    std::string file;
    std::string segments;
    std::string pictureFormat, frequency, codec, duration;
  } cases[] = {
      {"720p25 with the summed parts", "getHeight=720 getRateNumerator=25000 getRateDenominator=1000 getTimebase=25 "
       "getAudioSampleRate=44100 getAudioCodec=1", "1:90000:1500,2:91500:45000,3:136500:6000",
       "720p/25.000000", "44", "AAC", "00:35:00:00"},
      {"1080i25", "getHeight=1080 isInterlaced=1 getRateNumerator=25 getRateDenominator=1 getTimebase=25 "
       "getAudioCodec=2 getAudioSampleRate=48000", "1:0:25", "1080i/50.000000", "48", "AIFF", "00:00:01:00"},
      {"rate denominator 0 counts as 1", "getHeight=576 getRateNumerator=25 getRateDenominator=0 getTimebase=25 "
       "getAudioCodec=3", "", "576p/25.000000", "0", "MP3", "00:00:00:00"},
      {"unknown audio codec, drop frame", "getHeight=1080 getRateNumerator=30000 getRateDenominator=1001 "
       "getTimebase=30 getDropFlag=1 getAudioCodec=7", "1:0:1800", "1080p/29.970030", "0", "", "00:01:00;02"},
      {"negative sum counts as 0", "getHeight=1080 getRateNumerator=25 getRateDenominator=1 getTimebase=25",
       "1:0:-50", "1080p/25.000000", "0", "Uncompressed PCM", "00:00:00:00"},
      {"timebase 0", "getHeight=1080 getRateNumerator=25 getRateDenominator=1 getTimebase=0", "1:0:50",
       "1080p/25.000000", "0", "Uncompressed PCM", "00:00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fx::FakeEngineRun r = run(args(), "getWrapper=3 " + c.file, {{"VORLAN_FAKE_DPP", "segments=" + c.segments}});
    ASSERT_EQ(r.result.code, 0) << r.result.err;
    const std::string text = readFile(out_ / "clip.final.xml");
    EXPECT_EQ(element(text, "PictureFormat"), c.pictureFormat);
    EXPECT_EQ(element(text, "AudioSamplingFrequency"), c.frequency);
    EXPECT_EQ(element(text, "AudioCodecParameters"), c.codec);
    EXPECT_EQ(element(text, "TotalProgrammeDuration"), c.duration);
  }
}

TEST_F(Extractor, HoldsAtMost256Segments) {
  std::string segments;
  for (int i = 0; i < 300; ++i)
    segments.append(i ? "," : "").append(std::to_string(i + 1)).append(":").append(std::to_string(i * 10)).append(":10");
  const fx::FakeEngineRun r = run(args(), "getWrapper=3 getTimebase=25", {{"VORLAN_FAKE_DPP", "segments=" + segments}});
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  const std::string text = readFile(out_ / "clip.final.xml");
  EXPECT_EQ(element(text, "TotalNumberOfParts"), "256");
  EXPECT_EQ(element(text, "TotalProgrammeDuration"), "00:01:42:10");  // 2560 frames
}

TEST_F(Extractor, ChecksumOnlyWithMd5) {
  for (const char* flag : {"-md5", "--md5"}) {
    SCOPED_TRACE(flag);
    const fx::FakeEngineRun r = run(args({flag}));
    ASSERT_EQ(r.result.code, 0) << r.result.err;
    const std::string text = readFile(out_ / "clip.final.xml");
    EXPECT_EQ(element(text, "MediaChecksumType"), "MD5");
    const fx::RunResult md5 = fx::runProgram("/usr/bin/md5sum", {source_.string()});
    EXPECT_EQ(element(text, "MediaChecksumValue"), md5.out.substr(0, 32));
  }
}

TEST_F(Extractor, SidecarNames) {
  const std::string longest(251, 'l');  // its sidecar's name takes all 255 bytes a name may have
  const std::string latin1 = out_.str() + "/lat\xE9n";  // names that are no UTF-8
  fs::create_directories(latin1);
  const struct {
    std::string media;
    std::string folder;
    std::string printed;
  } cases[] = {
      {"clip", out_.str(), out_.str() + "/clip.xml"},
      {".mxf", out_.str(), out_.str() + "/.mxf.xml"},
      {"clip.mxf", out_.str() + "/", out_.str() + "//clip.xml"},
      {longest + ".mxf", out_.str(), out_.str() + "/" + longest + ".xml"},
      // Mended: written under the name's own bytes, not left as a temporary.
      {"clip\xE9.mxf", latin1, latin1 + "/clip\xE9.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.media);
    const fs::path media = in_ / c.media;
    std::ofstream(media) << "x";
    const fx::FakeEngineRun r = run({"--source=" + media.string(), "--targetDirectory=" + c.folder});
    ASSERT_EQ(r.result.code, 0) << r.result.err;
    EXPECT_EQ(r.result.err, c.printed);
    EXPECT_TRUE(fs::is_regular_file(c.printed));
    for (const auto& entry : fs::recursive_directory_iterator(out_.path()))
      EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  }
}

TEST_F(Extractor, ExitCodesAndWhatTheyPrint) {
  const std::string missing = (in_ / "none.mxf").string();
  const std::string unreadable = (in_ / "unreadable.mxf").string();
  std::ofstream(unreadable) << "x";
  const std::string xml = out_.str() + "/clip.final.xml";
  const std::string absentFolder = (out_ / "absent").string();
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> env;
    int code;
    std::string err;
    bool written;
  } cases[] = {
      {"help", {"--help"}, {}, 1, "", false},
      {"no target folder option", {"--source=" + source_.string()}, {}, 78, "?", false},
      {"unknown option", args({"--colour=red"}), {}, 78, "?", false},
      {"source missing", {"--source=" + missing, "--targetDirectory=" + out_.str()}, {}, 5, missing, false},
      {"no file info", {"--source=" + unreadable, "--targetDirectory=" + out_.str()}, {}, 5003, unreadable, false},
      // Mended: a file without DPP metadata is refused with its path.
      {"no DPP record", args(), {{"OTHER", "1"}}, 9, source_.string(), false},
      {"no DPP record, checksum asked", args({"-md5"}), {{"OTHER", "1"}}, 9, source_.string(), false},
      // Mended: a sidecar that cannot be written is not reported as written.
      {"target folder missing", {"--source=" + source_.string(), "--targetDirectory=" + absentFolder},
       {{"VORLAN_FAKE_DPP", kRecord}}, 6, absentFolder + "/clip.final.xml", false},
      {"target folder a file", {"--source=" + source_.string(), "--targetDirectory=" + source_.string()},
       {{"VORLAN_FAKE_DPP", kRecord}}, 4, source_.string() + "/clip.final.xml", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(xml);
    const fx::FakeEngineRun r =
        c.env.empty() ? run(c.arguments) : tool_.run(c.arguments, kFile, c.env);
    EXPECT_EQ(r.result.code, c.code) << r.result.err;
    if (c.err != "?") {
      EXPECT_EQ(r.result.err, c.err);
    }
    EXPECT_EQ(fs::exists(xml), c.written);
  }
}

// Mended: a checksum that cannot be read fails the run instead of writing
// the digest of nothing.
TEST_F(Extractor, UnreadableMediaForTheChecksumIsAFailure) {
  const fs::path folder = in_ / "clip.mxf";  // a folder cannot be read as the media file
  fs::create_directories(folder);
  const fx::FakeEngineRun r = run({"--source=" + folder.string(), "--targetDirectory=" + out_.str(), "-md5"});
  EXPECT_EQ(r.result.code, 4) << r.result.err;
  EXPECT_EQ(r.result.err, out_.str() + "/clip.xml");
  EXPECT_TRUE(fs::is_empty(out_.path()));
}

TEST(ExtractorEngine, NoEngineGives7) {
  fx::FakeEngineTool tool("vorlan_dpp_xml_extractor");
  fs::remove(tool.dir() / "libtrvcore.so");
  fx::TempDir in, out;
  std::ofstream(in / "a.mxf") << "x";
  const fx::FakeEngineRun r = tool.run({"--source=" + (in / "a.mxf").string(), "--targetDirectory=" + out.str()}, "");
  EXPECT_EQ(r.result.code, 7);
  EXPECT_EQ(r.result.err, "");
}

}  // namespace
