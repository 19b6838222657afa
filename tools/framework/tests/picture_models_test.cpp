// Resolution and frame-rate families as tables of cases.
#include <gtest/gtest.h>

#include "vorlan/tools/picture_models.h"

namespace {

// Looks up each resolution by its full name and compares its properties, then checks the order of
// the whole list and names that must not match.
TEST(ResolutionModels, EveryMemberByName) {
  using Set = std::set<int32_t>;
  // Rows share these codec sets by pointer, so the sets are declared first and outlive the table.
  const Set hdi{0, 1, 2, 4, 6, 9, 11}, hd{0, 1, 2, 3, 4, 6, 9, 11}, sd{0, 2, 4, 11}, prores{0};
  const Set uhd{0, 3, 4, 7, 11}, wide{0, 4, 7, 11}, none{5};
  struct Row {
    int32_t id;
    const char* name;
    const char* shortName;
    int32_t width, height;
    bool interlaced;
    int32_t aspectNum, aspectDen, pixelAspect;
    const Set* codecs;
  };
  // Short names repeat, as with "PALp" for ids 3 and 5 or "4K" for several sizes, so only the full
  // name identifies a member.
  const Row rows[] = {
      {0, "HD 1080i", "1080i", 1920, 1080, true, 16, 9, 3, &hdi},
      {1, "HD 1080p", "1080p", 1920, 1080, false, 16, 9, 3, &hd},
      {2, "HD 720p", "720p", 1280, 720, false, 16, 9, 3, &hd},
      {3, "SD 4x3 PALp", "PALp", 720, 576, true, 4, 3, 4, &sd},
      {4, "SD 4x3 NTSCp", "NTSCp", 720, 480, true, 4, 3, 2, &sd},
      {5, "SD 16x9 PALp", "PALp", 720, 576, true, 16, 9, 3, &sd},
      {6, "SD 16x9 NTSCp", "NTSCp", 1024, 480, true, 16, 9, 3, &sd},
      {7, "SD 4x3 PAL", "PAL", 720, 576, true, 4, 3, 4, &sd},
      {8, "SD 4x3 NTSC", "NTSC", 720, 480, true, 4, 3, 2, &sd},
      {9, "SD 16x9 PAL", "PAL", 720, 576, true, 16, 9, 3, &sd},
      {10, "SD 16x9 NTSC", "NTSC", 1024, 480, true, 16, 9, 3, &sd},
      {11, "HD 960x540", "960x540", 960, 540, false, 16, 9, 3, &hd},
      {12, "NoVideo", "NoVideo", 0, 0, false, 0, 0, 3, &none},
      {13, "2K 2048x858", "2K", 2048, 858, false, 16, 9, 3, &prores},
      {14, "2K 1998x1080", "2K", 1998, 1080, false, 16, 9, 3, &prores},
      {15, "2K 2048x1152", "2K", 2048, 1152, false, 16, 9, 3, &prores},
      {16, "4K 4096x2160", "4K", 4096, 2160, false, 16, 9, 3, &uhd},
      {17, "4K 4096x1024", "4K", 4096, 1024, false, 16, 9, 3, &wide},
      {18, "4K 4096x2304", "4K", 4096, 2304, false, 16, 9, 3, &prores},
      {19, "4K 4096x1716", "4K", 4096, 1716, false, 16, 9, 3, &prores},
      {20, "4K 3996x2160", "4K", 3996, 2160, false, 16, 9, 3, &uhd},
      {21, "UHD 3840x2160", "UHD", 3840, 2160, false, 16, 9, 3, &uhd},
  };
  for (const Row& row : rows) {
    const auto r = Orn::resolutionFromName(row.name);
    // A null result must stop the test here, because the lines below dereference it.
    ASSERT_NE(r, nullptr) << row.name;
    EXPECT_EQ(r->getId(), row.id);
    EXPECT_EQ(r->getName(), row.name);
    EXPECT_EQ(r->getShortName(), row.shortName);
    EXPECT_EQ(r->getWidth(), row.width);
    EXPECT_EQ(r->getHeight(), row.height);
    EXPECT_EQ(r->isInterlaced(), row.interlaced);
    EXPECT_EQ(r->getAspectNumerator(), row.aspectNum);
    EXPECT_EQ(r->getAspectDenominator(), row.aspectDen);
    EXPECT_EQ(r->getPixelAspect(), row.pixelAspect);
    // The sets are compared by content, so a codec too many fails just as one too few does.
    EXPECT_EQ(r->getSupportedCodecs(), *row.codecs) << row.name;
  }
  std::vector<int32_t> order;
  for (const auto& r : Orn::allResolutions()) order.push_back(r->getId());
  // The list is not in id order: 1080p (1) comes before 1080i (0), and then 2 to 21 follow.
  // Comparing whole vectors also catches a missing, extra or repeated member.
  std::vector<int32_t> expected{1, 0};
  for (int32_t id = 2; id <= 21; ++id) expected.push_back(id);
  EXPECT_EQ(order, expected);
  // The match is exact: short names, a shared label, different case and empty text all give null.
  for (const char* unknown : {"1080i", "PAL", "4K", "hd 1080p", ""}) EXPECT_EQ(Orn::resolutionFromName(unknown), nullptr);
}

// The rate text is the fraction in lowest terms: 24000/1000 becomes "24/1", while 24000/1001 stays
// because the two share no factor. The unknown rate, with numerator 0, reads "0".
TEST(FrameRateModels, ByIndex) {
  struct Row {
    int32_t id;
    const char* name;
    int32_t num, den;
    const char* text;
  };
  const Row rows[] = {
      {0, "23.98", 24000, 1001, "24000/1001"}, {1, "24", 24000, 1000, "24/1"},   {2, "25", 25000, 1000, "25/1"},
      {3, "29.97", 30000, 1001, "30000/1001"}, {4, "30", 30000, 1000, "30/1"},   {5, "48", 48000, 1000, "48/1"},
      {6, "50", 50000, 1000, "50/1"},          {7, "59.94", 60000, 1001, "60000/1001"},
      {8, "60", 60000, 1000, "60/1"},          {9, "100", 100000, 1000, "100/1"}, {10, "120", 120000, 1000, "120/1"},
      {-1, "Unknown", 0, 1000, "0"},
  };
  for (const Row& row : rows) {
    const auto rate = Orn::createFrameRate(row.id);
    EXPECT_EQ(rate->getId(), row.id);
    EXPECT_EQ(rate->getName(), row.name);
    EXPECT_EQ(rate->getNumerator(), row.num);
    EXPECT_EQ(rate->getDenominator(), row.den);
    EXPECT_EQ(rate->getRateText(), row.text);
  }
  // One past the last index gives the Unknown rate, not null, so callers can use the result
  // without a check.
  EXPECT_EQ(Orn::createFrameRate(11)->getId(), -1);
}

TEST(FrameRateModels, FromMedia) {
  struct Row {
    int32_t num, den;
    bool interlaced;
    const char* name;
  };
  // Interlaced media is looked up at twice its rate: 25000/1000 gives "50" and 30000/1001 gives
  // "59.94". Doubling 24000/1001 gives 48000/1001, which has no entry, hence Unknown. The fraction
  // must also have the table's own scale, so 25/1 is Unknown although it equals 25.
  const Row rows[] = {
      {25000, 1000, false, "25"},  {25, 1, false, "Unknown"},    {24000, 1001, false, "23.98"},
      {24000, 1000, false, "24"},  {25000, 1000, true, "50"},    {30000, 1001, true, "59.94"},
      {30000, 1000, true, "60"},   {50000, 1000, true, "100"},   {60000, 1000, true, "120"},
      {24000, 1000, true, "48"},   {24000, 1001, true, "Unknown"}, {60000, 1001, false, "59.94"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(Orn::frameRateFromMedia(row.num, row.den, row.interlaced)->getName(), row.name)
        << row.num << "/" << row.den << (row.interlaced ? "i" : "p");
}

}  // namespace
