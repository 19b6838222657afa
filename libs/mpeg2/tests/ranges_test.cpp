// Slice ranges decoded on threads of their own give the pictures of serial
// decoding, byte for byte.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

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

// Every slice on a thread of its own.
void threadPerSlice(void*, xdcam_decoder::XDCAMDecoder* d) {
  std::vector<std::thread> workers;
  for (int32_t i = 0; i < d->sliceCount; ++i)
    workers.emplace_back([d, i] { xdcam_decoder::mpeg2DecodeSliceRange(d, i, i + 1); });
  for (auto& w : workers) w.join();
}

// A B picture (32 x 48 after an I picture) whose first slice runs on into
// the next slice's macroblocks: the threads never write one macroblock at
// once (the thread sanitizer watches), and the picture is the serial one.
TEST(SliceRanges, SlicesRunningIntoOneAnotherGiveTheSerialPicture) {
  const std::vector<mpeg2test::SlicePlan> slices = {{0, 5, 8}, {1, 2, -8}, {2, 2, 12}};
  const mpeg2test::Bytes serial = mpeg2test::decodedBPicture(slices, nullptr);
  ASSERT_EQ(serial.size(), 64u * 48);
  EXPECT_TRUE(mpeg2test::decodedBPicture(slices, threadPerSlice) == serial);
  EXPECT_EQ(serial[64 * 32 + 1], 140);  // the last slice's row
}

}  // namespace
