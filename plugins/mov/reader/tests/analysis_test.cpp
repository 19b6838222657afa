// The tables and helpers of the analysis, on the cases no peer covers.
#include <gtest/gtest.h>

#include <algorithm>

#include "file_info_tables.h"
#include "movie_description.h"
#include "vorlan/testsupport/fixtures.h"

namespace {

using namespace vorlan::mov;

TEST(ChannelLayouts, KnownTagsOnlyWithTheirChannelCount) {
  EXPECT_EQ(expandChannelLayoutTag((121u << 16) | 6), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(expandChannelLayoutTag((121u << 16) | 5).empty());
  EXPECT_TRUE(expandChannelLayoutTag((147u << 16) | 0).empty());
  EXPECT_EQ(expandChannelLayoutTag((146u << 16) | 21).size(), 21u);
  EXPECT_EQ(expandChannelLayoutTag((100u << 16) | 1), (std::vector<int32_t>{3}));
}

TEST(FileInfoTables, ValueMaps) {
  struct {
    int32_t h, v, code;
  } aspects[] = {{0, 0, 0}, {1, 1, 3}, {8, 9, 1}, {10, 11, 2}, {4, 3, 7}, {16, 9, 10}, {2, 1, 11}, {5, 7, -1}, {3, 0, -1}};
  for (const auto& a : aspects) EXPECT_EQ(pixelAspectCode(a.h, a.v), a.code) << a.h << ":" << a.v;
  EXPECT_EQ(colourPrimariesFromH273(-1), -1);
  EXPECT_EQ(colourPrimariesFromH273(9), 5);
  EXPECT_EQ(transferFromH273(16), 11);
  EXPECT_EQ(matrixFromH273(9), 7);
  EXPECT_EQ(matrixFromH273(3), 0);
  EXPECT_EQ(dnxQuality(3, 1272, 25000, -1), 202);
  EXPECT_EQ(dnxQuality(2, 1237, 30000, -1), 108);
  EXPECT_EQ(dnxQuality(2, 1241, 24000, 7), 7);
  EXPECT_EQ(dnxQuality(2, 1258, 25000, 7), -1);
  EXPECT_EQ(dnxQuality(2, 1256, 25000, 7), 124);
  const int32_t bt709[8] = {15000, 30000, 7500, 3000, 32000, 16500, 15635, 16450};
  const int32_t custom[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(masteringPreset(true, bt709), 2);
  EXPECT_EQ(masteringPreset(true, custom), 1);
  EXPECT_EQ(masteringPreset(false, bt709), -1);
}

TEST(MovieDescription, MissingOrForeignFilesDoNotAnalyse) {
  MovieDescription d;
  EXPECT_FALSE(d.analyse(nullptr));
  EXPECT_FALSE(d.analyse(L"/nonexistent/file.mov"));
  EXPECT_EQ(d.timecodeTrackId, -1);
  EXPECT_EQ(d.captionKind, -2);
}

// A picture whose rate rounds to 0 frames a second (a slide show of one
// picture every few seconds) gives no rate to count frames and sound by.
TEST(MovieDescription, PicturesSlowerThanHalfAFrameASecondDoNotAnalyse) {
  const struct {
    const char* rate;
    bool analyses;
  } cases[] = {{"1/5", false}, {"2/5", false}, {"1/2", true}, {"25", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    std::string name = std::string("slow_picture_") + c.rate + ".mov";
    std::replace(name.begin(), name.end(), '/', '_');
    const auto file = vorlan::test::fixture({name,
                                             {"-f", "lavfi", "-i", std::string("testsrc2=size=64x64:rate=") + c.rate,
                                              "-frames:v", "2", "-c:v", "prores_ks"}});
    MovieDescription d;
    EXPECT_EQ(d.analyse(file.wstring().c_str()), c.analyses);
  }
}

}  // namespace
