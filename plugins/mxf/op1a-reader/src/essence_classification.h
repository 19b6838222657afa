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
  // AVC-Intra told by its class: a constant-size file's frame size picks
  // the quality.
  bool qualityBySize = false;
};

// in carries the descriptor's width, height and interlace; rateNumerator is
// in thousandths (25000 for 25 frames per second). Reads frame 0 at most;
// what only the whole index tells is left to settleIndexedClass (the
// layout code stays 0, the quality of qualityBySize the variable-size one).
EssenceClass classifyEssence(Op1aReader& core, const EssenceClass& in, int32_t rateNumerator, int32_t rateDenominator);

// True when the layout code or the quality of the class needs the index.
bool needsIndex(const EssenceClass& c);

// The quality by frame size and the layout code (how regular the content
// packages are), from the index of core.
void settleIndexedClass(Op1aReader& core, EssenceClass& c);

}  // namespace vorlan::op1a
