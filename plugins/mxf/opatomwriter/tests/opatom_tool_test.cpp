// Clips made by the transcoder tool with --wrapper="opAtom MXF" over the
// runnable tree's engine and plug-ins, read back by FFmpeg.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string run(const std::string& program, const std::vector<std::string>& args) {
  const auto r = vorlan::test::runProgram(program, args);
  return r.out + r.err;
}

struct ToolCase {
  const char* name;
  const char* codec;
  const char* quality;
  const char* resolution;
  const char* expected;  // ffprobe's codec, profile, size, field order, packets
  const char* rate = "25";  // the source's frame rate
};

void PrintTo(const ToolCase& c, std::ostream* out) { *out << c.name; }

const ToolCase kToolCases[] = {
    {"prores_hq", "ProRes", "HQ", "as source", "prores,HQ,1920,1080,progressive,10\n"},
    {"dnxhd_120", "DNxHD", "DNX 120", "as source", "dnxhd,DNXHD,1920,1080,progressive,10\n"},
    {"dnxhr_sq", "DNxHR", "SQ", "as source", "dnxhd,DNXHR SQ,1920,1080,progressive,10\n"},
    // "HQ" is ProRes HQ's name too: with --codec=DNxHR it is DNxHR HQ.
    {"dnxhr_hq", "DNxHR", "HQ", "as source", "dnxhd,DNXHR HQ,1920,1080,progressive,10\n"},
    {"xdcam_hd422_1080i", "XDCAM", "XDCAM HD 50", "HD 1080i", "mpeg2video,4:2:2,1920,1080,tt,10,\n\n"},
    // D-10 pictures: the vertical-interval lines above the picture.
    {"imx30_625", "IMX", "IMX30", "SD 4x3 PAL", "mpeg2video,4:2:2,720,608,tt,10,\n\n"},
    {"imx40_625", "IMX", "IMX40", "SD 4x3 PAL", "mpeg2video,4:2:2,720,608,tt,10,\n\n"},
    {"imx50_625", "IMX", "IMX50", "SD 4x3 PAL", "mpeg2video,4:2:2,720,608,tt,10,\n\n"},
    {"imx30_525", "IMX", "IMX30", "SD 4x3 NTSC", "mpeg2video,4:2:2,720,512,tt,12,\n\n", "30000/1001"},
    {"imx40_525", "IMX", "IMX40", "SD 4x3 NTSC", "mpeg2video,4:2:2,720,512,tt,12,\n\n", "30000/1001"},
    {"imx50_525", "IMX", "IMX50", "SD 4x3 NTSC", "mpeg2video,4:2:2,720,512,tt,12,\n\n", "30000/1001"},
    // Class 50 is 4:2:0 High 10 Intra at 1440 wide, class 100 4:2:2 at 1920.
    {"avc_intra_50", "AVCIntra", "CLASS 50", "HD 1080i", "h264,High 10 Intra,1440,1080,tt,10\n"},
    {"avc_intra_100", "AVCIntra", "CLASS 100", "HD 1080i", "h264,High 4:2:2 Intra,1920,1080,tt,10\n"},
};

class OpAtomTool : public ::testing::TestWithParam<ToolCase> {
 protected:
  vorlan::test::TempDir dir_{"opatom-tool"};
};

