// The restripe tool and the metadata-condition tool of the runnable tree on
// FFmpeg's OP1a files: the engine finds the OP1a restriper and file info.
#include <gtest/gtest.h>

#include <filesystem>

#include "ffmpeg_media.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

TEST(Op1aTools, TheRestripeToolRewritesAnOp1aFile) {
  fx::TempDir home, dir;
  const fs::path file = dir / "clip.mxf";
  fs::copy_file(fx::fixture(vorlan::op1a::test::dnxhdWithTracks({2, 2})), file);
  const auto r = fx::runProgram(fx::distDir() / "plugins" / "vorlan_restripe",
                                {"--source=" + file.string(), "--timecode=01:02:03:04"}, {.home = home.path()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fx::ffprobe(file, {"-v", "error", "-show_entries", "format_tags=timecode", "-of", "default=nw=1:nk=1"}),
            "01:02:03:04\n");
  EXPECT_NE(fx::runProgram("/usr/bin/mediainfo", {file.string()}).out.find("01:02:03:04"), std::string::npos);
}

TEST(Op1aTools, TheMetadataConditionToolReadsAnOp1aFile) {
  fx::TempDir home;
  const fs::path file = fx::fixture(vorlan::op1a::test::dnxhdWithTracks({2, 2}));
  const struct {
    std::vector<std::string> conditions;
    int code;
  } cases[] = {
      {{}, 0}, {{"--fps=25p"}, 0}, {{"--fps=29.97p"}, 1000}, {{"--wrapper=mov"}, 1000},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--source=" + file.string()};
    args.insert(args.end(), c.conditions.begin(), c.conditions.end());
    const auto r = fx::runProgram(fx::distDir() / "plugins" / "vorlan_metadata_condition", args, {.home = home.path()});
    EXPECT_EQ(r.code, c.code) << (c.conditions.empty() ? "" : c.conditions[0]) << " " << r.err;
  }
}

}  // namespace
