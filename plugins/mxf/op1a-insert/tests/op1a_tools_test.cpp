// The restripe tool, the metadata-condition tool and the audio inserter of
// the runnable tree on FFmpeg's OP1a files: the engine finds the OP1a
// restriper, file info and insert writers.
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

std::string decoded(const fs::path& file, const std::vector<std::string>& how) {
  std::vector<std::string> args = {"-v", "error", "-i", file.string()};
  args.insert(args.end(), how.begin(), how.end());
  args.push_back("-");
  return fx::runProgram("/usr/bin/ffmpeg", args).out;
}

// A WAV laid into the sound of an intra and of a long-GOP XDCAM file: the
// WAV's end (16) completes the insert.
TEST(Op1aTools, TheAudioInserterLaysAWavIntoOp1aSound) {
  const fs::path wav = fx::fixture(
      {"op1a_tools_tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "0.4", "-c:a",
                               "pcm_s24le"}});
  for (const fx::FixtureRecipe& recipe :
       {vorlan::op1a::test::xdcamLongGop(true, 30), vorlan::op1a::test::dnxhdWithTracks({1, 1}, false, 20)}) {
    SCOPED_TRACE(recipe.fileName);
    fx::TempDir home, dir;
    const fs::path original = fx::fixture(recipe), target = dir / "ep1.mxf";
    fs::copy_file(original, target);
    const std::string start = fx::ffprobe(target, {"-v", "error", "-show_entries", "format_tags=timecode", "-of",
                                                   "default=nw=1:nk=1"});
    ASSERT_GE(start.size(), 11u);
    const auto r = fx::runProgram(fx::distDir() / "plugins" / "vorlan_audio_inserter",
                                  {"--target=" + target.string(), "--root=" + dir.str(), "--sourceFile=" + wav.string(),
                                   "--channelCount=1", "--route0=1", "--tcSource=custom",
                                   "--insertTc=" + start.substr(0, 9) + "03", "--crossfadeDuration=0"},
                                  {.home = home.path(), .workingDir = fx::distDir()});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string a = decoded(original, {"-map", "0:a:0", "-f", "s24le"}),
                      b = decoded(target, {"-map", "0:a:0", "-f", "s24le"}), w = decoded(wav, {"-f", "s24le"});
    // 1920 samples of 3 bytes a frame: from frame 3 the WAV, two samples late,
    // to its end.
    const size_t frame = 1920 * 3, from = 3 * frame + 2 * 3, n = w.size() - 2 * 3;
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.compare(0, from, b, 0, from), 0);
    EXPECT_EQ(b.compare(from, n, w, 0, n), 0);
    EXPECT_EQ(a.compare(from + n, std::string::npos, b, from + n, std::string::npos), 0);
    EXPECT_EQ(decoded(target, {"-map", "0:a:1", "-f", "s24le"}), decoded(original, {"-map", "0:a:1", "-f", "s24le"}));
    EXPECT_EQ(decoded(target, {"-map", "0:v", "-c", "copy", "-f", "framemd5"}),
              decoded(original, {"-map", "0:v", "-c", "copy", "-f", "framemd5"}));
  }
}

}  // namespace
