// The rewrap, trim and restripe tools of the runnable tree with the real
// engine and plug-ins, on files FFmpeg made: a rewrap into MOV or MXF keeps
// every video packet and every audio sample; a trim keeps exactly the frames asked, the
// audio samples of those frames and the time code of its first frame; a
// restripe changes the time code in place and no other byte; a tool killed
// while it writes leaves nothing in the target folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "vorlan/common/reaper_process.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/killed_edit.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

constexpr size_t kSampleBytes = 3 * 2;      // 24-bit stereo
constexpr size_t kSamplesPerFrame = 1920;  // 48 kHz at 25 fps

// 25 frames of ProRes HQ at 25 fps from 10:00:00:00 with two distinct
// 24-bit channels, as FFmpeg writes them by default.
fx::FixtureRecipe proresClip() {
  return {"edit_prores_2ch.mov",
          {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-f", "lavfi", "-i",
           "aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*1250*t):s=48000:d=1", "-t", "1", "-c:v",
           "prores_ks", "-profile:v", "3", "-c:a", "pcm_s24le", "-timecode", "10:00:00:00"}};
}

// H.264 with B-frames (FFmpeg's defaults, edit list included) and PCM.
fx::FixtureRecipe h264Clip() {
  return {"edit_h264_2ch.mov",
          {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-f", "lavfi", "-i",
           "aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*1250*t):s=48000:d=1", "-t", "1", "-c:v",
           "libx264", "-c:a", "pcm_s24le"}};
}

// H.264 MP4 as FFmpeg writes it by default, pictures only.
fx::FixtureRecipe h264Mp4() {
  return {"edit_h264.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "1", "-c:v", "libx264"}};
}

// H.264 with AAC in MP4 with FFmpeg's defaults: the sound's edit starts
// after the encoder's priming.
fx::FixtureRecipe h264AacMp4() {
  return {"edit_h264_aac.mp4",
          {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-f", "lavfi", "-i",
           "aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*1250*t):s=48000:d=1", "-t", "1", "-c:v", "libx264", "-c:a",
           "aac"}};
}

std::string ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-v", "error"};
  all.insert(all.end(), args.begin(), args.end());
  const fx::RunResult r = fx::runProgram("/usr/bin/ffmpeg", all);
  EXPECT_EQ(r.code, 0) << r.err;
  return r.out;
}

// The hash column of framemd5 lines of one stream.
std::vector<std::string> hashes(const std::string& framemd5) {
  std::vector<std::string> out;
  std::istringstream lines(framemd5);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') out.push_back(line.substr(line.rfind(',') + 2));
  return out;
}

std::vector<std::string> videoPackets(const fs::path& file) {
  return hashes(ffmpeg({"-i", file.string(), "-map", "0:v", "-c", "copy", "-f", "framemd5", "-"}));
}

std::vector<std::string> decodedFrames(const std::vector<std::string>& input) {
  std::vector<std::string> args = input;
  for (const char* a : {"-map", "0:v", "-f", "framemd5", "-"}) args.push_back(a);
  return hashes(ffmpeg(args));
}

std::string pcm(const fs::path& file) {
  return ffmpeg({"-i", file.string(), "-map", "0:a", "-c:a", "pcm_s24le", "-f", "s24le", "-"});
}

// Empty when the two PCM texts are equal; else their lengths in sample
// frames and the first sample frame that differs.
std::string pcmDifference(const std::string& ours, const std::string& expected) {
  if (ours == expected) return "";
  size_t i = 0;
  while (i < ours.size() && i < expected.size() && ours[i] == expected[i]) ++i;
  return std::to_string(ours.size() / kSampleBytes) + " vs " + std::to_string(expected.size() / kSampleBytes) +
         " sample frames, first difference in frame " + std::to_string(i / kSampleBytes);
}

