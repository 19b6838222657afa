#pragma once
// Adaptive Rice / exponential-Golomb coding of the coefficients of one
// colour component of a slice.
#include <cstddef>
#include <cstdint>

#include "bit_io.h"

namespace prores {

// What the rate control learns from coding a component.
struct PrComponentStats {
  int dcChanges = 0;
  int histogram[8] = {};  // non-zero AC levels of magnitude above 0, 1, 4, 13, 40, 121, 364, 1093
  int dcBits = 0;
  int acBits = 0;
  int runBits = 0;
};

// blocks: blockCount blocks of 64 signed levels in natural order, 64 apart.
// Returns the bytes written (the data ends at the last whole code that fits).
size_t prEncodeComponent(uint8_t* out, size_t room, const int16_t* blocks, int blockCount, const uint8_t* scan,
                         PrComponentStats* stats);
// Same walk, bytes only.
size_t prCountComponent(const int16_t* blocks, int blockCount, const uint8_t* scan, PrComponentStats* stats);

// Fills blocks (zeroed by the caller, 64 apart, natural order) from the data;
// stops quietly on damaged or short data. Keeps the first `kept` scan
// positions of every block.
void prDecodeComponent(const uint8_t* data, size_t length, int16_t* blocks, int log2BlockCount, int kept,
                       const uint8_t* scan);

// Quantiser index (1-224) <-> scale (1-512).
inline int prScaleOfIndex(int index) {
  if (index < 1) index = 1;
  if (index > 224) index = 224;
  return index <= 128 ? index : 4 * index - 384;
}
inline int prIndexOfScale(int scale) {
  if (scale < 1) scale = 1;
  if (scale > 512) scale = 512;
  return scale <= 128 ? scale : (scale - 126) / 4 + 128;
}

// One codebook code: value and length for v under a codebook byte.
struct PrCode {
  uint32_t bits;
  int length;
};
PrCode prCodeOf(uint32_t v, uint8_t codebook);

}  // namespace prores
