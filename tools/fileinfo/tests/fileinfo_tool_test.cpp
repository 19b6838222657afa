// vorlan_fileinfo as its callers run it: from the runnable tree, one
// "--file=" argument, the answer on standard error.
#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/not_regular_files.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

const fs::path kTool = fx::distDir() / "plugins" / "vorlan_fileinfo";

fx::RunResult fileInfo(const std::vector<std::string>& args, const fs::path& workingDir) {
  return fx::runProgram(kTool, args, {.home = workingDir, .workingDir = workingDir});
}

Poco::JSON::Object::Ptr parse(const std::string& text) {
  return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
}

// The keys of the report in the order they are written.
std::vector<std::string> keysInOrder(const std::string& text) {
  std::vector<std::string> keys;
  const std::regex line("\n  \"([A-Za-z]+)\": ");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
    keys.push_back((*it)[1]);
  return keys;
}

std::string probeValue(const fs::path& file, const std::string& entry) {
  std::string out = fx::ffprobe(file, {"-v", "error", "-count_frames", "-show_entries", entry, "-of",
                                       "default=nw=1:nk=1"});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out.substr(0, out.find('\n'));
}

struct Source {
  const char* name;
  fs::path path;
  fs::path probed;  // the file ffprobe reads
  int wrapper;
  int audioChannels;
};

std::vector<Source> sources() {
  const fs::path mov = fx::fixture(fx::recipes::proresMovWithTimecode(5, "320x180", "25", "10:00:00:00"));
  const fs::path wav = fx::fixture(fx::recipes::wav(1.0, 2, "pcm_s24le", 48000));
  const fs::path dpx = fx::fixtureSequence(fx::recipes::imageSequence("dpx", 3, "320x180"));
  fs::path firstDpx;
  for (const auto& e : fs::directory_iterator(dpx))
    if (firstDpx.empty() || e.path() < firstDpx) firstDpx = e.path();
  return {{"mov", mov, mov, 0, 2}, {"wav", wav, wav, 8, 2}, {"dpx", dpx, firstDpx, 15, 0}};
}

