// Slice ranges decoded on threads of their own give the pictures of serial
// decoding, byte for byte.
#include <gtest/gtest.h>

#include "mpeg2_streams.h"

namespace {

// Four ranges on four threads give the bytes of serial decoding.
TEST(SliceRanges, FourThreadsGiveSerialPictures) {
  const mpeg2test::StreamCase hd{"sd422_ranges", "720x576", "testsrc2,noise=alls=16:allf=t", 7,
                                 {"-g", "6", "-bf", "2", "-flags", "+ildct+ilme", "-top", "1", "-b:v", "20M"},
                                 "yuv422p"};
  const auto frames = mpeg2test::splitFrames(mpeg2test::readFile(mpeg2test::streamOf(hd)));
  const auto serial = mpeg2test::decodeAll(frames, false);
  const auto ranged = mpeg2test::decodeAll(frames, true);
  ASSERT_EQ(serial.size(), frames.size());
  ASSERT_EQ(ranged.size(), serial.size());
  for (size_t i = 0; i < serial.size(); ++i) EXPECT_TRUE(serial[i].rows == ranged[i].rows) << i;
}

}  // namespace
