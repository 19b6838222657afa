#pragma once
// The picture essence of an OP1a file as the engine names it: codec,
// quality, the pixel format decoders deliver and, where the frame itself
// says so, its size and interlace; then the layout code.
#include <cstdint>

#include "op1a_reader.h"

namespace vorlan::op1a {

struct EssenceClass {
  int32_t codec = -1;
  int32_t quality = -1;
  int32_t pixelFormat = -1;
  int32_t width = 0;
  int32_t height = 0;
  int32_t interlaced = 0;
  int32_t layoutCode = 0;
};

// in carries the descriptor's width, height and interlace; rateNumerator is
// in thousandths (25000 for 25 frames per second).
EssenceClass classifyEssence(Op1aReader& core, const EssenceClass& in, int32_t rateNumerator, int32_t rateDenominator);

}  // namespace vorlan::op1a
