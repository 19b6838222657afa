// Decoded float audio to little-endian integer PCM of 1 to 4 bytes.
#pragma once

#include <cstdint>

namespace trv::codecs {

// f x (2^(8b-1) - 1) truncated toward zero and held within 1 - M .. M (so at
// 16 bits -32766 to 32767); NaN gives 0. Stores the low b bytes of each of
// count samples, step bytes apart.
void storeFloatSamples(const float* source, int32_t count, uint8_t* destination, int32_t step, int32_t bytes);

int32_t floatToInteger(float f, int32_t bytes);

}  // namespace trv::codecs