class EditToolsReal : public ::testing::Test {
 protected:
  fx::RunResult runTool(const std::string& name, const std::vector<std::string>& args) const {
    return fx::runProgram(fx::distDir() / "plugins" / name, args,
                          fx::RunOptions{.home = home_.path(), .workingDir = fx::distDir()});
  }
  // The rewrap tool run as the rewrap worker runs it; the target is named
  // on standard error.
  void rewrap(const fs::path& source, const std::string& wrapper, const fs::path& target) const {
    const fx::RunResult r = runTool("vorlan_rewrap", {"--source=" + source.string(), "--targetDirectory=" + out_.str(),
                                                      "--filenamePattern=[filename]_rw", "-cbr=0",
                                                      "--dstWrapper=" + wrapper,
                                                      "--root=" + source.parent_path().string(), "--override"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, target.string());
  }
  // The trim tool run on source with the range options, its target named
  // after pattern in the output folder.
  fx::RunResult trim(const fs::path& source, const std::string& pattern, const std::vector<std::string>& range) const {
    std::vector<std::string> args = {"--source=" + source.string(), "--targetDirectory=" + out_.str(),
                                     "--filenamePattern=" + pattern, "--root=" + source.parent_path().string(),
                                     "--override"};
    args.insert(args.end(), range.begin(), range.end());
    return runTool("vorlan_trim", args);
  }
  fx::TempDir home_, out_;
};

// The time code of a file's video stream as ffprobe shows it, with its line end.
std::string videoTimecode(const fs::path& file) {
  return fx::ffprobe(file, {"-v", "error", "-show_entries", "stream_tags=timecode", "-select_streams", "v", "-of",
                            "default=nw=1:nk=1"});
}

TEST_F(EditToolsReal, RewrapMovToMovKeepsEveryPacketAndSample) {
  for (const fx::FixtureRecipe& recipe : {proresClip(), h264Clip()}) {
    SCOPED_TRACE(recipe.fileName);
    const fs::path source = fx::fixture(recipe);
    const fs::path target = out_ / (source.stem().string() + "_rw.mov");
    ASSERT_NO_FATAL_FAILURE(rewrap(source, "MOV", target));
    EXPECT_EQ(videoPackets(target), videoPackets(source));
    EXPECT_EQ(pcmDifference(pcm(target), pcm(source)), "");
  }
  // Every picture as FFmpeg shows it, too.
  const fs::path prores = fx::fixture(proresClip());
  EXPECT_EQ(decodedFrames({"-i", (out_ / (prores.stem().string() + "_rw.mov")).string()}),
            decodedFrames({"-i", prores.string()}));
}

// A target name of the full 255 bytes: the engine's partial file and its
// writer's own file beside it still fit, and the target is written whole.
TEST_F(EditToolsReal, RewrapIntoANameOfTheFullLengthWritesIt) {
  const fs::path source = fx::fixture(proresClip());
  const std::string stem(251, 'r');
  for (const char* wrapper : {"MOV", "op1A MXF"}) {
    SCOPED_TRACE(wrapper);
    fx::TempDir out;
    const fs::path target = out / (stem + (wrapper[0] == 'M' ? ".mov" : ".mxf"));
    const fx::RunResult r = runTool("vorlan_rewrap", {"--source=" + source.string(), "--targetDirectory=" + out.str(),
                                                      "--filenamePattern=" + stem, "-cbr=0",
                                                      std::string("--dstWrapper=") + wrapper,
                                                      "--root=" + source.parent_path().string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, target.string());
    EXPECT_EQ(videoPackets(target), videoPackets(source));
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);
  }
}

// Into MXF OP1a: every video packet is kept. The OP1a writer starts every
// sound track with two sample frames of silence on purpose, so the sound
// is those two silent sample frames, then the source's samples, as long
// as the source's (its last two sample frames fall beyond the end).
TEST_F(EditToolsReal, RewrapMovToOp1aKeepsEveryPacketAndTheSoundAfterTheWritersLead) {
  constexpr size_t kLead = 2 * kSampleBytes;
  const fs::path source = fx::fixture(proresClip());
  const fs::path target = out_ / (source.stem().string() + "_rw.mxf");
  ASSERT_NO_FATAL_FAILURE(rewrap(source, "op1A MXF", target));
  EXPECT_EQ(fx::ffprobe(target, {"-v", "error", "-show_entries", "format=format_name:format_tags=timecode", "-of",
                                 "default=nw=1:nk=1"}),
            "mxf\n10:00:00:00\n");
  EXPECT_EQ(videoPackets(target), videoPackets(source));
  const std::string ours = pcm(target), theirs = pcm(source);
  ASSERT_EQ(ours.size(), theirs.size());
  EXPECT_EQ(ours.substr(0, kLead), std::string(kLead, '\0'));
  EXPECT_EQ(pcmDifference(ours.substr(kLead), theirs.substr(0, theirs.size() - kLead)), "");
}

// Interlaced pictures keep their field order through a rewrap: the new
// file's label says what the copied pictures hold. FFmpeg codes interlaced
// MPEG-2 bottom field first unless told otherwise, and reads the MXF field
// dominance of a bottom-first picture as "tb" (of its own files too).
TEST_F(EditToolsReal, RewrapKeepsTheFieldOrderOfInterlacedPictures) {
  const auto mpeg2 = [](const char* name, std::vector<std::string> order) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", "3",
                                     "-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "50M", "-flags",
                                     "+ildct+ilme"};
    args.insert(args.end(), order.begin(), order.end());
    return fx::FixtureRecipe{name, args};
  };
  const struct {
    fx::FixtureRecipe source;
    const char* wrapper;
    const char* extension;
    const char* fieldOrder;
  } cases[] = {
      {mpeg2("edit_xdcam_default.mxf", {}), "MOV", ".mov", "bb"},
      {mpeg2("edit_xdcam_default.mxf", {}), "op1A MXF", ".mxf", "tb"},
      {mpeg2("edit_xdcam_top.mxf", {"-top", "1"}), "MOV", ".mov", "tt"},
      {mpeg2("edit_xdcam_top.mxf", {"-top", "1"}), "op1A MXF", ".mxf", "tt"},
      {{"edit_prores_bottom.mov",
        {"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25", "-frames:v", "3", "-c:v", "prores_ks", "-flags",
         "+ildct", "-top", "0"}},
       "MOV", ".mov", "bb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.fileName + " into " + c.wrapper);
    const fs::path source = fx::fixture(c.source);
    const fs::path target = out_ / (source.stem().string() + "_rw" + c.extension);
    ASSERT_NO_FATAL_FAILURE(rewrap(source, c.wrapper, target));
    const std::string order = fx::ffprobe(
        target, {"-v", "error", "-select_streams", "v", "-show_entries", "stream=field_order", "-of", "csv=p=0"});
    EXPECT_EQ(order.substr(0, order.find_first_of(",\n")), c.fieldOrder);
  }
}

