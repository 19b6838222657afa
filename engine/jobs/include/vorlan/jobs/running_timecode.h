#pragma once
// The running time code of a job: a frame count that wraps to 0 after the
// last frame of a 24-hour day at the job's time-code rate and drop flag.
#include <cstdint>

#include "trv/glue/timecode.h"

namespace vorlan::jobs {

class RunningTimecode {
 public:
  RunningTimecode(uint32_t start, int32_t rate, bool drop) : day_(trv::framesPerDay(rate, drop)), value_(start) {}

  // The current value, then one frame on (a rate of 0 has no day to wrap at).
  uint32_t next() {
    const uint32_t current = value_;
    value_ = day_ > 0 && static_cast<int64_t>(value_) + 1 > day_ - 1 ? 0 : value_ + 1;
    return current;
  }
  uint32_t value() const { return value_; }
  int64_t day() const { return day_; }

 private:
  int64_t day_;
  uint32_t value_;
};

}  // namespace vorlan::jobs
