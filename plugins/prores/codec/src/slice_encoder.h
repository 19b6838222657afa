#pragma once
// Quantising and writing (or counting) one slice.
#include <cstddef>
#include <cstdint>

#include "rate_control.h"

namespace prores {

struct PrQuantTable {
  int16_t luma[64];
  int16_t chroma[64];
  int scale = 0;
  int matrixIndex = -1;
};
void prBuildQuantTable(PrQuantTable& table, int scale, int matrixIndex);

// Transform blocks of a slice: 4N luma blocks, then the Cb blocks, then the
// Cr blocks, 64 coefficients each.
struct PrSliceBlocks {
  const int16_t* coefficients;
  int lumaBlocks;
  int chromaBlocks;  // per component
};

// Quantises the blocks into levels (room for all of them).
void prQuantizeSlice(const PrSliceBlocks& blocks, const PrQuantTable& table, int16_t* levels);

// Writes header and colour data into out (capacity bytes); budgets (luma,
// Cb, Cr) or null for the fixed rooms. Records sizes, coded size and stats.
void prWriteSlice(PrRateSlice& slice, const int16_t* levels, const PrSliceBlocks& blocks, const uint8_t* scan,
                  int index, int alphaSize, uint8_t* out, size_t capacity, const int* budgets);

}  // namespace prores
