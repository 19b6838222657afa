#pragma once
// Truncation of a floating-point value to int32_t that saturates at the
// type's bounds (and gives 0 for NaN), for values computed from file data.
#include <cmath>
#include <cstdint>

namespace vorlan::mov {

inline int32_t saturatingInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace vorlan::mov
