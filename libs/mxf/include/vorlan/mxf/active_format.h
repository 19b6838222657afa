#pragma once
// The ActiveFormatDescriptor item of a picture descriptor holds an AFD code
// (SMPTE ST 2016-1) as bits 6 to 3 and the 16:9 flag as bit 2; bits 7, 1 and
// 0 are reserved and stay 0.
#include <cstdint>

namespace vorlan::mxf {

constexpr uint8_t activeFormatByte(int64_t code, bool wide) {
  return static_cast<uint8_t>(((static_cast<uint64_t>(code) & 0x0F) << 3) | (wide ? 4u : 0u));
}

// Whether a picture of this aspect ratio (or, without one, of these pixel
// dimensions) is wider than 4:3.
constexpr bool widerThanFourByThree(int64_t numerator, int64_t denominator) {
  return numerator > 0 && denominator > 0 && 3 * numerator > 4 * denominator;
}

}  // namespace vorlan::mxf
