// ProRes sources through the transcoder tool of the runnable tree to H.264
// with AAC sound in MP4 and to AVC-Intra 100 in OP1a MXF: what ffprobe shows
// of the streams, a decode FFmpeg finds no fault in, the pictures' PSNR
// against the source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

struct Case {
  std::string name, size, resolution;
  std::vector<std::string> options;  // codec, quality, container and the rest
  std::string extension;
  std::vector<std::string> expected;  // ffprobe lines of the streams
  double minimumPsnr;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string run(const std::string& program, const std::vector<std::string>& args) {
  const fx::RunResult r = fx::runProgram(program, args);
  EXPECT_EQ(r.rawStatus, 0) << r.err;
  return r.out + r.err;
}

class AvcTranscode : public testing::TestWithParam<Case> {};

TEST_P(AvcTranscode, TargetDecodesCleanlyWithItsProfileAndTheSourcesPictures) {
  const Case& c = GetParam();
  const fs::path source = fx::fixture(
      {"avc_road_prores_" + c.size + ".mov",
       {"-f", "lavfi", "-i", "testsrc2=size=" + c.size + ":rate=25", "-f", "lavfi", "-i",
        "aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*1250*t):s=48000:d=1", "-t", "0.48", "-c:v", "prores_ks",
        "-profile:v", "3", "-c:a", "pcm_s24le"}});
  fx::TempDir dir("avc-transcode");
  const fs::path out = dir.path() / "out", home = dir.path() / "home";
  fs::create_directories(out);
  fs::create_directories(home);
  std::vector<std::string> args = {"--source=" + source.string(), "--targetDirectory=" + out.string(),
                                   "--filenamePattern=[filename]_avc", "--root=" + source.parent_path().string(),
                                   "--tapeName=tape", "--resolution=" + c.resolution};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const fx::RunResult r = fx::runProgram(fx::distDir() / "plugins" / "vorlan_transcoder", args, {.home = home});
  ASSERT_EQ(r.rawStatus, 0) << r.out << r.err;
  const fs::path target = out / (source.stem().string() + "_avc." + c.extension);
  ASSERT_TRUE(fs::exists(target)) << r.err;

  EXPECT_EQ(run("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-err_detect", "explode", "-i", target.string(), "-f",
                                    "null", "-"}),
            "");
  const std::string probe =
      fx::ffprobe(target, {"-v", "error", "-show_entries",
                           "stream=codec_name,profile,pix_fmt,level,sample_rate,channels,nb_read_frames",
                           "-count_frames", "-of", "default=nw=1"});
  for (const std::string& line : c.expected) EXPECT_NE(probe.find(line + "\n"), std::string::npos) << line << "\n" << probe;
  EXPECT_NE(probe.find("nb_read_frames=12\n"), std::string::npos) << probe;
  const std::string log = run("/usr/bin/ffmpeg", {"-v", "info", "-nostats", "-i", target.string(), "-i",
                                                  source.string(), "-lavfi",
                                                  "[0:v]format=yuv422p10le[a];[1:v]format=yuv422p10le[b];[a][b]psnr",
                                                  "-f", "null", "-"});
  const size_t at = log.find("average:");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_GE(std::stod(log.substr(at + 8)), c.minimumPsnr);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, AvcTranscode,
    testing::Values(Case{"H264AacMp4",
                         "640x360",
                         "as source",
                         {"--codec=H264", "--quality=HQ", "--wrapper=MP4", "--profile=high", "--bitrate=2000",
                          "--audioCodec=AAC", "--audioTrackType=stereo"},
                         "mp4",
                         {"codec_name=h264", "profile=High", "pix_fmt=yuv420p", "codec_name=aac", "profile=LC",
                          "sample_rate=48000", "channels=2"},
                         40.0},
                    Case{"AvcIntra100Op1a",
                         "1920x1080",
                         "HD 1080i",
                         {"--codec=AVCIntra", "--quality=CLASS 100", "--wrapper=op1A MXF"},
                         "mxf",
                         {"codec_name=h264", "profile=High 4:2:2 Intra", "pix_fmt=yuv422p10le", "level=41",
                          "codec_name=pcm_s24le"},
                         55.0}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
