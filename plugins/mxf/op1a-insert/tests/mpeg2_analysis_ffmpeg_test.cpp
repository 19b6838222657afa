// The MPEG-2 picture analysis on FFmpeg's XDCAM HD 422 OP1a files: fed the
// pictures in coded order, with each fix-up applied, it gives the index
// entries FFmpeg's muxer wrote.
#include <gtest/gtest.h>

#include <vector>

#include "ffmpeg_media.h"
#include "op1a_reader.h"
#include "vorlan/bitstream/mpeg2_picture_analysis.h"
#include "vorlan/testsupport/fixtures.h"

namespace {

struct Entry {
  int temporalOffset = 0, keyFrameOffset = 0, flags = 0;
};

TEST(Mpeg2PictureAnalysis, ReproducesFfmpegsXdcamIndex) {
  for (bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "closed GOPs" : "open GOPs");
    vorlan::op1a::Op1aReader core;
    ASSERT_TRUE(core.open(vorlan::test::fixture(vorlan::op1a::test::xdcamLongGop(closed, 30))));
    ASSERT_GE(core.duration(), 25u);
    vorlan::bitstream::Mpeg2IndexState state;
    vorlan::bitstream::mpeg2InitIndexState(&state, 0);
    std::vector<Entry> entries(core.duration());
    std::vector<uint8_t> picture;
    for (uint32_t row = 0; row < core.duration(); ++row) {
      ASSERT_TRUE(core.readPicture(row, picture));
      vorlan::bitstream::mpeg2AnalyzePicture(&state, picture.data(), uint32_t(picture.size()));
      ASSERT_EQ(state.position, int64_t(row) + 1);
      entries[row] = {vorlan::bitstream::mpeg2TemporalOffset(&state, false), state.keyFrameOffset, state.flags};
      if (state.fixupPending && int64_t(row) - state.fixupValue >= 0)
        entries[size_t(int64_t(row) - state.fixupValue)].temporalOffset = state.fixupValue;
    }
    for (uint32_t row = 0; row < core.duration(); ++row) {
      SCOPED_TRACE(row);
      EXPECT_EQ(entries[row].temporalOffset, core.temporalOffset(row));
      EXPECT_EQ(entries[row].keyFrameOffset, core.keyFrameOffset(row));
      EXPECT_EQ(entries[row].flags, int(core.indexFlags(row)));
    }
  }
}

}  // namespace
