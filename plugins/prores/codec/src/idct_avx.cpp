// AVX form of the single-precision full-size inverse transform.
#include "transforms.h"

namespace prores::simd {

void inverseDct8x8Avx(const int16_t* c, int16_t* out, int precision, const int16_t* f) {
  prInverseDct8x8FloatC(c, out, precision, f);
}

}  // namespace prores::simd
