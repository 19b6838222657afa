// vorlan_inserter of the runnable tree with the real engine on ProRes movies
// FFmpeg made: the source found in the mirrored source folder by the
// target's name pattern (a file the file-info tool cannot read passed over)
// overwrites the target from the frame where its time code falls.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/killed_edit.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

fx::FixtureRecipe clip(const std::string& name, const std::string& picture, const std::string& timecode) {
  const std::string source = picture + (picture.find('=') == std::string::npos ? "=" : ":") + "size=160x90:rate=25";
  return {name,
          {"-f", "lavfi", "-i", source, "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "0.4", "-c:v", "prores_ks",
           "-c:a", "pcm_s24le", "-timecode", timecode}};
}

std::vector<std::string> pictures(const fs::path& file) {
  const fx::RunResult r =
      fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:v", "-f", "framemd5", "-"});
  std::vector<std::string> hashes;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
  return hashes;
}

TEST(InserterReal, SourceFoundByPatternOverwritesFromItsTimecode) {
  const fs::path original = fx::fixture(clip("inserter_target_400ms.mov", "testsrc2", "10:00:00:00"));
  const fs::path insert = fx::fixture(clip("inserter_source_400ms.mov", "color=c=red", "10:00:00:03"));
  fx::TempDir dir("inserter_real"), home("inserter_home");
  const fs::path media = dir / "media", sources = dir / "sources";
  fs::create_directories(media / "show");
  fs::create_directories(sources / "show");
  const fs::path target = media / "show" / "ep1.mov";
  fs::copy_file(original, target);
  fs::copy_file(insert, sources / "show" / "ep1.mov");
  std::ofstream(sources / "show" / "ep1.txt") << "no media";
  std::ofstream(sources / "show" / "other.mov") << "not matched";

  const fx::RunResult r = fx::runProgram(
      fx::distDir() / "plugins" / "vorlan_inserter",
      {"--target=" + target.string(), "--root=" + media.string(), "--sourceDirectory=" + sources.string(),
       "--filenamePattern=[filename]", "--video"},
      fx::RunOptions{.home = home.path(), .workingDir = fx::distDir()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, target.string());
  const auto before = pictures(original), after = pictures(target), inserted = pictures(insert);
  ASSERT_EQ(after.size(), before.size());
  for (size_t f = 0; f < after.size(); ++f) EXPECT_EQ(after[f], f < 3 ? before[f] : inserted[f - 3]) << "frame " << f;
  EXPECT_EQ(fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", target.string(), "-f", "null", "-"}).err,
            "");
}

// Among several sources found by the pattern, one whose job the engine
// refuses (another picture size) or whose job fails (pictures larger than
// the target's room for them) ends the run with that status, not with the
// success of the others.
TEST(InserterReal, ASourceAmongSeveralThatDoesNotGoInFailsTheRun) {
  const fs::path original = fx::fixture(clip("inserter_target_400ms.mov", "testsrc2", "10:00:00:00"));
  const fs::path fits = fx::fixture(clip("inserter_source_400ms.mov", "color=c=red", "10:00:00:03"));
  const struct {
    const char* name;
    fx::FixtureRecipe other;
    int code;
  } cases[] = {
      {"refused", {"inserter_source_320x180.mov",
                   {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000",
                    "-t", "0.4", "-c:v", "prores_ks", "-c:a", "pcm_s24le", "-timecode", "10:00:00:01"}},
       5010},
      {"failed", clip("inserter_source_testsrc.mov", "testsrc", "10:00:00:01"), 5018},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir("inserter_real"), home("inserter_home");
    const fs::path media = dir / "media", sources = dir / "sources", target = media / "ep1.mov";
    fs::create_directories(media);
    fs::create_directories(sources);
    fs::copy_file(original, target);
    fs::copy_file(fits, sources / "ep1_a.mov");
    fs::copy_file(fx::fixture(c.other), sources / "ep1_b.mov");
    const fx::RunResult r = fx::runProgram(
        fx::distDir() / "plugins" / "vorlan_inserter",
        {"--target=" + target.string(), "--root=" + media.string(), "--sourceDirectory=" + sources.string(),
         "--filenamePattern=[filename]_?", "--video"},
        fx::RunOptions{.home = home.path(), .workingDir = fx::distDir()});
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.err, target.string());
  }
}