// IMX (D-10) as FFmpeg writes it, 625 and 525 lines, into MOV: the rewrap
// gives the writer no bit rate, the constant picture size tells it.
TEST_F(EditToolsReal, RewrapOfImxIntoMovKeepsEveryPicture) {
  const auto d10 = [](const char* name, const char* size, const char* rate, const char* bitRate, const char* buffer,
                      const char* top) {
    return fx::FixtureRecipe{
        name,
        {"-f", "lavfi", "-i", std::string("testsrc2=size=") + size + ":rate=" + rate, "-f", "lavfi", "-i",
         "sine=r=48000", "-t", "0.4", "-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", bitRate, "-minrate",
         bitRate, "-maxrate", bitRate, "-bufsize", buffer, "-rc_init_occupancy", buffer, "-g", "1", "-flags",
         "+ildct+ilme", "-top", top, "-ac", "4", "-c:a", "pcm_s16le", "-f", "mxf_d10"}};
  };
  const struct {
    fx::FixtureRecipe source;
    const char* tag;
  } cases[] = {
      {d10("edit_imx50.mxf", "720x608", "25", "50M", "2000000", "1"), "mx5p"},
      {d10("edit_imx30_ntsc.mxf", "720x512", "30000/1001", "30M", "1001000", "0"), "mx3n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.fileName);
    const fs::path source = fx::fixture(c.source);
    const fs::path target = out_ / (source.stem().string() + "_rw.mov");
    ASSERT_GE(videoPackets(source).size(), 10u);
    ASSERT_NO_FATAL_FAILURE(rewrap(source, "MOV", target));
    EXPECT_EQ(fx::ffprobe(target, {"-v", "error", "-select_streams", "v", "-show_entries", "stream=codec_tag_string",
                                   "-of", "csv=p=0"})
                  .substr(0, 4),
              c.tag);
    EXPECT_EQ(videoPackets(target), videoPackets(source));
  }
}

// The OP1a writer has no flavour for long-GOP H.264 of a MOV: the rewrap
// fails at the first frame, the engine log says why, and no file is left.
TEST_F(EditToolsReal, RewrapOfH264IntoOp1aFailsAndLeavesNothing) {
  const fs::path source = fx::fixture(h264Clip());
  const fx::RunResult r = runTool("vorlan_rewrap", {"--source=" + source.string(), "--targetDirectory=" + out_.str(),
                                                    "--filenamePattern=[filename]_rw", "-cbr=0", "--dstWrapper=op1A MXF",
                                                    "--root=" + source.parent_path().string(), "--override"});
  EXPECT_NE(r.code, 0);
  EXPECT_TRUE(fs::is_empty(out_.path())) << fs::begin(fs::directory_iterator(out_.path()))->path();
  std::ifstream log(home_.path() / "Documents" / "Vorlan" / "logs" / "123.txt");
  const std::string text{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
  EXPECT_NE(text.find("failed to create video track, codec - 13"), std::string::npos) << text;
}

// A channel count no delivery has is refused before any track is declared
// (it used to declare tracks until memory ran out); a count that rounds up
// to whole stereo tracks still gets them.
TEST_F(EditToolsReal, RewrapRefusesAnOutputChannelCountBeyondTheLimit) {
  const fs::path source = fx::fixture(proresClip());
  const struct {
    const char* channelCount;
    const char* trackType;
    int code;
  } cases[] = {{"2147483647", "stereo", 70}, {"2147483646", "stereo", 70}, {"1025", "mono", 70}, {"3", "stereo", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.channelCount) + " " + c.trackType);
    fx::TempDir out;
    const fx::RunResult r = fx::runProgram(
        fx::distDir() / "plugins" / "vorlan_rewrap",
        {"--source=" + source.string(), "--targetDirectory=" + out.str(), "--filenamePattern=rw", "-cbr=0",
         "--dstWrapper=MOV", "--root=" + source.parent_path().string(), std::string("--channelCount=") + c.channelCount,
         std::string("--audioTrackType=") + c.trackType},
        fx::RunOptions{.home = home_.path(), .workingDir = fx::distDir(), .timeout = std::chrono::seconds(20)});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code != 0) {
      EXPECT_TRUE(fs::is_empty(out.path()));
      continue;
    }
    EXPECT_EQ(fx::ffprobe(out / "rw.mov", {"-v", "error", "-select_streams", "a", "-show_entries", "stream=channels",
                                           "-of", "csv=p=0"}),
              "2\n2\n");
  }
}

