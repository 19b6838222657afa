// The parsers on ffmpeg-made elementary streams, against what ffprobe reads
// from the same files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vorlan/bitstream/h264_sps.h"
#include "vorlan/bitstream/mpeg2_sequence.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"

namespace {

namespace fx = vorlan::test;
using namespace vorlan::bitstream;

std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The "key=value" lines of ffprobe's first video stream, from one run.
std::map<std::string, std::string> probeStream(const std::filesystem::path& file) {
  const std::string out = fx::ffprobe(file, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                             "stream=width,height,pix_fmt,r_frame_rate,profile,level,field_order",
                                             "-of", "default=noprint_wrappers=1"});
  std::map<std::string, std::string> values;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

std::vector<std::string> videoArgs(const std::string& size, const std::string& rate, int frames) {
  return {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + rate, "-frames:v", std::to_string(frames)};
}

fx::FixtureRecipe withArgs(std::string name, std::vector<std::string> base, const std::vector<std::string>& more) {
  base.insert(base.end(), more.begin(), more.end());
  return {std::move(name), std::move(base)};
}

TEST(Mpeg2SequenceProbe, MatchesFfprobe) {
  const std::vector<fx::FixtureRecipe> recipes = {
      withArgs("bs_xdcam422i.m2v", videoArgs("1920x1080", "25", 2),
               {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-flags", "+ilme+ildct", "-top", "1", "-b:v", "20M"}),
      withArgs("bs_hdv1440p.m2v", videoArgs("1440x1080", "30000/1001", 2),
               {"-c:v", "mpeg2video", "-pix_fmt", "yuv420p", "-b:v", "10M"}),
      withArgs("bs_sd420p.m2v", videoArgs("720x576", "25", 2), {"-c:v", "mpeg2video", "-pix_fmt", "yuv420p"}),
  };
  for (const auto& recipe : recipes) {
    const auto file = fx::fixture(recipe);
    const auto bytes = fileBytes(file);
    Mpeg2DecodeContext c;
    ASSERT_TRUE(mpeg2InitDecoder(&c, bytes.data(), static_cast<uint32_t>(bytes.size()))) << recipe.fileName;
    const auto& h = c.header;
    auto probed = probeStream(file);
    auto probeValue = [&](const std::filesystem::path&, const std::string& key) { return probed[key]; };
    EXPECT_EQ(std::to_string(h.horizontal_size), probeValue(file, "width")) << recipe.fileName;
    EXPECT_EQ(std::to_string(h.vertical_size), probeValue(file, "height")) << recipe.fileName;
    EXPECT_EQ(h.chroma_format == 2 ? "yuv422p" : "yuv420p", probeValue(file, "pix_fmt")) << recipe.fileName;
    const std::string rate = probeValue(file, "r_frame_rate");
    const double rateValue = std::stod(rate.substr(0, rate.find('/'))) / std::stod(rate.substr(rate.find('/') + 1));
    EXPECT_NEAR(h.frameRate, rateValue, 1e-6) << recipe.fileName;
    const int32_t pl = h.profile_and_level_indication;
    const bool profile422 = (pl & 0x80) && ((pl & 15) == 2 || (pl & 15) == 5);
    static const char* kProfiles[8] = {"", "High", "Spatially Scalable", "SNR Scalable", "Main", "Simple", "", ""};
    EXPECT_EQ(profile422 ? "4:2:2" : kProfiles[(pl >> 4) & 7], probeValue(file, "profile")) << recipe.fileName;
    EXPECT_EQ(std::to_string(pl & 15), probeValue(file, "level")) << recipe.fileName;
    EXPECT_EQ(h.progressive_sequence == 0, recipe.fileName.find("422i") != std::string::npos) << recipe.fileName;
  }
}

TEST(H264SpsProbe, InterlaceMatchesFfprobe) {
  const auto encoders = fx::runProgram("/usr/bin/ffmpeg", {"-hide_banner", "-encoders"});
  if (encoders.out.find("libx264") == std::string::npos) GTEST_SKIP() << "ffmpeg has no libx264";
  const std::vector<fx::FixtureRecipe> recipes = {
      withArgs("bs_avc_p.h264", videoArgs("320x180", "25", 2), {"-c:v", "libx264", "-pix_fmt", "yuv420p"}),
      withArgs("bs_avc_i.h264", videoArgs("320x180", "25", 2),
               {"-c:v", "libx264", "-pix_fmt", "yuv422p10le", "-flags", "+ilme+ildct", "-x264opts", "tff=1"}),
      withArgs("bs_avc_444p.h264", videoArgs("320x180", "25", 2), {"-c:v", "libx264", "-pix_fmt", "yuv444p"}),
  };
  for (const auto& recipe : recipes) {
    const auto file = fx::fixture(recipe);
    const auto bytes = fileBytes(file);
    const std::string order = probeStream(file)["field_order"];
    const int32_t expected = order == "progressive" ? 0 : 1;
    EXPECT_EQ(h264SpsIsInterlaced(bytes.data(), static_cast<uint32_t>(bytes.size())), expected)
        << recipe.fileName << " " << order;
  }
}

}  // namespace
