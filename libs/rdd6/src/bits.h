// Most-significant-bit-first fields at any bit position of a byte buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlan::rdd6 {

// Callers check that bit + count lies inside the buffer (count <= 64).
inline uint64_t getBits(const uint8_t* data, size_t bit, unsigned count) {
  uint64_t value = 0;
  for (unsigned i = 0; i < count; ++i, ++bit) value = value << 1 | ((data[bit >> 3] >> (7 - (bit & 7))) & 1u);
  return value;
}

inline void putBits(uint8_t* data, size_t bit, unsigned count, uint64_t value) {
  for (unsigned i = 0; i < count; ++i, ++bit) {
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit & 7));
    if ((value >> (count - 1 - i)) & 1u) {
      data[bit >> 3] |= mask;
    } else {
      data[bit >> 3] &= static_cast<uint8_t>(~mask);
    }
  }
}

}  // namespace vorlan::rdd6
