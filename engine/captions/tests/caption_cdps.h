// Padding caption packets as caption encoders send them between captions,
// for tests that rewrite and decode them.
#pragma once

#include <cstdint>
#include <vector>

namespace vorlan::enginecaptions::testcases {

// A CDP of count triplets: field 1 and field 2 null pairs (field 2 only
// above 12 triplets), then empty DTVCC triplets; rate code 4 (29.97), a
// footer and a checksum that makes the bytes sum to 0.
inline std::vector<uint8_t> paddingCdp(int32_t count, uint16_t sequence = 0) {
  std::vector<uint8_t> b = {0x96, 0x69, 0, 0x4F, 0x43, static_cast<uint8_t>(sequence >> 8),
                            static_cast<uint8_t>(sequence), 0x72, static_cast<uint8_t>(0xE0 | count)};
  for (int32_t i = 0; i < count; ++i) {
    if (i == 0) b.insert(b.end(), {0xFC, 0x80, 0x80});
    else if (i == 1 && count > 12) b.insert(b.end(), {0xFD, 0x80, 0x80});
    else b.insert(b.end(), {0xFA, 0x00, 0x00});
  }
  b.insert(b.end(), {0x74, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence), 0});
  b[2] = static_cast<uint8_t>(b.size());
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < b.size(); ++i) sum = static_cast<uint8_t>(sum + b[i]);
  b.back() = static_cast<uint8_t>(-sum);
  return b;
}

inline uint8_t byteSum(const std::vector<uint8_t>& bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  return sum;
}

}  // namespace vorlan::enginecaptions::testcases
