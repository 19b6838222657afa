#include "vorlan/testsupport/fixtures.h"

#include <gtest/gtest.h>

namespace vorlan::test {
namespace {

TEST(Fixtures, ProresMovHasVideoAudioAndTimecode) {
  const auto file = fixture(recipes::proresMovWithTimecode());
  const std::string streams = ffprobe(file, {"-show_entries", "stream=codec_name,codec_tag_string", "-of", "csv=p=0"});
  EXPECT_NE(streams.find("prores"), std::string::npos) << streams;
  EXPECT_NE(streams.find("pcm_s24le"), std::string::npos) << streams;
  EXPECT_NE(streams.find("tmcd"), std::string::npos) << streams;
  // A second request reuses the cached file.
  EXPECT_EQ(fixture(recipes::proresMovWithTimecode()), file);
}

TEST(Fixtures, RecipesOfEveryKindOpenInFfprobe) {
  const std::pair<FixtureRecipe, std::string> cases[] = {
      {recipes::wav(0.2), "pcm_s24le"},
      {recipes::mpeg2Mxf(2), "mpeg2video"},
  };
  for (const auto& [recipe, codec] : cases) {
    const auto file = fixture(recipe);
    EXPECT_NE(ffprobe(file, {"-show_entries", "stream=codec_name", "-of", "csv=p=0"}).find(codec), std::string::npos)
        << recipe.fileName;
  }
}

TEST(Fixtures, ImageSequenceIsAFolderOfNumberedFiles) {
  const auto folder = fixtureSequence(recipes::imageSequence("dpx", 3, "64x36"));
  int count = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) count += e.path().extension() == ".dpx";
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(std::filesystem::exists(folder / "frame_00001.dpx"));
}

TEST(Fixtures, AFailingRecipeReportsFfmpegsError) {
  EXPECT_THROW(fixture({"bad.mov", {"-f", "lavfi", "-i", "nosuchsource"}}), std::runtime_error);
}

}  // namespace
}  // namespace vorlan::test
