// OP-Atom clips through the runnable tree: the engine's probe and loader
// pick the OP-Atom reader for any file of a clip, the rewrap tool turns a
// clip into a movie keeping every packet and sample, and vorlan_fileinfo
// lists the clip's files.
#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>

#include <filesystem>
#include <string>

#include "opatom_clips.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vorlan::opatom::test::Clip;

struct RewrapCase {
  const char* name;
  bool ffmpegFiles;
};

class OpAtomRewrapToMovie : public ::testing::TestWithParam<RewrapCase> {};

TEST_P(OpAtomRewrapToMovie, KeepsEveryPacketAndSample) {
  vorlan::test::TempDir dir("opatom-rewrap-mov");
  const Clip clip = GetParam().ffmpegFiles ? vorlan::opatom::test::ffmpegClip(dir / "clip")
                                           : vorlan::opatom::test::writerClip(dir / "made");
  // FFmpeg's files make a clip only by their folder.
  const fs::path source = GetParam().ffmpegFiles ? clip.folder : clip.sounds[0];
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "out");
  const auto r = vorlan::test::runProgram(
      vorlan::test::distDir() / "plugins" / "vorlan_rewrap",
      {"--source=" + source.string(), "--targetDirectory=" + (dir / "out").string(), "--filenamePattern=[filename]_mov",
       "-cbr=0", "--dstWrapper=MOV", "--root=" + dir.str()},
      {.home = dir / "home", .workingDir = dir.path()});
  ASSERT_EQ(r.code, 0) << r.err;
  fs::path movie;
  for (const auto& e : fs::recursive_directory_iterator(dir / "out"))
    if (e.path().extension() == ".mov") movie = e.path();
  ASSERT_FALSE(movie.empty());
  EXPECT_EQ(vorlan::opatom::test::packetMd5s(movie), vorlan::opatom::test::packetMd5s(clip.pictures[0]));
  // One movie track per clip track, each equal to FFmpeg's decode of its file.
  const size_t bytes = clip.frames * 1920u * 3u;
  for (size_t t = 0; t < clip.sounds.size(); ++t) {
    const std::string ours = vorlan::opatom::test::ffmpegOutput(
        movie, {"-map", "0:a:" + std::to_string(t), "-c:a", "pcm_s24le", "-f", "s24le"});
    const std::string theirs =
        vorlan::opatom::test::ffmpegOutput(clip.sounds[t], {"-map", "0:a", "-c:a", "pcm_s24le", "-f", "s24le"});
    ASSERT_GE(theirs.size(), bytes);
    EXPECT_EQ(ours.size(), bytes) << t;
    EXPECT_TRUE(ours == theirs.substr(0, bytes)) << t;
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, OpAtomRewrapToMovie,
                         ::testing::Values(RewrapCase{"writer", false}, RewrapCase{"ffmpeg", true}),
                         [](const ::testing::TestParamInfo<RewrapCase>& info) { return std::string(info.param.name); });

TEST(OpAtomFileInfoTool, ListsTheClipsFilesFromASoundFile) {
  vorlan::test::TempDir dir("opatom-fileinfo");
  const Clip clip = vorlan::opatom::test::writerClip(dir / "made");
  fs::create_directories(dir / "home");
  const auto r = vorlan::test::runProgram(vorlan::test::distDir() / "plugins" / "vorlan_fileinfo",
                                          {"--file=" + clip.sounds[1].string()}, {.home = dir / "home"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The tool writes its report to stderr.
  const auto report = Poco::JSON::Parser().parse(r.err).extract<Poco::JSON::Object::Ptr>();
  EXPECT_EQ(report->getValue<int>("wrapper"), 4);
  EXPECT_EQ(report->getValue<int>("codec"), 2);
  EXPECT_EQ(report->getValue<int>("duration"), clip.frames);
  EXPECT_EQ(report->getValue<int>("timecode"), 900000);
  const auto files = report->getArray("opAtomFiles");
  ASSERT_EQ(files->size(), 4u);
  EXPECT_EQ(files->getElement<std::string>(0), clip.pictures[0].string());
  EXPECT_EQ(files->getElement<std::string>(1), clip.sounds[0].string());
  EXPECT_EQ(files->getElement<std::string>(2), clip.sounds[1].string());
  EXPECT_EQ(files->getElement<std::string>(3), clip.aaf.string());
}

}  // namespace
