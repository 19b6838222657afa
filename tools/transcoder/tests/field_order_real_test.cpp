// Interlaced ProRes as FFmpeg makes it, bottom or top field first, through
// the transcoder tool of the runnable tree to ProRes, XDCAM and DNxHD in MOV
// and OP1a: the target shows the source's field first (ffprobe's field order
// and FFmpeg's decoder, mediainfo's scan order) with the source's pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

struct FieldCase {
  const char* name;
  const char* size;
  const char* field;  // FFmpeg's setfield: "bff" or "tff"
  const char* codec;
  const char* quality;
  const char* wrapper;
  const char* probed;  // ffprobe's field order of the target
  const char* scan;    // mediainfo's scan order
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// FFmpeg's average PSNR of the target's pictures against the source's.
double psnr(const fs::path& target, const fs::path& source) {
  const fx::RunResult r = fx::runProgram(
      "/usr/bin/ffmpeg", {"-i", target.string(), "-i", source.string(), "-lavfi",
                          "[0:v]format=yuv422p10le[a];[1:v]format=yuv422p10le[b];[a][b]psnr", "-f", "null", "-"});
  const size_t at = r.err.find("average:");
  return at == std::string::npos ? -1 : std::stod(r.err.substr(at + 8));
}

class FieldOrderTranscode : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldOrderTranscode, TargetShowsTheSourcesFieldFirst) {
  const FieldCase& c = GetParam();
  const fs::path source = fx::fixture(
      {std::string("field_order_") + c.field + "_" + c.size + ".mov",
       {"-f", "lavfi", "-i", std::string("testsrc2=size=") + c.size + ":rate=25", "-frames:v", "6", "-vf",
        std::string("setfield=") + c.field, "-flags", "+ildct", "-c:v", "prores_ks", "-profile:v", "3", "-field_order",
        std::string(c.field) == "bff" ? "bb" : "tt"}});
  fx::TempDir dir("transcoder-fields");
  const fs::path out = dir.path() / "out", home = dir.path() / "home";
  fs::create_directories(out);
  fs::create_directories(home);
  const fx::RunResult r = fx::runProgram(
      fx::distDir() / "plugins" / "vorlan_transcoder",
      {"--source=" + source.string(), "--targetDirectory=" + out.string(), "--filenamePattern=[filename]_out",
       "--root=" + source.parent_path().string(), "--tapeName=tape", "--resolution=as source",
       std::string("--codec=") + c.codec, std::string("--quality=") + c.quality, std::string("--wrapper=") + c.wrapper},
      {.home = home});
  ASSERT_EQ(r.rawStatus, 0) << r.out << r.err;
  const fs::path target =
      out / (source.stem().string() + "_out" + (std::string(c.wrapper) == "MOV" ? ".mov" : ".mxf"));
  ASSERT_TRUE(fs::exists(target)) << r.err;
  EXPECT_EQ(trimmed(fx::ffprobe(target, {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=field_order",
                                         "-of", "default=nw=1:nk=1"})),
            c.probed);
  // The coded pictures themselves, as FFmpeg's decoder reads the first one.
  EXPECT_EQ(trimmed(fx::ffprobe(target, {"-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1",
                                         "-show_entries", "frame=interlaced_frame,top_field_first", "-of",
                                         "default=nw=1"})),
            std::string("interlaced_frame=1\ntop_field_first=") + (std::string(c.field) == "tff" ? "1" : "0"));
  const fx::RunResult scan = fx::runProgram("/usr/bin/mediainfo", {"--Inform=Video;%ScanOrder%", target.string()});
  EXPECT_EQ(trimmed(scan.out), c.scan);
  EXPECT_GT(psnr(target, source), 45.0);
}

// An OP1a descriptor names a bottom-first frame by its field dominance 2,
// which ffprobe reads as "tb": the upper lines stored first, the lower
// field shown first. A DNxHD movie's sample entry has no "fiel" box (nor
// have FFmpeg's own), so ffprobe names no order for it; its frames do.
INSTANTIATE_TEST_SUITE_P(
    Sources, FieldOrderTranscode,
    testing::Values(FieldCase{"pal_bff_prores_mov", "720x576", "bff", "ProRes", "HQ", "MOV", "bb", "BFF"},
                    FieldCase{"pal_tff_prores_mov", "720x576", "tff", "ProRes", "HQ", "MOV", "tt", "TFF"},
                    FieldCase{"pal_bff_prores_op1a", "720x576", "bff", "ProRes", "HQ", "op1A MXF", "tb", "BFF"},
                    FieldCase{"hd_bff_xdcam_mov", "1920x1080", "bff", "XDCAM", "XDCAM HD 50", "MOV", "bb", "BFF"},
                    FieldCase{"hd_bff_xdcam_op1a", "1920x1080", "bff", "XDCAM", "XDCAM HD 50", "op1A MXF", "tb", "BFF"},
                    FieldCase{"hd_tff_xdcam_op1a", "1920x1080", "tff", "XDCAM", "XDCAM HD 50", "op1A MXF", "tt", "TFF"},
                    FieldCase{"hd_bff_dnxhd_mov", "1920x1080", "bff", "DNxHD", "DNX 185x", "MOV", "unknown", "BFF"},
                    FieldCase{"hd_bff_dnxhd_op1a", "1920x1080", "bff", "DNxHD", "DNX 185x", "op1A MXF", "tb", "BFF"},
                    FieldCase{"hd_tff_dnxhd_mov", "1920x1080", "tff", "DNxHD", "DNX 185x", "MOV", "unknown", "TFF"}),
    [](const testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.name); });

}  // namespace
