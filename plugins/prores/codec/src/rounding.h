#pragma once
// Float-to-integer results of the kernels round half to even whatever the
// caller's mode: the SSE control word is set for the length of a job and
// restored afterwards.
#include <xmmintrin.h>

namespace prores {

class PrRoundingScope {
 public:
  PrRoundingScope() : saved_(_mm_getcsr()) {
    // Round to nearest (RC = 00), no flush-to-zero, no denormals-are-zero.
    _mm_setcsr((saved_ & ~(0x6000u | 0x8000u | 0x0040u)));
  }
  ~PrRoundingScope() { _mm_setcsr(saved_); }
  PrRoundingScope(const PrRoundingScope&) = delete;
  PrRoundingScope& operator=(const PrRoundingScope&) = delete;

 private:
  unsigned saved_;
};

}  // namespace prores