TEST(FileInfoTool, ReportsEveryMemberInKeyOrderAndAgreesWithFfprobe) {
  fx::TempDir work;
  for (const Source& s : sources()) {
    SCOPED_TRACE(s.name);
    const auto r = fileInfo({"--file=" + s.path.string()}, work.path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    ASSERT_GE(r.err.size(), 4u);
    EXPECT_EQ(r.err.substr(0, 2), "{\n");
    EXPECT_EQ(r.err.substr(r.err.size() - 3), " }\n");
    const std::vector<std::string> keys = keysInOrder(r.err);
    ASSERT_EQ(keys.size(), 45u) << r.err;
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(keys.front(), "afd");
    EXPECT_EQ(keys.back(), "wrapper");

    const auto report = parse(r.err);
    EXPECT_EQ(report->getValue<int>("wrapper"), s.wrapper);
    EXPECT_EQ(report->getValue<unsigned>("audioChannels"), unsigned(s.audioChannels));
    EXPECT_EQ(report->getArray("channelsType")->size(), size_t(s.audioChannels));
    EXPECT_EQ(report->getArray("opAtomFiles")->size(), 0u);
    if (s.wrapper == 8) {
      EXPECT_EQ(std::to_string(report->getValue<unsigned>("audioSampleRate")),
                probeValue(s.probed, "stream=sample_rate"));
      continue;
    }
    EXPECT_EQ(std::to_string(report->getValue<unsigned>("width")), probeValue(s.probed, "stream=width"));
    EXPECT_EQ(std::to_string(report->getValue<unsigned>("height")), probeValue(s.probed, "stream=height"));
    if (s.wrapper == 0) {
      EXPECT_EQ(std::to_string(report->getValue<unsigned>("duration")),
                probeValue(s.probed, "stream=nb_read_frames"));
      EXPECT_EQ(report->getValue<unsigned>("numerator"), 25000u);
      EXPECT_EQ(report->getValue<unsigned>("denominator"), 1000u);
      EXPECT_EQ(report->getValue<unsigned>("timecode"), 10u * 3600 * 25);
      EXPECT_EQ(report->getValue<unsigned>("audioSampleRate"), 48000u);
      EXPECT_EQ(report->getValue<unsigned>("audioBPS"), 24u);
    }
  }
}

// The tool's report on a file, run from the runnable tree, when the dynamic
// linker's list of what it loaded (in files named after `name` in the
// working folder) holds the tool, and holds the decoder plug-in exactly when
// decoderLoaded; null, with the failure recorded, when the run failed or the
// tool is not listed.
Poco::JSON::Object::Ptr reportLoadingDecoder(const fs::path& file, const fs::path& workingDir, const std::string& name,
                                             const std::string& decoder, bool decoderLoaded) {
  const fs::path loads = workingDir / (name + ".ld");
  const auto r = fx::runProgram(kTool, {"--file=" + file.string()},
                                {.home = workingDir,
                                 .workingDir = workingDir,
                                 .env = {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", loads.string()}}});
  std::string listed;
  for (const auto& e : fs::directory_iterator(workingDir))
    if (e.path().filename().string().starts_with(loads.filename().string())) {
      std::ifstream in(e.path());
      listed.append(std::istreambuf_iterator<char>(in), {});
    }
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(listed.find("vorlan_fileinfo"), std::string::npos);
  if (r.code != 0 || listed.find("vorlan_fileinfo") == std::string::npos) return nullptr;
  EXPECT_EQ(listed.find(decoder) != std::string::npos, decoderLoaded);
  return parse(r.err);
}

// The size and scan of an H.264 movie are its first decoded picture's. A
// progressive stream that starts with an IDR picture of its record's
// parameter sets is answered from them, without the decoder plug-in and the
// codec library it loads; the others are decoded. Either way the answer is
// FFmpeg's first decoded frame.
TEST(FileInfoTool, H264SizeAndScanAreTheFirstDecodedPicturesWithTheDecoderOnlyWhereNeeded) {
  struct Case {
    const char* name;
    const char* size;
    std::vector<std::string> codec;
    bool decoderLoaded;
  };
  const std::vector<Case> cases = {
      {"h264_1080.mov", "1920x1080", {"-c:v", "libx264"}, false},
      {"h264_720_422_10.mp4", "1280x720", {"-c:v", "libx264", "-pix_fmt", "yuv422p10le"}, false},
      {"h264_cropped_right.mp4", "1916x1076", {"-c:v", "libx264"}, false},
      {"h264_baseline.mp4", "640x360", {"-c:v", "libx264", "-profile:v", "baseline"}, false},
      {"h264_interlaced.mp4", "720x576", {"-c:v", "libx264", "-flags", "+ildct+ilme", "-x264opts", "tff=1"}, true},
      {"h264_444.mp4", "320x180", {"-c:v", "libx264", "-pix_fmt", "yuv444p"}, true},
      {"h264_pic_struct.mp4", "320x180", {"-c:v", "libx264", "-x264-params", "pic-struct=1"}, true},
  };
  fx::TempDir work;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-f", "lavfi", "-i", std::string("testsrc2=size=") + c.size + ":rate=25",
                                     "-frames:v", "3"};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    const fs::path movie = fx::fixture({std::string("fileinfo_") + c.name, args});
    const auto report = reportLoadingDecoder(movie, work.path(), c.name, "trvffavcdecoder", c.decoderLoaded);
    ASSERT_NE(report, nullptr);
    const std::string frame =
        fx::ffprobe(movie, {"-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1", "-show_entries",
                            "frame=width,height,interlaced_frame", "-of", "default=nw=1"});
    EXPECT_EQ(frame, "width=" + std::to_string(report->getValue<int>("width")) + "\nheight=" +
                         std::to_string(report->getValue<int>("height")) + "\ninterlaced_frame=" +
                         std::to_string(report->getValue<int>("interlaced")) + "\n");
  }
}

// The channels and rate of AAC tracks are the decoder's. Plain AAC-LC at
// 32 to 48 kHz is answered from its configuration, without the decoder
// plug-in; other configurations are decoded. Either way the answer is
// FFmpeg's (ffprobe decodes to learn them).
TEST(FileInfoTool, AacChannelsAndRateAreTheDecodersWithTheDecoderOnlyWhereNeeded) {
  struct Case {
    const char* name;
    const char* audio;  // lavfi source
    std::vector<std::string> codec;
    bool decoderLoaded;
  };
  const std::vector<Case> cases = {
      {"aac_stereo_48k.mp4", "sine=sample_rate=48000", {"-ac", "2"}, false},
      {"aac_mono_44k.mp4", "sine=sample_rate=44100", {}, false},
      {"aac_51_48k.mp4", "sine=sample_rate=48000", {"-ac", "6"}, false},
      {"aac_32k.mp4", "sine=sample_rate=32000", {}, false},
      {"aac_24k.mp4", "sine=sample_rate=24000", {}, true},
      {"aac_71_48k.mp4", "sine=sample_rate=48000", {"-ac", "8"}, true},
  };
  fx::TempDir work;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-f", "lavfi", "-i",
                                     c.audio, "-t", "0.4", "-c:v", "libx264", "-c:a", "aac"};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    const fs::path movie = fx::fixture({std::string("fileinfo_") + c.name, args});
    const auto report = reportLoadingDecoder(movie, work.path(), c.name, "trvffaacdecoder", c.decoderLoaded);
    ASSERT_NE(report, nullptr);
    const std::string stream = fx::ffprobe(
        movie, {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=sample_rate,channels", "-of",
                "default=nw=1"});
    EXPECT_EQ(stream, "sample_rate=" + std::to_string(report->getValue<int>("audioSampleRate")) + "\nchannels=" +
                          std::to_string(report->getValue<int>("audioChannels")) + "\n");
    ASSERT_EQ(report->getArray("chansInTrack")->size(), 1u);
    EXPECT_EQ(report->getArray("chansInTrack")->getElement<int>(0), report->getValue<int>("audioChannels"));
  }
}