TEST_F(EditToolsReal, TrimCutsTheFramesAskedByFramesAndByTimeCode) {
  const fs::path source = fx::fixture(proresClip());
  const std::vector<std::string> sourceFrames = decodedFrames({"-i", source.string()});
  const std::string sourcePcm = pcm(source);
  const struct {
    const char* name;
    std::vector<std::string> range;
  } cases[] = {{"frames", {"--inPoint=5", "--outPoint=14"}},
               {"time codes", {"--startTimecode=10:00:00:05", "--endTimecode=10:00:00:14"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fx::RunResult r = trim(source, "cut", c.range);
    const fs::path target = out_ / "cut.mov";
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, target.string());
    // The frames keep their coded pictures; the job gives them the
    // profile's constant frame size, so packets are compared decoded.
    EXPECT_EQ(videoPackets(target).size(), 10u);
    const std::vector<std::string> cut = decodedFrames({"-i", target.string()});
    ASSERT_EQ(cut.size(), 10u);
    EXPECT_EQ(cut, std::vector<std::string>(sourceFrames.begin() + 5, sourceFrames.begin() + 15));
    EXPECT_EQ(cut.front(), decodedFrames({"-ss", "0.2", "-i", source.string(), "-frames:v", "1"}).at(0));
    EXPECT_EQ(cut.back(), decodedFrames({"-ss", "0.56", "-i", source.string(), "-frames:v", "1"}).at(0));
    EXPECT_EQ(pcmDifference(pcm(target),
                            sourcePcm.substr(5 * kSamplesPerFrame * kSampleBytes, 10 * kSamplesPerFrame * kSampleBytes)),
              "");
    EXPECT_EQ(videoTimecode(target), "10:00:00:05\n");
  }
}

// At 29.97 fps the output frames take the 1602/1601 cadence of their own
// numbers while the source frames bring that of theirs. From an in point
// whose phase differs, the first output frame asks for one sample more than
// its source frame brings: the trim leads with one sample of silence, and
// every sample after it is the source's, in order, none taken twice or
// from elsewhere.
TEST_F(EditToolsReal, TrimAt2997KeepsTheSoundWholeFromAnyInPoint) {
  const fs::path source =
      fx::fixture({"edit_prores_2997.mov",
                   {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30000/1001", "-f", "lavfi", "-i",
                    "aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*1250*t):s=48000:d=1", "-t", "1", "-c:v",
                    "prores_ks", "-profile:v", "3", "-c:a", "pcm_s24le"}});
  const std::string sourcePcm = pcm(source);
  constexpr size_t kCadence[5] = {1602, 1601, 1602, 1601, 1602};
  const struct {
    int in;
    size_t lead;  // sample frames of silence before the sound
  } cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const fx::RunResult r =
        trim(source, "cut_2997", {"--inPoint=" + std::to_string(c.in), "--outPoint=" + std::to_string(c.in + 9)});
    ASSERT_EQ(r.code, 0) << r.err;
    size_t before = 0, count = 0;
    for (int f = 0; f < c.in; ++f) before += kCadence[f % 5];
    for (int f = 0; f < 10; ++f) count += kCadence[f % 5];
    const std::string expected = std::string(c.lead * kSampleBytes, '\0') +
                                 sourcePcm.substr(before * kSampleBytes, (count - c.lead) * kSampleBytes);
    EXPECT_EQ(pcmDifference(pcm(out_ / "cut_2997.mov"), expected), "");
  }
}

// A clip whose time code runs past midnight, 23:59:59:20 to 00:00:00:19: the
// time codes after midnight are the next day's, and the cut starts on the
// frame that shows the time code asked.
TEST_F(EditToolsReal, TrimByTimeCodeAcrossMidnight) {
  const fs::path source = fx::fixture(
      {"edit_prores_midnight.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "1", "-c:v", "prores_ks", "-timecode",
        "23:59:59:20"}});
  const std::vector<std::string> sourceFrames = decodedFrames({"-i", source.string()});
  ASSERT_EQ(sourceFrames.size(), 25u);
  const struct {
    const char* name;
    std::vector<std::string> range;
    size_t first, count;
    const char* timecode;
  } cases[] = {
      {"across midnight", {"--startTimecode=23:59:59:22", "--endTimecode=00:00:00:04"}, 2, 8, "23:59:59:22\n"},
      {"after midnight", {"--startTimecode=00:00:00:01", "--endTimecode=00:00:00:10"}, 6, 10, "00:00:00:01\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fx::RunResult r = trim(source, "cut_midnight", c.range);
    const fs::path target = out_ / "cut_midnight.mov";
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(decodedFrames({"-i", target.string()}),
              std::vector<std::string>(sourceFrames.begin() + c.first, sourceFrames.begin() + c.first + c.count));
    EXPECT_EQ(videoTimecode(target), c.timecode);
  }
}

