#pragma once
// Value types of header metadata items.
#include <array>
#include <cstdint>

namespace vorlan::mxf {

using Uuid = std::array<uint8_t, 16>;
using Umid = std::array<uint8_t, 32>;

struct Rational {
  int32_t numerator = 0;
  int32_t denominator = 0;
  friend bool operator==(const Rational&, const Rational&) = default;
};

struct Timestamp {
  int16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint8_t quarterMilliseconds = 0;  // units of 4 ms
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

struct ProductVersion {
  uint16_t major = 0, minor = 0, patch = 0, build = 0, release = 0;
  friend bool operator==(const ProductVersion&, const ProductVersion&) = default;
};

}  // namespace vorlan::mxf
