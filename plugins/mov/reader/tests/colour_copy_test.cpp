// ProRes movies as FFmpeg tags them with a colour description, rewrapped to
// MOV and to OP1a MXF and trimmed: mediainfo reads the target's colour
// primaries, transfer characteristics and matrix coefficients as the
// source's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace movtest {
namespace {

namespace fs = std::filesystem;

struct ColourCase {
  const char* name;
  const char* primaries;
  const char* transfer;
  const char* matrix;
  // OP1a has no coding-equations label for the engine's BT.470 B/G matrix,
  // so that file leaves it out.
  bool mxfMatrix = true;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

struct Target {
  const char* tool;
  std::vector<std::string> options;
  const char* file;
};

// mediainfo's primaries, transfer and matrix lines of a file's video.
std::vector<std::string> colour(const fs::path& file) {
  const fx::RunResult r = fx::runProgram(
      "/usr/bin/mediainfo",
      {"--Inform=Video;%colour_primaries%\\n%transfer_characteristics%\\n%matrix_coefficients%\\n", file.string()});
  EXPECT_EQ(r.rawStatus, 0) << r.err;
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = r.out.find('\n', from)) != std::string::npos && out.size() < 3; from = at + 1)
    out.push_back(r.out.substr(from, at - from));
  out.resize(3);
  return out;
}

class ColourCopy : public testing::TestWithParam<ColourCase> {};

TEST_P(ColourCopy, TargetsKeepTheSourceColourDescription) {
  const ColourCase& c = GetParam();
  const fs::path source = fx::fixture(
      {std::string("colour_copy_") + c.name + ".mov",
       {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25", "-frames:v", "10", "-c:v", "prores_ks",
        "-color_primaries", c.primaries, "-color_trc", c.transfer, "-colorspace", c.matrix}});
  const std::vector<std::string> expected = colour(source);
  ASSERT_FALSE(expected[0].empty() || expected[1].empty() || expected[2].empty()) << c.name;

  const Target targets[] = {{"vorlan_rewrap", {"-cbr=0", "--dstWrapper=MOV"}, "cut.mov"},
                            {"vorlan_rewrap", {"-cbr=0", "--dstWrapper=op1A MXF"}, "cut.mxf"},
                            {"vorlan_trim", {"--inPoint=2", "--outPoint=6"}, "cut.mov"}};
  for (const Target& t : targets) {
    SCOPED_TRACE(std::string(t.tool) + " " + t.options.back());
    fx::TempDir dir("mov-colour");
    const fs::path in = dir.path() / "in", out = dir.path() / "out", home = dir.path() / "home";
    for (const auto& d : {in, out, home}) fs::create_directories(d);
    fs::copy_file(source, in / "src.mov");
    std::vector<std::string> args = {"--source=" + (in / "src.mov").string(), "--targetDirectory=" + out.string(),
                                     "--filenamePattern=cut", "--root=" + in.string(), "--override"};
    args.insert(args.end(), t.options.begin(), t.options.end());
    const fx::RunResult run = fx::runProgram(fx::distDir() / "plugins" / t.tool, args, {.home = home});
    ASSERT_EQ(run.rawStatus, 0) << run.out << run.err;
    const fs::path target = out / t.file;
    ASSERT_TRUE(fs::exists(target));
    const std::vector<std::string> got = colour(target);
    EXPECT_EQ(got[0], expected[0]);
    EXPECT_EQ(got[1], expected[1]);
    if (c.mxfMatrix || target.extension() != ".mxf") {
      EXPECT_EQ(got[2], expected[2]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tagged, ColourCopy,
    testing::Values(ColourCase{"bt709", "bt709", "bt709", "bt709"},
                    ColourCase{"pal", "bt470bg", "bt709", "bt470bg", false},
                    ColourCase{"ntsc", "smpte170m", "bt709", "smpte170m"},
                    ColourCase{"pq", "bt2020", "smpte2084", "bt2020nc"},
                    ColourCase{"hlg", "bt2020", "arib-std-b67", "bt2020nc"}),
    [](const testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace movtest
