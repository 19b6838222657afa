// Time-code helpers: the worked examples as one table, and drop-frame
// labels against libavutil's own time-code arithmetic.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/timecode.h>
}

#include <stdexcept>

#include "vorlan/tools/timecode.h"

namespace {

using namespace vorlan::tools;

// The rows agree with fps / 15 rounded to the nearest whole number: 24 gives 1.6 and so 2, 8 gives
// 0.53 and so 1, 7 gives 0.47 and so 0.
TEST(Timecode, DroppedFramesPerMinute) {
  const std::pair<uint32_t, int32_t> rows[] = {{30, 2}, {60, 4}, {24, 2}, {25, 2},  {48, 3}, {50, 3},
                                               {100, 7}, {120, 8}, {15, 1}, {8, 1}, {7, 0}, {0, 0}};
  for (const auto& [fps, dropped] : rows) EXPECT_EQ(droppedFramesPerMinute(fps), dropped) << fps;
}

TEST(Timecode, FramesToText) {
  struct Row {
    int32_t frames;
    bool drop;
    int32_t fps;
    const char* text;
  };
  // A full day wraps to zero: 25 * 86400 is 2160000. Drop frame skips labels, not pictures: at 30,
  // frame 1800 is labelled 00:01:00;02. Every tenth minute skips none, so ten minutes hold 10 *
  // 1800 - 9 * 2 = 17982 frames.
  const Row rows[] = {
      {90000, false, 25, "01:00:00:00"},   {2159999, false, 25, "23:59:59:24"}, {2160000, false, 25, "00:00:00:00"},
      {-5, false, 25, "00:00:00:00"},      {1799, true, 30, "00:00:59;29"},     {1800, true, 30, "00:01:00;02"},
      {17982, true, 30, "00:10:00;00"},    {107892, true, 30, "01:00:00;00"},   {3600, true, 60, "00:01:00;04"},
      {1798, true, 30, "00:00:59;28"},     {1440, true, 24, "00:01:00;02"},     {5, false, 125, "00:00:00:05"},
  };
  for (const Row& row : rows) {
    const Timecode tc = framesToTimecode(row.frames, row.drop, row.fps);
    EXPECT_EQ(timecodeToString(tc), row.text) << row.frames << " at " << row.fps;
    EXPECT_EQ(tc.fps, row.fps);
    EXPECT_EQ(tc.dropFrame, row.drop ? 1 : 0);
  }
  // A rate of 0 gives an all-zero time code, and the drop flag is cleared although it was asked
  // for.
  const Timecode zero = framesToTimecode(500, true, 0);
  EXPECT_EQ(timecodeToString(zero), "00:00:00:00");
  EXPECT_EQ(zero.dropFrame, 0);
  EXPECT_EQ(zero.fps, 0);
}

TEST(Timecode, TextToFrames) {
  struct Row {
    const char* text;
    int32_t fps;
    int32_t frames;
  };
  // Fields beyond their range are clamped, so 99:99:99:99 at 25 reads as 23:59:59:24, frame
  // 2159999. Text of the wrong length gives -1. The skipped label 00:01:00;00 still counts as 1800
  // - 2 = 1798. At 1000000 frames a second, 86399 seconds exceed int32_t and give -1.
  const Row rows[] = {
      {"01:00:00:00", 25, 90000},   {"00:01:00;02", 30, 1800},   {"00:10:00;00", 30, 17982},
      {"01:00:00;00", 30, 107892},  {"99:99:99:99", 25, 2159999}, {"00:00:00:30", 25, 24},
      {"00-01-00-05", 25, 1505},    {"1:00:00:00", 25, -1},       {"00:01:00;00", 30, 1798},
      {"12:34:56:07", 0, 0},        {"", 25, -1},
      // large and negative rates: checked, never an overflow
      {"23:59:59:00", 1000000, -1}, {"00:00:01:00", 2147483647, 2147483647},
      {"01:00:00;00", 2147483647, -1}, {"00:00:00:05", -5, -1}, {"00:00:00:05", INT32_MIN, -1},
  };
  for (const Row& row : rows) EXPECT_EQ(timecodeTextToFrames(row.text, row.fps), row.frames) << row.text;
  // Text of the right length with letters for digits throws instead of giving -1, so callers must
  // handle both.
  EXPECT_THROW(timecodeTextToFrames("ab:00:00:00", 25), std::invalid_argument);
}

TEST(Timecode, DropFrameWords) {
  EXPECT_TRUE(isDropFrameTimecode("00:00:00;00"));
  EXPECT_FALSE(isDropFrameTimecode("00:00:00:00"));
  EXPECT_FALSE(isDropFrameTimecode("0:00:00;00"));
  // The words match exactly; lower case or a trailing blank gives -1, which keeps "not stated"
  // apart from 0 for NDF.
  const std::pair<const char*, int32_t> words[] = {{"DF", 1}, {"NDF", 0}, {"df", -1}, {"", -1}, {"DF ", -1}};
  for (const auto& [word, value] : words) EXPECT_EQ(dropFrameFromText(word), value) << word;
}

// Every 7th frame of a day at 29.97 and 59.94 drop frame, both ways.
TEST(Timecode, DropFrameLabelsMatchLibavutil) {
  for (const auto& [num, fps] : {std::pair{30000, 30}, std::pair{60000, 60}}) {
    AVTimecode tc{};
    ASSERT_EQ(av_timecode_init(&tc, AVRational{num, 1001}, AV_TIMECODE_FLAG_DROPFRAME | AV_TIMECODE_FLAG_24HOURSMAX, 0,
                               nullptr),
              0);
    // A drop-frame day at 30 is 24 * 107892 = 2589408 frames, and twice that at 60.
    const int32_t day = fps == 30 ? 2589408 : 5178816;
    for (int32_t n = 0; n < day; n += 7) {
      char peer[AV_TIMECODE_STR_SIZE];
      av_timecode_make_string(&tc, peer, n);
      const std::string ours = timecodeToString(framesToTimecode(n, true, fps));
      // ASSERT ends the test at the first mismatch; the loop makes hundreds of thousands of
      // comparisons, and one error could repeat in most of them.
      ASSERT_EQ(ours, peer) << n << " at " << fps;
      // The way back takes no drop flag: the semicolon in the text carries it.
      ASSERT_EQ(timecodeTextToFrames(ours, fps), n) << ours;
    }
  }
}

}  // namespace
