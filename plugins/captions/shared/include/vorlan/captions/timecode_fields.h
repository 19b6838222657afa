#pragma once
// The time code at the start of a caption file's data line and the splitting
// of such a line into fields.
#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "trv/glue/timecode.h"

namespace vorlan::captions {

// Splits text at any of the separator characters; a run of separators makes
// no empty field. When maxFields is reached, the last field is the rest of
// the text from its next non-separator character.
std::vector<std::string_view> splitFields(std::string_view text, std::string_view separators, size_t maxFields);
void splitFields(std::string_view text, std::string_view separators, size_t maxFields,
                 std::vector<std::string_view>& fields);

// The decimal value of a field's leading digits (0 for none), held below
// 10^9 so that no sum of fields overflows.
int32_t leadingNumber(std::string_view field);

// A time code read from four fields; false when hours pass 99 or minutes or
// seconds pass 59 (the file's own clock cannot hold it).
bool readClockFields(const std::vector<std::string_view>& fields, bool drop, trv::TimeFields* timecode);

// Whether a time code earlier on the clock than the line before it is the
// next day's: the clock went past midnight, from more than half a day
// later to a time that, a day on, comes after that line's.
bool startsNextDay(const trv::TimeFields& previous, const trv::TimeFields& timecode);

// The order of time codes on the clock.
inline auto clockOrder(const trv::TimeFields& t) { return std::tie(t.hours, t.minutes, t.seconds, t.frames); }

// A line's time code counted on into the day the lines before it reached
// (dayHours, 24 a midnight passed): a time code earlier than the line
// before it (previous, null for the first line) that starts the next day
// moves it and dayHours a day on.
void countIntoDay(const trv::TimeFields* previous, trv::TimeFields& timecode, int32_t& dayHours);

// The frame count of a time code at a nominal rate.
inline int64_t frameCount(const trv::TimeFields& timecode, int32_t rate) {
  return trv::timecodeToFrames(timecode, rate);
}

}  // namespace vorlan::captions