// A source shorter than one frame (20 ms of sound, no picture) has no
// last frame to insert: the engine refuses the start of its insert, which
// then never runs. The tool reports the refusal instead of waiting for the
// insert's end, and the target stays as it was.
TEST(InserterReal, AnInsertTheEngineRefusesToStartIsReported) {
  const fs::path original = fx::fixture(
      {"inserter_target_sound_400ms.mov", {"-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "0.4", "-c:a", "pcm_s24le"}});
  const fs::path insert = fx::fixture(
      {"inserter_source_sound_20ms.mov", {"-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "0.02", "-c:a", "pcm_s24le"}});
  fx::TempDir dir("inserter_real"), home("inserter_home");
  const fs::path target = dir / "ep1.mov";
  fs::copy_file(original, target);
  const fx::RunResult r = fx::runProgram(
      fx::distDir() / "plugins" / "vorlan_inserter",
      {"--target=" + target.string(), "--root=" + dir.path().string(), "--sourceFile=" + insert.string(), "--audio"},
      fx::RunOptions{.home = home.path(), .workingDir = fx::distDir(), .timeout = std::chrono::seconds(30)});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.code, 5005) << r.err;
  EXPECT_EQ(r.err, target.string());
  EXPECT_TRUE(fx::readFile(target) == fx::readFile(original)) << "the target changed";
}

// A 160x90 10-bit DPX sequence of an FFmpeg test picture ("testsrc2",
// "color=c=red").
fs::path dpxSequence(const std::string& picture, int frames) {
  return fx::fixtureSequence({"inserter_" + picture.substr(0, picture.find('=')) + "_%05d.dpx",
                              {"-f", "lavfi", "-i", picture + (picture.find('=') == std::string::npos ? "=" : ":") +
                                                        "size=160x90:rate=25",
                               "-frames:v", std::to_string(frames), "-pix_fmt", "gbrp10be"}});
}

// An insert into a DPX sequence whose frames cannot be rewritten (a
// file-size limit, as a failing disk) fails with the write-error status; no
// frame changes: not when the limit lies in front of the pictures, nor when
// it lies inside one and the bytes in front of it were written.
TEST(InserterReal, AnInsertIntoADpxSequenceThatCannotBeWrittenFails) {
  const fs::path original = dpxSequence("testsrc2", 4), insert = dpxSequence("color=c=red", 2);
  for (const char* limit : {"1000", "20000"}) {
    SCOPED_TRACE(std::string("file-size limit ") + limit);
    fx::TempDir dir("inserter_real"), home("inserter_home");
    const fs::path target = dir / "media" / "ep1";
    fs::create_directories(target);
    for (const auto& e : fs::directory_iterator(original)) fs::copy_file(e.path(), target / e.path().filename());
    // The limit's signal is ignored, as the tool inherits the disposition:
    // the writes fail with EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    const fx::RunResult r = fx::runProgram(
        "/usr/bin/prlimit",
        {std::string("--fsize=") + limit, (fx::distDir() / "plugins" / "vorlan_inserter").string(),
         "--target=" + target.string(), "--root=" + (dir / "media").string(), "--sourceFile=" + insert.string(),
         "--video"},
        fx::RunOptions{.home = home.path(), .workingDir = fx::distDir()});
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(r.code, 5018) << r.err;
    EXPECT_EQ(r.err, target.string());
    for (const auto& e : fs::directory_iterator(original))
      EXPECT_TRUE(fx::readFile(target / e.path().filename()) == fx::readFile(e.path())) << e.path().filename();
  }
}

// A source DPX sequence with a frame file cut short in the middle: the
// insert stops there with the read-error status, not as a complete insert.
TEST(InserterReal, AnInsertFromACutShortDpxSequenceFailsWithAReadError) {
  const fs::path original = dpxSequence("testsrc2", 4), insert = dpxSequence("color=c=red", 2);
  fx::TempDir dir("inserter_real"), home("inserter_home");
  const fs::path target = dir / "media" / "ep1", source = dir / "cut_short";
  fs::create_directories(target);
  fs::create_directories(source);
  for (const auto& e : fs::directory_iterator(original)) fs::copy_file(e.path(), target / e.path().filename());
  for (const auto& e : fs::directory_iterator(insert)) fs::copy_file(e.path(), source / e.path().filename());
  std::vector<fs::path> frames;
  for (const auto& e : fs::directory_iterator(source)) frames.push_back(e.path());
  std::sort(frames.begin(), frames.end());
  fs::resize_file(frames.back(), 5000);
  const fx::RunResult r = fx::runProgram(
      fx::distDir() / "plugins" / "vorlan_inserter",
      {"--target=" + target.string(), "--root=" + (dir / "media").string(), "--sourceFile=" + source.string(),
       "--video"},
      fx::RunOptions{.home = home.path(), .workingDir = fx::distDir()});
  EXPECT_EQ(r.code, 5015) << r.err;
}

fx::FixtureRecipe longClip(const std::string& name, const std::string& picture, const std::string& timecode) {
  return {name,
          {"-f", "lavfi", "-i", picture + (picture.find('=') == std::string::npos ? "=" : ":") + "size=160x90:rate=25",
           "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "120", "-c:v", "prores_ks", "-c:a", "pcm_s24le",
           "-timecode", timecode}};
}

// An insert killed (SIGKILL of the tool's process group, as the server
// stops a job) while it overwrites a long movie, a long DPX sequence or an
// OP1a file in place: the journal's reaper writes every overwritten byte
// back, and every file of the target is what it was before the run, byte
// for byte.
TEST(InserterReal, AnInsertKilledPartWayLeavesTheTargetAsItWas) {
  const struct {
    const char* name;
    fs::path original, insert;
  } cases[] = {
      {"mov", fx::fixture(longClip("inserter_target_3000.mov", "testsrc2", "10:00:00:00")),
       fx::fixture(longClip("inserter_source_3000.mov", "color=c=red", "10:00:00:03"))},
      {"dpx", dpxSequence("testsrc2", 300), dpxSequence("color=c=red", 300)},
      // Four seconds of DNxHD 1080 in OP1a, FFmpeg's, and a DNxHD movie two
      // frames into it.
      {"op1a",
       fx::fixture({"inserter_target_dnxhd_4s.mxf",
                    {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i",
                     "sine=sample_rate=48000", "-t", "4", "-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p",
                     "-c:a", "pcm_s24le", "-timecode", "10:00:00:00", "-f", "mxf"}}),
       fx::fixture({"inserter_source_dnxhd_3800ms.mov",
                    {"-f", "lavfi", "-i", "smptebars=size=1920x1080:rate=25:duration=3.8", "-c:v", "dnxhd", "-b:v",
                     "120M", "-pix_fmt", "yuv422p", "-timecode", "10:00:00:02"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir("inserter_real"), home("inserter_home");
    const fs::path media = dir / "media", target = media / ("ep1" + c.original.extension().string());
    // The folder the journal is made in: beside the movie, or the first
    // picture file.
    const fs::path folder = fs::is_directory(c.original) ? target : media;
    fs::create_directories(media);
    fs::copy(c.original, target);

    // Watched until the journal holds a good part of the insert (all but
    // the last range kept have been overwritten), then stopped at once: the
    // insert runs on for tens of megabytes past that point, a busy
    // machine's start-up as long as it takes.
    const fx::KilledEdit k = fx::killWhenJournalHolds(
        fx::distDir() / "plugins" / "vorlan_inserter",
        {"--target=" + target.string(), "--root=" + media.string(), "--sourceFile=" + c.insert.string(), "--video"},
        home.path(), fx::distDir(), folder, uintmax_t(1) << 20);
    ASSERT_NO_FATAL_FAILURE(fx::expectInsertKilledAndPutBack(k));
    EXPECT_EQ(fx::runProgram("/usr/bin/diff", {"-r", c.original.string(), target.string()}).rawStatus, 0);
  }
}

}  // namespace
