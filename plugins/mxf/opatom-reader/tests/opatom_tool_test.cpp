// OP-Atom clips through the runnable tree: the engine's probe and loader
// pick the OP-Atom reader for any file of a clip, its AAF or its folder; the
// rewrap tool turns a clip into a movie keeping every packet and sample, the
// transcoder into ProRes keeping every picture and sample, and
// vorlan_fileinfo lists the clip's files.
#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>

#include <filesystem>
#include <string>
#include <vector>

#include "opatom_clips.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vorlan::opatom::test::Clip;

// Runs the built tools as separate programs on OP-Atom clips and judges what they leave behind: a
// movie, or a report on stderr. A table drives the movie test: it makes a clip, names it by one of
// its files or its folder, runs the rewrap or transcode tool into an empty directory and finds the
// movie there. Rewrapped pictures must be the same packets, transcoded ones close by PSNR, and
// sound must match sample for sample in both. The last test checks the file info tool's list from
// a single sound file.
enum class Name { Picture, Sound, Aaf, Folder };
// The tool decides the program and its arguments, and also how pictures are judged: a rewrap keeps
// the packets, a transcode makes new ones.
enum class Tool { Rewrap, Transcode };

struct MovieCase {
  const char* name;
  bool ffmpegFiles;
  Name by;
  Tool tool;
};

void PrintTo(const MovieCase& c, std::ostream* out) { *out << c.name; }

// FFmpeg's files make a clip only by their folder.
const MovieCase kMovieCases[] = {
    {"rewrap_writer_by_picture", false, Name::Picture, Tool::Rewrap},
    {"rewrap_writer_by_sound", false, Name::Sound, Tool::Rewrap},
    {"rewrap_writer_by_aaf", false, Name::Aaf, Tool::Rewrap},
    {"rewrap_writer_by_folder", false, Name::Folder, Tool::Rewrap},
    {"rewrap_ffmpeg_by_folder", true, Name::Folder, Tool::Rewrap},
    {"transcode_writer_by_aaf", false, Name::Aaf, Tool::Transcode},
    {"transcode_writer_by_picture", false, Name::Picture, Tool::Transcode},
    {"transcode_ffmpeg_by_folder", true, Name::Folder, Tool::Transcode},
};

// FFmpeg's mean PSNR of a's pictures against b's.
double psnr(const fs::path& a, const fs::path& b) {
  // The psnr filter writes its summary to the log, so the level must be info and the result is
  // read from stderr; the null output drops the pictures.
  const auto r = vorlan::test::runProgram("/usr/bin/ffmpeg", {"-v", "info", "-nostats", "-i", a.string(), "-i", b.string(),
                                                             "-lavfi", "[0:v][1:v]psnr", "-f", "null", "-"});
  // Without a summary the result is 0.0, which fails the caller's limit instead of passing unseen.
  // The 8 skips the length of "average:", and stod stops at the first character after the number;
  // it also reads the "inf" of identical pictures.
  const size_t at = r.err.find("average:");
  return at == std::string::npos ? 0.0 : std::stod(r.err.substr(at + 8));
}

class OpAtomToMovie : public ::testing::TestWithParam<MovieCase> {};