TEST(FileInfoTool, AnswersAndExitCodes) {
  fx::TempDir work;
  const fs::path text = work / "notes.txt";
  std::ofstream(text) << "not a media file\n";
  const std::string missing = (work / "missing.mov").string();
  const struct {
    std::vector<std::string> args;
    int code;
    std::string err;  // exact, or "*" for any non-empty text
    bool helpOnOut;
  } cases[] = {
      {{"--file=" + text.string()}, 5003, "{\n  \"errorCode\": 1,\n  \"message\": \"getFileInfo error\"\n }\n", false},
      {{}, 70, "*", false},
      {{"--file=" + text.string(), "--check"}, 1, "{\n  \"value\": 1000\n }\n", false},
      {{"--file=" + work.path().string(), "-c"}, 1, "{\n  \"value\": 1000\n }\n", false},
      {{"--file=" + missing, "--check"}, 1, "{\n  \"value\": 0\n }\n", false},
      {{"--check", "--file=" + text.string()}, 78, "*", false},
      {{"--help", "--check"}, 1, "", true},
      {{"--file=" + text.string(), "--file=" + text.string()}, 78, "*", false},
      {{"--unknown=1"}, 78, "*", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    fx::TempDir run;
    const auto r = fileInfo(c.args, run.path());
    EXPECT_EQ(r.code, c.code) << r.err;
    // Only a probe loads the engine, whose log lands in the working folder.
    EXPECT_EQ(fs::exists(run / "123.txt"), c.code == 5003);
    if (c.err == "*") {
      EXPECT_NE(r.err, "");
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(!r.out.empty(), c.helpOnOut) << r.out;
  }
}

// A pipe, a device or a socket named like a media file is unsupported, and
// the tool says so at once instead of waiting for a writer or reading for ever.
TEST(FileInfoTool, SourcesThatAreNoRegularFilesAreUnsupportedAtOnce) {
  fx::TempDir work, sources;
  for (const fx::NotRegularFile& source : fx::makeNotRegularFiles(sources.path())) {
    SCOPED_TRACE(source.what);
    const auto r = fx::runProgram(kTool, {"--file=" + source.path.string()},
                                  {.home = work.path(), .workingDir = work.path(), .timeout = std::chrono::seconds(20)});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.code, 5003) << r.err;
    EXPECT_EQ(r.err, "{\n  \"errorCode\": 1,\n  \"message\": \"getFileInfo error\"\n }\n");
  }
}

// A copy of the tool beside links to the engine and its plug-ins, so that a
// configuration file can sit beside it.
struct ToolCopy {
  fx::TempDir dir;
  fs::path tool = dir / "vorlan_fileinfo";
  explicit ToolCopy(bool withEngine) {
    fs::copy_file(kTool, tool);
    if (!withEngine) return;
    fs::create_symlink(fx::distDir() / "plugins" / "libtrvcore.so", dir / "libtrvcore.so");
    fs::create_symlink(fx::distDir() / "plugins" / "plugin", dir / "plugin");
  }
};

TEST(FileInfoTool, TargetXmlFolderGetsAWellFormedDocumentInstead) {
  ToolCopy copy(true);
  fx::TempDir out, work;
  std::ofstream(copy.dir / "vorlan_fileinfo.properties") << "targetXML = " << out.path().string() << "\n";
  const fs::path mov = fx::fixture(fx::recipes::proresMovWithTimecode(5, "320x180", "25", "10:00:00:00"));
  const fs::path source = work / "clip.take1.mov";
  fs::copy_file(mov, source);
  const auto r = fx::runProgram(copy.tool, {"--file=" + source.string()}, {.home = work.path(), .workingDir = work.path()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const fs::path xml = out / "clip.take1.xml";
  ASSERT_TRUE(fs::exists(xml));
  const auto lint = fx::runProgram("/usr/bin/xmllint", {"--noout", xml.string()}, {});
  EXPECT_EQ(lint.code, 0) << lint.err;
  const std::string doc = fx::readFile(xml);
  EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<root width=\"320\" height=\"180\"", 0), 0u) << doc;
  EXPECT_NE(doc.find(" timecode=\"900000\""), std::string::npos);
  EXPECT_NE(doc.find("\n <channels _0=\""), std::string::npos) << doc;
  EXPECT_NE(doc.find(" _1=\""), std::string::npos) << doc;
}

// The document is named after the source's last component however the
// path is spelt: a folder given with separators after its name is still
// that folder, not a nameless ".xml" that every such folder would share.
TEST(FileInfoTool, TargetXmlOfAFolderIsNamedAfterIt) {
  ToolCopy copy(true);
  fx::TempDir out, work;
  std::ofstream(copy.dir / "vorlan_fileinfo.properties") << "targetXML = " << out.path().string() << "\n";
  const fs::path sequence = work / "reel.take1";
  fs::copy(fx::fixtureSequence(fx::recipes::imageSequence("dpx", 3, "320x180")), sequence);
  for (const std::string& spelt : {sequence.string(), sequence.string() + "/", sequence.string() + "//"}) {
    SCOPED_TRACE(spelt);
    const auto r = fx::runProgram(copy.tool, {"--file=" + spelt}, {.home = work.path(), .workingDir = work.path()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"reel.xml"});
    const auto lint = fx::runProgram("/usr/bin/xmllint", {"--noout", (out / "reel.xml").string()}, {});
    EXPECT_EQ(lint.code, 0) << lint.err;
    EXPECT_NE(fx::readFile(out / "reel.xml").find(" wrapper=\"15\""), std::string::npos);
    fs::remove_all(out.path() / "reel.xml");
  }
}

// A document that cannot be put in place (its folder is not there, or is
// a file) is a write error, never a success with no document.
TEST(FileInfoTool, TargetXmlThatCannotBeWrittenIsAWriteError) {
  ToolCopy copy(true);
  fx::TempDir out, work;
  const fs::path mov = fx::fixture(fx::recipes::proresMovWithTimecode(5, "320x180", "25", "10:00:00:00"));
  std::ofstream(out / "a_file") << "x";
  for (const fs::path& folder : {out / "missing", out / "a_file"}) {
    SCOPED_TRACE(folder.string());
    std::ofstream(copy.dir / "vorlan_fileinfo.properties") << "targetXML = " << folder.string() << "\n";
    const auto r = fx::runProgram(copy.tool, {"--file=" + mov.string()}, {.home = work.path(), .workingDir = work.path()});
    EXPECT_EQ(r.code, 5018) << r.err;
    EXPECT_NE(r.err.find("\"errorCode\": 18"), std::string::npos) << r.err;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);
}

// A reel name is whatever bytes the file holds; one that is no UTF-8 still
// makes a document that XML readers open, and reads as in the JSON form.
TEST(FileInfoTool, TargetXmlDocumentStaysUtf8WhateverTheReelNameHolds) {
  ToolCopy copy(true);
  fx::TempDir out, work;
  std::ofstream(copy.dir / "vorlan_fileinfo.properties") << "targetXML = " << out.path().string() << "\n";
  const fs::path made =
      fx::fixture({"fileinfo_reel_name.mov",
                   {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-frames:v", "3", "-c:v", "prores_ks",
                    "-timecode", "01:00:00:00", "-metadata:s:v:0", "reel_name=R\"e<l>&\xc3\xbcXY"}});
  // The bytes "XY" of the reel name become one that is no UTF-8 and a
  // character that is none of XML's.
  std::string bytes = fx::readFile(made);
  const std::string named = "\xc3\xbcXY";
  const size_t at = bytes.find(named);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, named.size(), "\xc3\xbc\xff\x01");
  const fs::path source = work / "reel.mov";
  std::ofstream(source, std::ios::binary) << bytes;

  const auto json = fileInfo({"--file=" + source.string()}, work.path());
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(parse(json.err)->getValue<std::string>("tapeId"), "R\"e<l>&\xc3\xbc\xc3\xbf\x01");

  const auto r = fx::runProgram(copy.tool, {"--file=" + source.string()}, {.home = work.path(), .workingDir = work.path()});
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path xml = out / "reel.xml";
  ASSERT_TRUE(fs::exists(xml));
  const auto lint = fx::runProgram("/usr/bin/xmllint", {"--noout", xml.string()}, {});
  EXPECT_EQ(lint.code, 0) << lint.err;
  const auto tape = fx::runProgram("/usr/bin/xmllint", {"--xpath", "string(/root/@tapeId)", xml.string()}, {});
  EXPECT_EQ(tape.code, 0) << tape.err;
  std::string read = tape.out;
  if (!read.empty() && read.back() == '\n') read.pop_back();
  EXPECT_EQ(read, "R\"e<l>&\xc3\xbc\xc3\xbf");
}

TEST(FileInfoTool, WithoutTheEngineCannotLoadCoreAndSaysNothing) {
  ToolCopy copy(false);
  fx::TempDir work;
  const auto r = fx::runProgram(copy.tool, {"--file=/x.mov"}, {.home = work.path(), .workingDir = work.path()});
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
}

}  // namespace