TEST_P(OpAtomTool, TranscodesIntoAClipOfOneFilePerStreamAndChannel) {
  const ToolCase& c = GetParam();
  const std::string rate = c.rate;
  const fs::path source = vorlan::test::fixture(
      {rate == "25" ? "prores_tc.mov" : "prores_tc_2997.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=" + rate, "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t",
        "0.4", "-ac", "2", "-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10", "-c:a", "pcm_s24le",
        "-timecode", "10:00:00:00"}});
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  fs::create_directories(dir_ / "home");
  const auto r = vorlan::test::runProgram(
      vorlan::test::distDir() / "plugins" / "vorlan_transcoder",
      {"--source=" + source.string(), "--targetDirectory=" + out.string(), std::string("--codec=") + c.codec,
       std::string("--quality=") + c.quality, "--wrapper=opAtom MXF", "--filenamePattern=[filename]_x",
       "--root=" + source.parent_path().string(), "--tapeName=Reel 4", std::string("--resolution=") + c.resolution},
      {.home = dir_ / "home", .workingDir = dir_.path()});
  ASSERT_EQ(r.code, 0) << r.err;
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename().string());
  const std::string base = source.stem().string() + "_x";
  EXPECT_EQ(names, (std::set<std::string>{base + "_V01.mxf", base + "_A01.mxf", base + "_A02.mxf", base + ".aaf"}));
  const fs::path video = out / (base + "_V01.mxf");
  EXPECT_EQ(vorlan::test::ffprobe(video, {"-select_streams", "0", "-count_packets", "-show_entries",
                                          "stream=codec_name,profile,width,height,field_order,nb_read_packets",
                                          "-of", "csv=p=0"}),
            c.expected);
  EXPECT_EQ(vorlan::test::ffprobe(video, {"-select_streams", "0", "-show_entries", "stream_tags=reel_name,timecode",
                                          "-of", "default=nw=1:nk=1"}),
            "Reel 4\n10:00:00:00\n");
  EXPECT_EQ(run("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", video.string(), "-map", "0:v", "-f", "null", "-"}), "");
  for (int channel = 0; channel < 2; ++channel) {
    const fs::path sound = out / (base + "_A0" + std::to_string(channel + 1) + ".mxf");
    const std::string theirs = run("/usr/bin/ffmpeg", {"-v", "error", "-i", source.string(), "-map", "0:a", "-af",
                                                       "pan=mono|c0=c" + std::to_string(channel), "-c:a", "pcm_s24le",
                                                       "-f", "s24le", "-"});
    const std::string ours =
        run("/usr/bin/ffmpeg", {"-v", "error", "-i", sound.string(), "-map", "0:a", "-c:a", "pcm_s24le", "-f", "s24le", "-"});
    // The sound lasts as long as the pictures: at 29.97 the source's 0.4 s
    // are followed by silence up to the twelfth frame's end (19219 samples).
    ASSERT_GE(ours.size(), theirs.size());
    EXPECT_LT(ours.size() - theirs.size(), 3u * 1602);
    EXPECT_TRUE(ours.compare(0, theirs.size(), theirs) == 0);
    EXPECT_EQ(ours.find_first_not_of('\0', theirs.size()), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, OpAtomTool, ::testing::ValuesIn(kToolCases),
                         [](const ::testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The rewrap tool run on source into dir/out as an OP-Atom clip named
// [filename]_rw.
vorlan::test::RunResult rewrapToOpAtom(const fs::path& source, const vorlan::test::TempDir& dir) {
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "out");
  return vorlan::test::runProgram(
      vorlan::test::distDir() / "plugins" / "vorlan_rewrap",
      {"--source=" + source.string(), "--targetDirectory=" + (dir / "out").string(), "--filenamePattern=[filename]_rw",
       "-cbr=0", "--dstWrapper=opAtom MXF", "--root=" + source.parent_path().string()},
      {.home = dir / "home", .workingDir = dir.path()});
}

// The rewrap tool's OP-Atom clip of a DNxHD movie: the movie's packets,
// channels and time code, in the clip's folder.
TEST(OpAtomRewrap, KeepsTheMoviesPacketsChannelsAndTimecode) {
  vorlan::test::TempDir dir("opatom-rewrap");
  const fs::path source = vorlan::test::fixture(
      {"dnxhd_tc.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t",
        "0.4", "-ac", "2", "-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-c:a", "pcm_s24le", "-timecode",
        "10:00:00:00"}});
  const auto r = rewrapToOpAtom(source, dir);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string base = source.stem().string() + "_rw";
  const fs::path folder = dir / "out" / base;
  const fs::path video = folder / (base + "_V01.mxf");
  // The md5 of every picture packet ffmpeg copies out (field 6 of framemd5).
  auto packets = [](const fs::path& f) {
    std::istringstream in(
        run("/usr/bin/ffmpeg", {"-v", "error", "-i", f.string(), "-map", "0:v", "-c", "copy", "-f", "framemd5", "-"}));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string field;
      for (int i = 0; i < 6 && std::getline(fields, field, ','); ++i) {
      }
      out.push_back(field);
    }
    return out;
  };
  EXPECT_EQ(packets(video), packets(source));
  EXPECT_EQ(vorlan::test::ffprobe(video, {"-select_streams", "0", "-show_entries", "stream_tags=timecode", "-of",
                                          "default=nw=1:nk=1"}),
            "10:00:00:00\n");
  for (int channel = 0; channel < 2; ++channel) {
    const fs::path sound = folder / (base + "_A0" + std::to_string(channel + 1) + ".mxf");
    const std::string theirs = run("/usr/bin/ffmpeg", {"-v", "error", "-i", source.string(), "-map", "0:a", "-af",
                                                       "pan=mono|c0=c" + std::to_string(channel), "-c:a", "pcm_s24le",
                                                       "-f", "s24le", "-"});
    const std::string ours =
        run("/usr/bin/ffmpeg", {"-v", "error", "-i", sound.string(), "-map", "0:a", "-c:a", "pcm_s24le", "-f", "s24le", "-"});
    EXPECT_TRUE(ours == theirs);
  }
}

// A movie's AAC sound reaches the writer coded on a rewrap: a clip of PCM
// tracks would hold silence, so the rewrap fails and leaves no clip.
TEST(OpAtomRewrap, CodedSoundIsRefusedWithoutAClip) {
  vorlan::test::TempDir dir("opatom-rewrap");
  const fs::path source = vorlan::test::fixture(
      {"dnxhd_aac.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t",
        "0.4", "-ac", "2", "-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-c:a", "aac"}});
  const auto r = rewrapToOpAtom(source, dir);
  EXPECT_NE(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir / "out" / (source.stem().string() + "_rw"))) << r.err;
}

}  // namespace
