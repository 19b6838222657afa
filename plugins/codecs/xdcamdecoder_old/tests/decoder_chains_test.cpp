// The system's own MPEG-2 decoders through chains of the transcoder tool:
// IMX D-10 MXF (the IMX decoder) and XDCAM HD422 MXF (the old XDCAM decoder,
// in a tree without the libavcodec-backed XDCAM decoder that the sorted
// loader would pick first) into ProRes MOV, against FFmpeg's decode of the
// source: frame count, display order and PSNR. A trim of the XDCAM file
// through the GOP reader and the old decoder starts on the frame FFmpeg's
// accurate seek gives.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

struct ChainCase {
  const char* name;
  fx::FixtureRecipe source;
  const char* withoutPlugin;  // a plug-in left out of the tree, or ""
  int width, height;          // of the target
  int top;                    // the source's first picture row
  int frames;
};

fx::FixtureRecipe d10() {
  return {"chain_d10_50.mxf",
          {"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25", "-f", "lavfi", "-i", "sine=f=1000:r=48000", "-t",
           "0.4", "-pix_fmt", "yuv422p", "-vf", "pad=720:608:0:32", "-c:v", "mpeg2video", "-g", "1", "-flags",
           "+ildct+low_delay", "-intra_vlc", "1", "-non_linear_quant", "1", "-dc", "10", "-top", "1", "-qmax", "12",
           "-b:v", "50M", "-minrate", "50M", "-maxrate", "50M", "-bufsize", "2000000", "-rc_init_occupancy", "2000000",
           "-c:a", "pcm_s16le", "-f", "mxf_d10"}};
}

fx::FixtureRecipe xdcamHd422() {
  return {"chain_xdcam_hd422.mxf",
          {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i", "sine=f=1000:r=48000", "-t",
           "0.6", "-pix_fmt", "yuv422p", "-c:v", "mpeg2video", "-b:v", "50M", "-minrate", "50M", "-maxrate", "50M",
           "-bufsize", "17825792", "-g", "12", "-bf", "2", "-flags", "+ildct+ilme", "-top", "1", "-c:a", "pcm_s24le"}};
}

// The runnable tree, linked file by file, without one plug-in.
fs::path treeWithout(const fs::path& root, const std::string& plugin) {
  const fs::path from = fx::distDir() / "plugins";
  fs::create_directories(root / "plugins" / "plugin");
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    if (!entry.is_regular_file() || entry.path().filename() == plugin) continue;
    const fs::path to = root / "plugins" / fs::relative(entry.path(), from);
    fs::create_directories(to.parent_path());
    std::error_code linked;
    fs::create_hard_link(entry.path(), to, linked);
    if (linked) fs::copy_file(entry.path(), to);
  }
  return root / "plugins";
}

std::vector<std::string> frames(const fs::path& file, int width, int height, int top = 0) {
  const fx::RunResult r =
      fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:v", "-vf",
                                         "crop=" + std::to_string(width) + ":" + std::to_string(height) + ":0:" + std::to_string(top),
                                         "-f", "rawvideo", "-pix_fmt", "yuv422p", "-"});
  const size_t bytes = size_t(width) * size_t(height) * 2;
  std::vector<std::string> out;
  for (size_t at = 0; at + bytes <= r.out.size(); at += bytes) out.push_back(r.out.substr(at, bytes));
  return out;
}

// The first sound track as 24-bit PCM.
std::string pcm(const fs::path& file) {
  return fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:a:0", "-f", "s24le", "-"}).out;
}

