#pragma once
// Fixed-width and Exp-Golomb reads of H.264 parameter sets and slice
// headers over a NAL bit reader, stopping at the end of the data: a read
// that runs past it marks the reader as failed and gives 0.
#include <cstdint>

#include "vorlan/bitstream/bit_reader.h"

namespace vorlan::bitstream {

class GolombReader {
 public:
  explicit GolombReader(NalBitReader& reader) : r_(reader) {}
  bool failed() const { return failed_; }

  // n is 0 to 32: more than 24 bits are read in two parts.
  uint32_t bits(int32_t n) {
    if (n > 24) {
      const uint32_t high = bits(n - 16);
      return (high << 16) | bits(16);
    }
    if (n == 0) return 0;
    if (r_.bitCount < n) failed_ = true;
    return nalBitReaderGetBits(&r_, n);
  }

  uint32_t ue() {
    int32_t zeros = 0;
    while (!failed_ && bits(1) == 0) {
      if (++zeros > 31) failed_ = true;
    }
    if (failed_) return 0;
    return zeros == 0 ? 0 : ((1u << zeros) - 1 + bits(zeros));
  }

  int32_t se() {
    const uint32_t k = ue();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }

  // Reads past a scaling list of size entries. A step outside -128 to 127
  // (which no valid stream has) is noted, and the list is followed on
  // modulo 256 all the same.
  void scalingList(int32_t size) {
    int32_t last = 8;
    int32_t next = 8;
    for (int32_t j = 0; j < size && !failed_; ++j) {
      if (next != 0) {
        const int64_t delta = se();
        if (delta < -128 || delta > 127) scaleOutOfRange_ = true;
        next = static_cast<int32_t>(((last + delta) % 256 + 256) % 256);
      }
      last = next == 0 ? last : next;
    }
  }
  bool scaleOutOfRange() const { return scaleOutOfRange_; }

 private:
  NalBitReader& r_;
  bool failed_ = false;
  bool scaleOutOfRange_ = false;
};

}  // namespace vorlan::bitstream