// H.264 cut just after midnight from a GOP that begins the day before: the
// cut shows the frames asked and FFmpeg reads the time code asked, not that
// time code moved on by the frames the edit hides.
TEST_F(EditToolsReal, TrimOfH264JustAfterMidnightKeepsTheTimeCodeAsked) {
  const fs::path source = fx::fixture(
      {"edit_h264_midnight.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "2", "-c:v", "libx264", "-g", "12", "-timecode",
        "23:59:59:20"}});
  const std::vector<std::string> sourceFrames = decodedFrames({"-i", source.string()});
  ASSERT_EQ(sourceFrames.size(), 50u);
  const fx::RunResult r =
      trim(source, "cut_h264_midnight", {"--startTimecode=00:00:00:01", "--endTimecode=00:00:00:10"});
  const fs::path target = out_ / "cut_h264_midnight.mov";
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(decodedFrames({"-i", target.string()}),
            std::vector<std::string>(sourceFrames.begin() + 6, sourceFrames.begin() + 16));
  EXPECT_EQ(videoTimecode(target), "00:00:00:01\n");
}

// H.264 is cut at whole GOPs and the frames outside the range are hidden
// by the edit: FFmpeg shows exactly the frames asked, and the sound of
// those frames (AAC copied unit by unit, each once, decodes to the
// source's samples).
TEST_F(EditToolsReal, TrimOfH264ShowsTheFramesAsked) {
  for (const fx::FixtureRecipe& recipe : {h264Clip(), h264Mp4(), h264AacMp4()}) {
    SCOPED_TRACE(recipe.fileName);
    const fs::path source = fx::fixture(recipe);
    const std::string extension = source.extension().string();
    const fx::RunResult r = trim(source, "cut_h264", {"--inPoint=5", "--outPoint=14"});
    const fs::path target = out_ / ("cut_h264" + extension);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, target.string());
    const std::vector<std::string> sourceFrames = decodedFrames({"-i", source.string()});
    EXPECT_EQ(decodedFrames({"-i", target.string()}),
              std::vector<std::string>(sourceFrames.begin() + 5, sourceFrames.begin() + 15));
    if (recipe.fileName == h264Mp4().fileName) continue;
    // FFmpeg decodes an AAC track's last unit whole: the frames' samples
    // are compared.
    constexpr size_t kCut = 10 * kSamplesPerFrame * kSampleBytes;
    const std::string cut = pcm(target);
    ASSERT_GE(cut.size(), kCut);
    EXPECT_EQ(pcmDifference(cut.substr(0, kCut), pcm(source).substr(5 * kSamplesPerFrame * kSampleBytes, kCut)), "");
  }
}

// The sound of a trim is presented for exactly the frames cut, whether the
// job cut the samples (ProRes) or the edit hides those of the GOP around
// the range (H.264 with PCM or with AAC): FFmpeg's reader sees the sound
// start at the first frame and last 10 frames. FFmpeg decodes the packet
// that holds an edit's end whole, so the decoded length of an H.264 cut
// runs past it by up to one packet; the edit's own span is what is pinned.
TEST_F(EditToolsReal, TrimPresentsTheSoundOfTheFramesCutOnly) {
  for (const fx::FixtureRecipe& recipe : {proresClip(), h264Clip(), h264AacMp4()}) {
    SCOPED_TRACE(recipe.fileName);
    const fs::path source = fx::fixture(recipe);
    const fx::RunResult r = trim(source, "cut_sound", {"--inPoint=5", "--outPoint=14"});
    const fs::path target = out_ / ("cut_sound" + source.extension().string());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(fx::ffprobe(target, {"-v", "error", "-select_streams", "a", "-show_entries",
                                   "stream=start_pts,duration_ts", "-of", "csv=p=0"}),
              "0," + std::to_string(10 * kSamplesPerFrame) + "\n");
  }
}