TEST_P(OpAtomToMovie, KeepsEveryPacketOrPictureAndEverySample) {
  const MovieCase& c = GetParam();
  vorlan::test::TempDir dir("opatom-to-mov");
  const Clip clip = c.ffmpegFiles ? vorlan::opatom::test::ffmpegClip(dir / "clip")
                                  : vorlan::opatom::test::writerClip(dir / "made");
  // A conditional chain with the folder as its last resort; a case by AAF needs a clip from our
  // writer.
  const fs::path source = c.by == Name::Picture ? clip.pictures[0]
                          : c.by == Name::Sound ? clip.sounds[0]
                          : c.by == Name::Aaf   ? clip.aaf
                                                : clip.folder;
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "out");
  std::vector<std::string> args{"--source=" + source.string(), "--targetDirectory=" + (dir / "out").string(),
                                "--filenamePattern=[filename]_mov", "--root=" + dir.str()};
  if (c.tool == Tool::Rewrap) {
    args.insert(args.end(), {"-cbr=0", "--dstWrapper=MOV"});
  } else {
    args.insert(args.end(), {"--codec=ProRes", "--quality=HQ", "--wrapper=MOV", "--tapeName=tape", "--resolution=as source"});
  }
  // The run gets a home and a working directory inside the temporary one, so settings of the
  // user's own home do not reach it.
  const auto r = vorlan::test::runProgram(
      vorlan::test::distDir() / "plugins" / (c.tool == Tool::Rewrap ? "vorlan_rewrap" : "vorlan_transcoder"), args,
      {.home = dir / "home", .workingDir = dir.path()});
  ASSERT_EQ(r.code, 0) << r.err;
  fs::path movie;
  // The directory is searched in depth, so the test does not depend on where below it the tool
  // puts the movie.
  for (const auto& e : fs::recursive_directory_iterator(dir / "out"))
    if (e.path().extension() == ".mov") movie = e.path();
  ASSERT_FALSE(movie.empty());
  if (c.tool == Tool::Rewrap) {
    // Comparing the whole lists checks the number and order of packets as well as their bytes.
    EXPECT_EQ(vorlan::opatom::test::packetMd5s(movie), vorlan::opatom::test::packetMd5s(clip.pictures[0]));
  } else {
    // The exact text is compared, so a second video stream or a lost frame would fail as well as a
    // wrong profile.
    EXPECT_EQ(vorlan::test::ffprobe(movie, {"-v", "error", "-select_streams", "v", "-show_entries",
                                            "stream=codec_name,profile,nb_frames", "-of", "default=nw=1"}),
              "codec_name=prores\nprofile=HQ\nnb_frames=" + std::to_string(clip.frames) + "\n");
    EXPECT_GE(psnr(movie, clip.pictures[0]), 40.0);
  }
  // One movie track per clip track, each equal to FFmpeg's decode of its file.
  const size_t bytes = clip.frames * 1920u * 3u;
  for (size_t t = 0; t < clip.sounds.size(); ++t) {
    const std::string ours = vorlan::opatom::test::ffmpegOutput(
        movie, {"-map", "0:a:" + std::to_string(t), "-c:a", "pcm_s24le", "-f", "s24le"});
    const std::string theirs =
        vorlan::opatom::test::ffmpegOutput(clip.sounds[t], {"-map", "0:a", "-c:a", "pcm_s24le", "-f", "s24le"});
    // The clip's file may hold more sound than its pictures last, so its decode is cut to that
    // length below. The movie's track must have the length exactly.
    ASSERT_GE(theirs.size(), bytes);
    EXPECT_EQ(ours.size(), bytes) << t;
    EXPECT_TRUE(ours == theirs.substr(0, bytes)) << t;
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, OpAtomToMovie, ::testing::ValuesIn(kMovieCases),
                         [](const ::testing::TestParamInfo<MovieCase>& info) { return std::string(info.param.name); });

TEST(OpAtomFileInfoTool, ListsTheClipsFilesFromASoundFile) {
  vorlan::test::TempDir dir("opatom-fileinfo");
  const Clip clip = vorlan::opatom::test::writerClip(dir / "made");
  fs::create_directories(dir / "home");
  // Named by the second sound file, so the tool has to find the picture, the other sound and the
  // AAF from there.
  const auto r = vorlan::test::runProgram(vorlan::test::distDir() / "plugins" / "vorlan_fileinfo",
                                          {"--file=" + clip.sounds[1].string()}, {.home = dir / "home"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The tool writes its report to stderr.
  const auto report = Poco::JSON::Parser().parse(r.err).extract<Poco::JSON::Object::Ptr>();
  EXPECT_EQ(report->getValue<int>("wrapper"), 4);
  EXPECT_EQ(report->getValue<int>("codec"), 2);
  EXPECT_EQ(report->getValue<int>("duration"), clip.frames);
  // 10:00:00:00 at 25 frames a second: 10 * 3600 * 25.
  EXPECT_EQ(report->getValue<int>("timecode"), 900000);
  const auto files = report->getArray("opAtomFiles");
  // One picture, two sounds and the AAF. The count is asserted first because the elements below
  // are taken by index, in the clip's order and with full paths.
  ASSERT_EQ(files->size(), 4u);
  EXPECT_EQ(files->getElement<std::string>(0), clip.pictures[0].string());
  EXPECT_EQ(files->getElement<std::string>(1), clip.sounds[0].string());
  EXPECT_EQ(files->getElement<std::string>(2), clip.sounds[1].string());
  EXPECT_EQ(files->getElement<std::string>(3), clip.aaf.string());
}

}  // namespace
