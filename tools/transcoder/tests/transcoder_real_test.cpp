// The transcoder tool of the runnable tree over the real engine: a quality
// name means the target codec's own quality, checked by what ffprobe shows
// of the target and a decode FFmpeg finds no fault in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

TEST(TranscoderReal, QualityNamesMeanTheTargetCodecsOwn) {
  const fs::path source = fx::fixture(
      {"transcoder_prores_640x360.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-f", "lavfi", "-i",
        "aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*1250*t):s=48000:d=1", "-t", "0.48", "-c:v", "prores_ks",
        "-profile:v", "3", "-c:a", "pcm_s24le"}});
  const struct {
    const char* codec;
    const char* quality;
    const char* probe;  // ffprobe's codec and profile of the picture
  } cases[] = {
      {"DNxHR", "HQ", "codec_name=dnxhd\nprofile=DNXHR HQ\n"},
      {"DNxHR", "SQ", "codec_name=dnxhd\nprofile=DNXHR SQ\n"},
      {"ProRes", "HQ", "codec_name=prores\nprofile=HQ\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " " + c.quality);
    fx::TempDir dir("transcoder-real");
    const fs::path out = dir.path() / "out", home = dir.path() / "home";
    fs::create_directories(out);
    fs::create_directories(home);
    const fx::RunResult r = fx::runProgram(
        fx::distDir() / "plugins" / "vorlan_transcoder",
        {"--source=" + source.string(), "--targetDirectory=" + out.string(), "--filenamePattern=[filename]_out",
         "--root=" + source.parent_path().string(), "--tapeName=tape", "--resolution=as source",
         std::string("--codec=") + c.codec, std::string("--quality=") + c.quality, "--wrapper=MOV"},
        {.home = home});
    ASSERT_EQ(r.rawStatus, 0) << r.out << r.err;
    const fs::path target = out / (source.stem().string() + "_out.mov");
    ASSERT_TRUE(fs::exists(target)) << r.err;
    EXPECT_EQ(fx::ffprobe(target, {"-v", "error", "-select_streams", "v", "-show_entries", "stream=codec_name,profile",
                                   "-of", "default=nw=1"}),
              c.probe);
    const fx::RunResult decode = fx::runProgram(
        "/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-err_detect", "explode", "-i", target.string(), "-f", "null", "-"});
    EXPECT_EQ(decode.rawStatus, 0);
    EXPECT_EQ(decode.err, "");
  }
}

}  // namespace