// A trim of a DPX sequence writes the frames cut into a folder of the
// target's name, each decoded as the source's frame it came from.
TEST_F(EditToolsReal, TrimOfADpxSequenceWritesTheCutFrames) {
  const fs::path source = fx::fixtureSequence(
      {"dpx_%05d.dpx", {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-frames:v", "4", "-pix_fmt", "gbrp10be"}});
  const fx::RunResult r = runTool("vorlan_trim", {"--source=" + source.string(), "--targetDirectory=" + out_.str(),
                                                  "--filenamePattern=cut", "--root=" + source.parent_path().string(),
                                                  "--inPoint=1", "--outPoint=2"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<fs::path> frames;
  for (const auto& e : fs::directory_iterator(out_ / "cut")) frames.push_back(e.path());
  std::sort(frames.begin(), frames.end());
  ASSERT_EQ(frames.size(), 2u);
  const auto decoded = [](const fs::path& frame) { return decodedFrames({"-i", frame.string()}); };
  EXPECT_EQ(decoded(frames[0]), decoded(source / "dpx_00002.dpx"));
  EXPECT_EQ(decoded(frames[1]), decoded(source / "dpx_00003.dpx"));
}

// A DPX sequence cut into its own folder with "override": the job reads the
// frames where the old sequence is set aside, and the folder then holds the
// cut frames alone, each decoded as the source's frame it came from.
TEST_F(EditToolsReal, TrimOfADpxSequenceIntoItselfReplacesItWithTheCutFrames) {
  const fs::path fixture = fx::fixtureSequence(
      {"dpx_%05d.dpx", {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-frames:v", "4", "-pix_fmt", "gbrp10be"}});
  const fx::TempDir media;
  const fs::path source = media / "cut";
  fs::create_directories(source);
  for (const auto& e : fs::directory_iterator(fixture)) fs::copy_file(e.path(), source / e.path().filename());
  const fx::RunResult r = runTool("vorlan_trim", {"--source=" + source.string(), "--targetDirectory=" + media.str(),
                                                  "--filenamePattern=cut", "--root=" + media.str(), "--override",
                                                  "--inPoint=1", "--outPoint=2"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, source.string());
  std::vector<fs::path> frames;
  for (const auto& e : fs::directory_iterator(source)) frames.push_back(e.path());
  std::sort(frames.begin(), frames.end());
  ASSERT_EQ(frames.size(), 2u);
  const auto decoded = [](const fs::path& frame) { return decodedFrames({"-i", frame.string()}); };
  EXPECT_EQ(decoded(frames[0]), decoded(fixture / "dpx_00002.dpx"));
  EXPECT_EQ(decoded(frames[1]), decoded(fixture / "dpx_00003.dpx"));
  // Nothing of the old sequence stays beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(media.path()), fs::directory_iterator()), 1);
}

// An OP-Atom clip rewrapped from its own picture file into its own folder
// with "override": the job reads the file where the old clip is set aside,
// and the new clip holds every picture packet of it.
TEST_F(EditToolsReal, RewrapOfAnOpAtomClipIntoItselfReadsTheOldClip) {
  const fs::path mov = fx::fixture(
      {"edit_dnxhd.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t",
        "0.4", "-ac", "2", "-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-c:a", "pcm_s24le"}});
  const auto rewrapToClip = [&](const fs::path& source, const std::string& root) {
    return runTool("vorlan_rewrap", {"--source=" + source.string(), "--targetDirectory=" + out_.str(),
                                     "--filenamePattern=clip", "-cbr=0", "--dstWrapper=opAtom MXF", "--root=" + root,
                                     "--override"});
  };
  const fs::path picture = out_ / "clip" / "clip_V01.mxf";
  ASSERT_EQ(rewrapToClip(mov, mov.parent_path().string()).code, 0);
  // A root the clip does not lie below: the target is the clip's own folder.
  const fx::RunResult r = rewrapToClip(picture, (home_ / "elsewhere").string());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, (out_ / "clip").string());
  EXPECT_EQ(videoPackets(picture), videoPackets(mov));
  EXPECT_EQ(std::distance(fs::directory_iterator(out_.path()), fs::directory_iterator()), 1);
}

// A trim into a DPX sequence whose frames cannot be written (a file-size
// limit, as a full disk) fails with the write-error status, and the sequence
// it was to replace is put back as it was.
TEST_F(EditToolsReal, TrimIntoADpxSequenceThatCannotBeWrittenFailsAndKeepsTheOldOne) {
  const fs::path source = fx::fixtureSequence(
      {"dpx_%05d.dpx", {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-frames:v", "4", "-pix_fmt", "gbrp10be"}});
  const fs::path old = out_ / "cut";
  fs::create_directories(old);
  fs::copy_file(source / "dpx_00001.dpx", old / "old.00000000.dpx");
  const std::string oldFrame = fx::readFile(old / "old.00000000.dpx");
  // The limit's signal is ignored, as the tool inherits the disposition:
  // the write fails with EFBIG instead.
  std::signal(SIGXFSZ, SIG_IGN);
  const fx::RunResult r = fx::runProgram(
      "/usr/bin/prlimit",
      {"--fsize=200000", (fx::distDir() / "plugins" / "vorlan_trim").string(), "--source=" + source.string(),
       "--targetDirectory=" + out_.str(), "--filenamePattern=cut", "--root=" + source.parent_path().string(),
       "--override", "--inPoint=0", "--outPoint=3"},
      fx::RunOptions{.home = home_.path(), .workingDir = fx::distDir()});
  std::signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(r.code, 5018) << r.err;
  EXPECT_EQ(r.err, old.string());
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(old)) ++entries;
  EXPECT_EQ(entries, 1u);
  EXPECT_TRUE(fx::readFile(old / "old.00000000.dpx") == oldFrame);
}

// A rewrap into an OP-Atom clip whose picture file cannot be written whole
// (a file-size limit, as a full disk; the writer holds the last writes until
// the clip is completed) fails with the write-error status and leaves no
// file of the clip.
TEST_F(EditToolsReal, RewrapIntoAnOpAtomClipThatCannotBeWrittenFails) {
  const fs::path source = fx::fixture(
      {"edit_dnxhd.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t",
        "0.4", "-ac", "2", "-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-c:a", "pcm_s24le"}});
  const auto run = [&](const fs::path& out, std::vector<std::string> limit) {
    const std::vector<std::string> args = {"--source=" + source.string(), "--targetDirectory=" + out.string(),
                                           "--filenamePattern=clip", "-cbr=0", "--dstWrapper=opAtom MXF",
                                           "--root=" + source.parent_path().string()};
    if (limit.empty()) return runTool("vorlan_rewrap", args);
    limit.push_back((fx::distDir() / "plugins" / "vorlan_rewrap").string());
    limit.insert(limit.end(), args.begin(), args.end());
    // The limit's signal is ignored, as the tool inherits the disposition:
    // the write fails with EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    const fx::RunResult r =
        fx::runProgram("/usr/bin/prlimit", limit, fx::RunOptions{.home = home_.path(), .workingDir = fx::distDir()});
    std::signal(SIGXFSZ, SIG_DFL);
    return r;
  };
  const fx::RunResult whole = run(out_.path(), {});
  ASSERT_EQ(whole.code, 0) << whole.err;
  const uintmax_t pictureBytes = fs::file_size(out_ / "clip" / "clip_V01.mxf");
  for (const uintmax_t limit : {pictureBytes / 2, pictureBytes - 1}) {
    SCOPED_TRACE(limit);
    const fx::TempDir out;
    const fx::RunResult r = run(out.path(), {"--fsize=" + std::to_string(limit)});
    EXPECT_EQ(r.code, 5018) << r.err;
    for (const auto& e : fs::recursive_directory_iterator(out.path()))
      if (!e.is_directory()) ADD_FAILURE() << "left: " << e.path();
  }
}

// A DPX sequence with a frame file cut short in the middle: the trim across
// it fails with the read-error status, not as a complete cut.
TEST_F(EditToolsReal, TrimAcrossACutShortDpxFrameFailsWithAReadError) {
  const fs::path fixture = fx::fixtureSequence(
      {"dpx_%05d.dpx", {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-frames:v", "4", "-pix_fmt", "gbrp10be"}});
  const fx::TempDir media;
  const fs::path source = media / "cut_short";
  fs::create_directories(source);
  for (const auto& e : fs::directory_iterator(fixture)) fs::copy_file(e.path(), source / e.path().filename());
  fs::resize_file(source / "dpx_00003.dpx", 5000);
  const fx::RunResult r = runTool("vorlan_trim", {"--source=" + source.string(), "--targetDirectory=" + out_.str(),
                                                  "--filenamePattern=cut", "--root=" + media.str(), "--inPoint=0",
                                                  "--outPoint=3"});
  EXPECT_EQ(r.code, 5015) << r.err;
  EXPECT_EQ(r.err, (out_ / "cut").string());
  // The frames before the damaged one do not stay as a sequence of their own.
  EXPECT_FALSE(fs::exists(out_ / "cut"));
}

TEST_F(EditToolsReal, RestripeRewritesTheTimeCodeInPlaceOnly) {
  const fs::path source = fx::fixture(proresClip());
  const fs::path file = out_ / "clip.mov";
  fs::copy_file(source, file);
  const fx::RunResult r = runTool("vorlan_restripe", {"--source=" + file.string(), "--timecode=01:02:03:04"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, file.string());
  EXPECT_EQ(videoTimecode(file), "01:02:03:04\n");
  const auto bytes = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytes(source), after = bytes(file);
  ASSERT_EQ(after.size(), before.size());
  // Only the one time-code sample (four bytes) differs.
  size_t first = std::string::npos, last = 0, count = 0;
  for (size_t i = 0; i < before.size(); ++i)
    if (before[i] != after[i]) first = std::min(first, i), last = i, ++count;
  EXPECT_GT(count, 0u);
  EXPECT_LE(last - first, 3u);
  EXPECT_EQ(videoPackets(file), videoPackets(source));
  EXPECT_EQ(pcmDifference(pcm(file), pcm(source)), "");
}

// Drop frame asked of a 25 fps file names a time code no reader takes
// (FFmpeg drops such a track's code): the run is refused and the file keeps
// every byte and its time code.
TEST_F(EditToolsReal, RestripeRefusesDropFrameAt25Fps) {
  const fs::path source = fx::fixture(proresClip());
  const fs::path file = out_ / "clip.mov";
  fs::copy_file(source, file);
  const fx::RunResult r =
      runTool("vorlan_restripe", {"--source=" + file.string(), "--timecode=00:10:00:00", "--dropFrame=true"});
  EXPECT_EQ(r.code, 70) << r.err;
  EXPECT_EQ(videoTimecode(file), "10:00:00:00\n");
  const auto bytes = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_TRUE(bytes(file) == bytes(source));
}

// An hour at 25 fps: ninety thousand frames of the restripe job run past
// the point where its journal holds the old time code.
fx::FixtureRecipe hourClip() {
  return {"restripe_bench_3600.mov",
          {"-f", "lavfi", "-i", "color=c=gray:size=64x36:rate=25", "-t", "3600", "-c:v", "prores_ks", "-profile:v", "0",
           "-timecode", "10:00:00:00"}};
}

// A restripe killed (SIGKILL of the tool's process group, as the server
// stops a job) once its undo journal holds the old time code: the
// journal's reaper writes it back, and the movie is what it was, byte for
// byte. A restripe that is complete before the watch has stopped it is
// run again on a fresh copy.
TEST_F(EditToolsReal, ARestripeKilledPartWayLeavesTheFileAsItWas) {
  const fs::path source = fx::fixture(hourClip());
  const fs::path file = out_ / "clip.mov";
  // The journal's record of the file, its name after the head, and the
  // first range's: the head and the four bytes of the time-code sample.
  const uintmax_t underWay = 2 * sizeof(vorlan::JournalRecordHead) + fs::absolute(file).string().size() + 4;
  fx::KilledEdit k;
  for (int attempt = 0; attempt < 20 && !k.seenUnderWay; ++attempt) {
    fs::copy_file(source, file, fs::copy_options::overwrite_existing);
    k = fx::killWhenJournalHolds(fx::distDir() / "plugins" / "vorlan_restripe",
                                 {"--source=" + file.string(), "--timecode=01:02:03:04"}, home_.path(), fx::distDir(),
                                 out_.path(), underWay);
    ASSERT_TRUE(k.started);
    ASSERT_FALSE(k.timedOut) << "the restripe was not seen under way in two minutes";
  }
  ASSERT_TRUE(k.seenUnderWay) << "every restripe ended before the watch saw its journal";
  ASSERT_TRUE(k.killed);
  ASSERT_GT(k.reaper, 0);
  EXPECT_FALSE(k.journalLeft);
  EXPECT_FALSE(k.reaperLeft);
  EXPECT_TRUE(fx::readFile(file) == fx::readFile(source));
}

// 250 frames: long enough to be caught while the target is written.
fx::FixtureRecipe longClip() {
  return {"edit_prores_long.mov",
          {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-f", "lavfi", "-i",
           "sine=frequency=440:sample_rate=48000", "-t", "10", "-c:v", "prores_aw", "-c:a", "pcm_s24le", "-ac", "2"}};
}

// A rewrap killed with SIGKILL while it writes its target over an existing
// one ("override"), into MOV and into MXF OP1a: the temporary target and the
// writer's partial file of it go with it (the engine's reaper removes them),
// and the old target is left as it was, under its name.
TEST_F(EditToolsReal, AToolKilledWhileWritingLeavesNothing) {
  using namespace std::chrono_literals;
  const fs::path source = fx::fixture(longClip());
  const fs::path program = fx::distDir() / "plugins" / "vorlan_rewrap";
  for (const char* wrapper : {"MOV", "op1A MXF"}) {
    SCOPED_TRACE(wrapper);
    fx::TempDir out;
    const fs::path old = out / (std::string("killed.") + (wrapper[0] == 'M' ? "mov" : "mxf"));
    std::ofstream(old) << "old";
    const std::string args[] = {program.string(), "--source=" + source.string(), "--targetDirectory=" + out.str(),
                                "--filenamePattern=killed", "-cbr=0", std::string("--dstWrapper=") + wrapper,
                                "--root=" + source.parent_path().string(), "--override"};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string home = "HOME=" + home_.str();
    char* envp[] = {const_cast<char*>(home.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, fx::distDir().c_str());
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Let run in short slices until its target is being written.
    ::kill(pid, SIGSTOP);
    const auto entries = [&] { return std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()); };
    for (int i = 0; i < 30000 && entries() == 1; ++i) {
      ::kill(pid, SIGCONT);
      std::this_thread::sleep_for(1ms);
      ::kill(pid, SIGSTOP);
    }
    const bool writing = entries() > 1;
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(writing);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    for (int i = 0; i < 1000 && entries() > 1; ++i) std::this_thread::sleep_for(5ms);
    for (const auto& entry : fs::directory_iterator(out.path()))
      if (entry.path() != old) ADD_FAILURE() << "left: " << entry.path();
    EXPECT_EQ(fx::readFile(old), "old");
  }
}

}  // namespace
