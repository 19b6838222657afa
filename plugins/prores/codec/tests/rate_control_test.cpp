// The rate model's tables and rounding (the values the format's encoder
// uses), and the budget pass that re-codes the largest slices of a picture
// that is still over its budget.
#include <gtest/gtest.h>

#include <vector>

#include "entropy.h"
#include "rate_control.h"

namespace prores {
namespace {

TEST(RateControl, TablesHoldTheModelsValues) {
  struct Case {
    PrRateTable table;
    int index;
    int64_t value;
  };
  const Case cases[] = {
      {PrRateTable::kSqrt, 0, 0},         {PrRateTable::kSqrt, 1, 2048},      {PrRateTable::kSqrt, 2, 2896},
      {PrRateTable::kSqrt, 3, 3547},      {PrRateTable::kSqrt, 4, 4096},      {PrRateTable::kPow3, 0, 65536},
      {PrRateTable::kPow3, 1, 65606},     {PrRateTable::kPow3, 2, 65677},     {PrRateTable::kPow3, 512, 113512},
      {PrRateTable::kPow3, 1023, 196397}, {PrRateTable::kLog3, 0, 0},         {PrRateTable::kLog3, 1, -413486},
      {PrRateTable::kLog3, 2, -372138},   {PrRateTable::kLog3, 512, -41349},  {PrRateTable::kLog3, 1023, -58},
  };
  for (const Case& c : cases) EXPECT_EQ(prRateTableEntry(c.table, c.index), c.value) << c.index;
}

TEST(RateControl, ScaleRoundingAndInterpolation) {
  struct Case {
    double scale;
    int64_t rounded;
    int index;
  };
  // Above 128 to a multiple of 4, from 37 to a multiple of 2, halves upward.
  const Case cases[] = {{150.3, 152, 134}, {40.9, 40, 40}, {41.0, 42, 42}, {36.5, 36, 36}, {36.4, 36, 36}, {37.0, 38, 38}, {12.49, 12, 12},
                        {129.0, 128, 128}, {0.2, 1, 1},    {700.0, 512, 224}};
  for (const Case& c : cases) {
    const int64_t fixed = int64_t(c.scale * 65536);
    EXPECT_EQ(prRoundedScale(fixed), c.rounded) << c.scale;
    EXPECT_EQ(prIndexOfScale(int(prRoundedScale(fixed))), c.index) << c.scale;
  }
  // The scale between p and 3p where the size falls to the target: p x 3^f.
  EXPECT_EQ(prInterpolateScale(1024 - 512, 1, 1024, 3, 0), 113512);
  EXPECT_EQ(prInterpolateScale(1024, 10, 1024, 30, 0), 10 * 65536);
  EXPECT_EQ(prInterpolateScale(5, 10, 100, 30, 100), 30 * 65536);  // no fall: the high scale
  // The size at scale q, linear in log3 of the scale.
  EXPECT_EQ(prInterpolateSize(2, 1, 65537, 1), 65537 - 41349);
  EXPECT_EQ(prInterpolateSize(1, 1, 500, 200), 500);
  EXPECT_EQ(prInterpolateSize(3, 1, 500, 200), 200);
}

// A busy slice of one macroblock: coding statistics whose estimates fall as
// the scale grows.
PrRateSlice busySlice() {
  PrRateSlice s;
  s.log2Mbs = 0;
  s.chromaBlocks = 2;
  s.headerSize = 6;
  const int histogram[8] = {400, 300, 200, 120, 60, 20, 5, 1};
  for (auto& c : s.stats) {
    c.dcBits = 200;
    c.dcChanges = 20;
    c.runBits = 300;
    for (int k = 0; k < 8; ++k) c.histogram[k] = histogram[k];
  }
  s.sizes[0] = 400;
  s.sizes[1] = s.sizes[2] = 300;
  s.coded = 6 + 1000;
  s.index = 1;
  return s;
}

// Mode 4 searches for the scale at which the slice's estimate reaches its
// assigned share, not merely its byte budget, and shares the byte budget
// out between the components.
TEST(RateControl, BudgetCodingAimsAtTheAssignedShare) {
  PrRateSlice s = busySlice();
  const PrSizeEstimate one = prEstimateSliceSize(s, 1), two = prEstimateSliceSize(s, 2);
  ASSERT_LT(two.total, one.total);
  ASSERT_LT(one.total, s.colourBytes());
  s.mode = 4;
  s.budget = one.total + 10;  // the first coarser row already fits the budget
  s.assigned = two.total;     // but only the second reaches the share
  int index = 0, budgets[3] = {};
  ASSERT_TRUE(prPlanBudgetSlice(s, &index, budgets));
  EXPECT_GT(prScaleOfIndex(index), 3);
  EXPECT_LE(prScaleOfIndex(index), 9);
  EXPECT_EQ(budgets[0] + budgets[1] + budgets[2], s.budget);
  EXPECT_GT(budgets[0], budgets[1]);  // luma's expected size is the largest
  // A slice that fits its budget is left as it is.
  s.budget = s.colourBytes();
  EXPECT_FALSE(prPlanBudgetSlice(s, &index, budgets));
}

// A picture whose slices stay over budget at the common index reaches the
// budget pass: the large slices are re-coded in mode 4 within their budgets,
// the small ones keep what they wrote, and the picture fits.
TEST(RateControl, OverBudgetPicturesReachTheBudgetPass) {
  std::vector<PrRateSlice> slices(8, busySlice());
  for (size_t i = 0; i < 2; ++i) {  // two small slices
    slices[i].sizes[0] = 20;
    slices[i].sizes[1] = slices[i].sizes[2] = 10;
    slices[i].coded = 6 + 40;
  }
  int64_t first = 0;
  for (const auto& s : slices) first += s.colourBytes();
  const PrRatePicture pic{first / 2, first / 2 * 8 / 9, 8, 1};
  int passes = 0, budgetCoded = 0;
  // A coder whose slices do not shrink with the index (the worst case for
  // the model), and that in mode 4 fills exactly the planned budgets.
  auto pass = [&] {
    ++passes;
    for (auto& s : slices) {
      if (!s.write || s.mode != 4) continue;
      int index = 0, budgets[3] = {};
      if (!prPlanBudgetSlice(s, &index, budgets)) continue;
      ++budgetCoded;
      s.index = index;
      for (int c = 0; c < 3; ++c) s.sizes[c] = std::min(s.sizes[c], std::max(budgets[c], 0));
      s.coded = s.headerSize + s.sizes[0] + s.sizes[1] + s.sizes[2];
    }
  };
  prRateControlPicture(slices, pic, pass);
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(budgetCoded, 6);
  int64_t written = 0;
  for (size_t i = 0; i < slices.size(); ++i) {
    written += slices[i].colourBytes();
    EXPECT_EQ(slices[i].mode, i < 2 ? 0 : 4) << i;
    if (i < 2) {
      EXPECT_EQ(slices[i].colourBytes(), 40);
    }
  }
  EXPECT_LE(written, pic.budget);
}

}  // namespace
}  // namespace prores
