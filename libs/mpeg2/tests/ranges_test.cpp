// Slice ranges decoded on threads of their own give the pictures of serial
// decoding, byte for byte.
#include <gtest/gtest.h>

#include "mpeg2_streams.h"

namespace {

struct SlicingCase {
  const char* name;
  mpeg2test::Slicing slicing;
};

class SliceRanges : public testing::TestWithParam<SlicingCase> {};

// Fixed ranges and shared ranges on four threads, and one shared range
// that takes every other range's slices, give the bytes of serial decoding,
// packed by the workers as they decode.
TEST_P(SliceRanges, GiveSerialPictures) {
  const mpeg2test::StreamCase hd{"sd422_ranges", "720x576", "testsrc2,noise=alls=16:allf=t", 7,
                                 {"-g", "6", "-bf", "2", "-flags", "+ildct+ilme", "-top", "1", "-b:v", "20M"},
                                 "yuv422p"};
  const auto frames = mpeg2test::splitFrames(mpeg2test::readFile(mpeg2test::streamOf(hd)));
  const auto serial = mpeg2test::decodeAll(frames);
  const auto ranged = mpeg2test::decodeAll(frames, GetParam().slicing);
  ASSERT_EQ(serial.size(), frames.size());
  ASSERT_EQ(ranged.size(), serial.size());
  for (size_t i = 0; i < serial.size(); ++i) EXPECT_TRUE(serial[i].rows == ranged[i].rows) << i;
  // The workers pack every picture into the target but the one the flush releases.
  for (size_t i = 0; i + 1 < ranged.size(); ++i) EXPECT_TRUE(ranged[i].packedWhileDecoding) << i;
  EXPECT_FALSE(ranged.back().packedWhileDecoding);
}

INSTANTIATE_TEST_SUITE_P(Forms, SliceRanges,
                         testing::Values(SlicingCase{"four_fixed_ranges", mpeg2test::Slicing::kFourRanges},
                                         SlicingCase{"four_shared_ranges", mpeg2test::Slicing::kSharedRanges},
                                         SlicingCase{"one_helper", mpeg2test::Slicing::kOneHelper}),
                         [](const testing::TestParamInfo<SlicingCase>& info) { return std::string(info.param.name); });

}  // namespace
