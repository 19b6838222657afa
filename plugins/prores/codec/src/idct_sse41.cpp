// SSE4.1 forms of the integer inverse transform and the forward transform.
#include "transforms.h"

namespace prores::simd {

void inverseDct8x8Sse41(const int16_t* c, int16_t* out, int precision, const int16_t* f) {
  prInverseDct8x8C(c, out, precision, f);
}

void forwardDctSse41(int16_t* block) { prForwardDctC(block); }

}  // namespace prores::simd
