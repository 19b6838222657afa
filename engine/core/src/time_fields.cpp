#include "vorlan/core/time_fields.h"

#include <time.h>

namespace vorlan::core {

TimeFields localTimeFields() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  TimeFields t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hours = local.tm_hour;
  t.minutes = local.tm_min;
  t.seconds = local.tm_sec;
  t.frames = static_cast<int32_t>(now.tv_nsec / 1000000);
  return t;
}

}  // namespace vorlan::core
