#pragma once
// Eight signed 32-bit fields shared by time codes and the local clock: for a
// time code the date fields are 0 and frames counts frames; for the clock
// frames holds the milliseconds and the drop flag is 0.
#include <cstdint>

namespace vorlan::core {

struct TimeFields {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int32_t hours = 0;
  int32_t minutes = 0;
  int32_t seconds = 0;
  int32_t frames = 0;
  int32_t dropFlag = 0;
};

// The local clock: year, month 1-12, day, hours, minutes, seconds, and the
// milliseconds in frames.
TimeFields localTimeFields();

}  // namespace vorlan::core
