// The time-code text of the editing tools: fixed positions, clamped fields,
// drop frame from the separator, and the unsigned frame count.
#include "timecode_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace vorlan::tools;

// Text shorter than eleven units gives all-zero fields with the rate kept, so "1:00:00:00" does
// not read as one hour. In full-length text, a field that is no number becomes 0 and one out of
// range moves to its nearest bound.
TEST(TimecodeText, TextsGiveTheirFields) {
  const struct {
    const char* text;
    int32_t fps;
    // Rows fill this by position, with the drop-frame flag fifth and the rate last, so reordering
    // the struct's members would silently change what each row expects.
    TimecodeText expected;
  } cases[] = {
      {"10:00:00:00", 25, {10, 0, 0, 0, 0, 25}},
      {"29:75:61;40", 30, {23, 59, 59, 29, 1, 30}},
      {"1:00:00:00", 25, {0, 0, 0, 0, 0, 25}},
      {"", 25, {0, 0, 0, 0, 0, 25}},
      {"ab:cd:ef:gh", 25, {0, 0, 0, 0, 0, 25}},
      {"12:34:56:78", 25, {12, 34, 56, 24, 0, 25}},
      {"12:34:56:78", 0, {12, 34, 56, 0, 0, 0}},
      {"12:34:56:78", -25, {12, 34, 56, 0, 0, -25}},
      {"12:34:56:78", INT32_MIN, {12, 34, 56, 0, 0, INT32_MIN}},
      {"12-34-56-07", 25, {12, 34, 56, 7, 0, 25}},
      {"12:34:56.07", 25, {12, 34, 56, 7, 0, 25}},
      {"24:00:00:00", 25, {23, 0, 0, 0, 0, 25}},
      {" 1:-5:+7: 3", 25, {1, 0, 7, 3, 0, 25}},
      {"\xc3\xa9" "0:00:00:0", 25, {0, 0, 0, 0, 0, 25}},          // 10 UTF-16 units
      {"\xc3\xa9" "1:00:00:00", 25, {0, 0, 0, 0, 0, 25}},         // 11 units, "é1" is no number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TimecodeText tc = timecodeFromString(c.text, c.fps);
    EXPECT_EQ(tc.hours, c.expected.hours);
    EXPECT_EQ(tc.minutes, c.expected.minutes);
    EXPECT_EQ(tc.seconds, c.expected.seconds);
    // The upper bound is fps - 1, so 78 at 25 becomes 24. Rates of zero or below give 0, and the
    // INT32_MIN row covers the rate where that subtraction would overflow.
    EXPECT_EQ(tc.frames, c.expected.frames);
    EXPECT_EQ(tc.dropFrame, c.expected.dropFrame);
    EXPECT_EQ(tc.fps, c.expected.fps);
  }
}

TEST(TimecodeText, FrameCounts) {
  EXPECT_EQ(timecodeFieldsToFrames(0, 1, 0, 2, 30, true), 1800u);
  // Ten minutes are 18000 labels at 30, less 2 for each of the nine minutes that skip: 18000 - 18
  // = 17982.
  EXPECT_EQ(timecodeFieldsToFrames(0, 10, 0, 0, 30, true), 17982u);
  EXPECT_EQ(timecodeFieldsToFrames(1, 0, 0, 0, 25, false), 90000u);
  EXPECT_EQ(timecodeFieldsToFrames(0, 1, 0, 0, 25, true), 1498u);
  EXPECT_EQ(timecodeFieldsToFrames(0, 0, 0, 0, 0, false), 0u);
  // At 60 each skipping minute loses 4 labels: 1439 minutes less 143 tenth ones is 1296, and
  // 5183969 - 1296 * 4 = 5178785.
  EXPECT_EQ(timecodeFieldsToFrames(23, 59, 59, 29, 60, true), 5178785u);
  // Unsigned arithmetic wraps.
  EXPECT_EQ(timecodeFieldsToFrames(-1, 0, 0, 0, 25, false), static_cast<uint32_t>(-90000));
  EXPECT_EQ(timecodeFromString("00:10:00;00", 30).toFrames(), 17982u);
}

// Drop-frame counting skips the first frame numbers of every minute that is
// not a multiple of ten: those labels name no frame.
TEST(TimecodeText, LabelsDropFrameSkipsNameNoFrame) {
  const struct {
    const char* text;
    int32_t fps;
    // False needs the semicolon, second 0, a minute not divisible by ten and a frame below the
    // skip count, which is 2 at 30 but 4 at 60.
    bool namesAFrame;
  } cases[] = {
      {"00:01:00;00", 30, false}, {"00:01:00;01", 30, false}, {"00:01:00;02", 30, true},
      {"00:11:00;01", 30, false}, {"23:59:00;00", 30, false}, {"00:10:00;00", 30, true},
      {"01:00:00;00", 30, true},  {"00:00:00;00", 30, true},  {"00:01:01;00", 30, true},
      {"00:01:00;03", 60, false}, {"00:01:00;04", 60, true},  {"00:01:00:00", 30, true},
      {"00:01:00;01", 25, false}, {"00:01:00;00", 0, true},
  };
  for (const auto& c : cases) {
    // The rate is part of the trace because "00:01:00;00" appears at both 30 and 0 with opposite
    // answers.
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.fps));
    EXPECT_EQ(timecodeFromString(c.text, c.fps).namesAFrame(), c.namesAFrame);
  }
}

}  // namespace
