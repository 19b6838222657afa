/*
 * Scales floats to integers and stores one channel per call, with step leaving room for the other
 * channels' interleaved bytes.
 */
#include "pcm_conversion.h"

namespace trv::codecs {

int32_t floatToInteger(float f, int32_t bytes) {
  const int64_t m = (int64_t{1} << (8 * bytes - 1)) - 1;
  // In float the 4-byte m, 2147483647, would round up past int32_t; double holds it exactly.
  const double v = static_cast<double>(f) * static_cast<double>(m);
  if (!(v == v)) return 0;
  if (v >= static_cast<double>(m)) return static_cast<int32_t>(m);
  if (v <= static_cast<double>(1 - m)) return static_cast<int32_t>(1 - m);
  return static_cast<int32_t>(static_cast<int64_t>(v));
}

void storeFloatSamples(const float* source, int32_t count, uint8_t* destination, int32_t step, int32_t bytes) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t v = static_cast<uint32_t>(floatToInteger(source[i], bytes));
    uint8_t* out = destination + static_cast<int64_t>(i) * step;
    // At 2 bytes, -0.5 becomes -16383 and is stored as 01 C0.
    for (int32_t k = 0; k < bytes; ++k) out[k] = static_cast<uint8_t>(v >> (8 * k));
  }
}

}  // namespace trv::codecs