double psnr(const std::string& a, const std::string& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double e = double(uint8_t(a[i])) - double(uint8_t(b[i]));
    sum += e * e;
  }
  const double mse = sum / double(a.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

class DecoderChains : public testing::TestWithParam<ChainCase> {};

TEST_P(DecoderChains, ProResTargetHoldsEverySourcePicture) {
  const ChainCase& c = GetParam();
  const fs::path source = fx::fixture(c.source);
  fx::TempDir dir("decoder-chain");
  const fs::path home = dir / "home", out = dir / "out";
  fs::create_directories(home);
  fs::create_directories(out);
  // Hard links need the build tree's file system.
  const fs::path tree = fx::buildDir() / "decoder-chain-trees" / dir.path().filename();
  const fs::path tools = std::string(c.withoutPlugin).empty() ? fx::distDir() / "plugins" : treeWithout(tree, c.withoutPlugin);
  const fx::RunResult r = fx::runProgram(
      tools / "vorlan_transcoder",
      {"--source=" + source.string(), "--targetDirectory=" + out.string(), "--filenamePattern=[filename]_out",
       "--root=" + source.parent_path().string(), "--tapeName=tape", "--resolution=as source", "--codec=ProRes",
       "--quality=HQ", "--wrapper=MOV"},
      {.home = home});
  fs::remove_all(tree);
  ASSERT_EQ(r.rawStatus, 0) << r.err;
  const fs::path target = out / (source.stem().string() + "_out.mov");
  ASSERT_TRUE(fs::exists(target)) << r.err;
  EXPECT_EQ(fx::ffprobe(target, {"-v", "error", "-select_streams", "v", "-show_entries", "stream=codec_name,width,height",
                                 "-of", "csv=p=0"}),
            "prores," + std::to_string(c.width) + "," + std::to_string(c.height) + "\n");
  const auto ours = frames(target, c.width, c.height);
  const auto expected = frames(source, c.width, c.height, c.top);
  ASSERT_EQ(expected.size(), size_t(c.frames));
  ASSERT_EQ(ours.size(), expected.size());
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_GE(psnr(ours[i], expected[i]), 40.0) << "frame " << i;
  if (c.top == 0) return;
  // The lines above the picture are gone and the picture's last lines are
  // there: the target's bottom rows are the source's last coded rows.
  const auto codedTop = frames(source, c.width, c.height);
  const auto ourBottom = frames(target, c.width, c.top, c.height - c.top);
  const auto sourceBottom = frames(source, c.width, c.top, c.height);
  ASSERT_EQ(ourBottom.size(), sourceBottom.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    EXPECT_LT(psnr(ours[i], codedTop[i]), 30.0) << "frame " << i;
    EXPECT_GE(psnr(ourBottom[i], sourceBottom[i]), 40.0) << "frame " << i;
  }
}

// vorlan_trim of the XDCAM HD422 file with the old decoder: the GOPs the
// range begins and ends inside are decoded (from the GOP before, for the
// leading pictures of an open GOP) and encoded again, as 1920-wide 4:2:2
// HD50; the target's first picture is FFmpeg's accurate seek to the in point,
// every picture and the sound the source's. The ranges start and end in
// closed and open GOPs (the GOPs begin at coded frames 0 and 10).
TEST(DecoderChains, TrimThroughTheGopReaderStartsOnTheSeekedFrame) {
  const fs::path source = fx::fixture(xdcamHd422());
  const auto sourceFrames = frames(source, 1920, 1080);
  ASSERT_EQ(sourceFrames.size(), 15u);
  fx::TempDir dir("decoder-trim");
  const fs::path home = dir / "home", out = dir / "out";
  fs::create_directories(home);
  const fs::path tree = fx::buildDir() / "decoder-chain-trees" / dir.path().filename();
  const fs::path tools = treeWithout(tree, "trvxdcamdecoder.so");
  const struct {
    int in, out;
  } cases[] = {{5, 9}, {10, 14}, {5, 11}, {2, 7}, {0, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    fs::remove_all(out);
    fs::create_directories(out);
    const fx::RunResult r = fx::runProgram(
        tools / "vorlan_trim",
        {"--source=" + source.string(), "--targetDirectory=" + out.string(), "--filenamePattern=cut",
         "--root=" + source.parent_path().string(), "--override", "--inPoint=" + std::to_string(c.in),
         "--outPoint=" + std::to_string(c.out)},
        {.home = home});
    ASSERT_EQ(r.rawStatus, 0) << r.err;
    const fs::path target = out / "cut.mxf";
    ASSERT_TRUE(fs::exists(target)) << r.err;
    EXPECT_EQ(fx::ffprobe(target, {"-v", "error", "-select_streams", "v", "-show_entries",
                                   "stream=codec_name,width,height,pix_fmt", "-of", "csv=p=0"})
                  .substr(0, 29),
              "mpeg2video,1920,1080,yuv422p,");
    EXPECT_EQ(fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-err_detect", "explode", "-i", target.string(), "-map",
                                                 "0:v", "-f", "null", "-"})
                  .err,
              "");
    const auto cut = frames(target, 1920, 1080);
    ASSERT_EQ(cut.size(), size_t(c.out - c.in + 1));
    const fx::RunResult seeked = fx::runProgram(
        "/usr/bin/ffmpeg", {"-v", "error", "-ss", std::to_string(c.in / 25.0), "-i", source.string(), "-map", "0:v",
                            "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv422p", "-"});
    ASSERT_EQ(seeked.out.size(), cut[0].size());
    EXPECT_GE(psnr(cut[0], seeked.out), 40.0);
    for (size_t i = 0; i < cut.size(); ++i) EXPECT_GE(psnr(cut[i], sourceFrames[size_t(c.in) + i]), 40.0) << "frame " << i;
    // The range's sound, behind the OP1a writer's lead of two samples.
    const std::string sound = pcm(target), all = pcm(source);
    constexpr size_t kLead = 2 * 3, kFrame = 1920 * 3;
    ASSERT_EQ(sound.size(), cut.size() * kFrame);
    EXPECT_EQ(sound.substr(0, kLead), std::string(kLead, '\0'));
    EXPECT_TRUE(sound.substr(kLead) == all.substr(size_t(c.in) * kFrame, sound.size() - kLead));
  }
  fs::remove_all(tree);
}

// The D-10 target shows the 576 display lines of the 608 coded ones: the 32
// lines above the picture are dropped (the file's display window).
INSTANTIATE_TEST_SUITE_P(Sources, DecoderChains,
                         testing::Values(ChainCase{"imx_d10", d10(), "", 720, 576, 32, 10},
                                         ChainCase{"xdcam_hd422_old_decoder", xdcamHd422(), "trvxdcamdecoder.so",
                                                   1920, 1080, 0, 15}),
                         [](const testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

}  // namespace
