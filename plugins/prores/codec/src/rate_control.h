#pragma once
// Statistical size model and quantiser choice under a picture byte budget.
#include <cstdint>
#include <vector>

#include "entropy.h"

namespace prores {

struct PrSizeEstimate {
  int component[3] = {};
  int total = 0;
};

// What rate control reads and sets on each slice.
struct PrRateSlice {
  int log2Mbs = 0;
  int chromaBlocks = 0;   // blocks per chroma component
  int headerSize = 6;
  // Results of the last count or write.
  int sizes[3] = {};
  int coded = 0;           // header + colour bytes
  PrComponentStats stats[3];
  // Decisions.
  int index = 0;           // quantiser index; 0 undecided
  int assigned = 0;
  int budget = 0;
  int mode = 0;            // 0 fixed index, 4 byte budget
  bool write = false;
  PrSizeEstimate rows[8];

  int colourBytes() const { return coded - headerSize; }
  int dcBytes() const;
};

// The model's tables (1024 entries, 16.16): 65536 sqrt(i/1024),
// 65536 x 3^(i/1024) and 65536 log3(i/1024) (entry 0: 0).
enum class PrRateTable { kSqrt, kPow3, kLog3 };
int64_t prRateTableEntry(PrRateTable table, int index);

PrSizeEstimate prEstimateSliceSize(const PrRateSlice& slice, int step);
int64_t prInterpolateScale(int64_t target, int64_t lowScale, int64_t sizeLow, int64_t highScale, int64_t sizeHigh);
int64_t prInterpolateSize(int64_t scale, int64_t lowScale, int64_t sizeLow, int64_t sizeHigh);

// Picture-level passes. countPass/writePass run one coding pass over all
// slices (every slice coded at its index, or by budget in mode 4).
struct PrRatePicture {
  int64_t budget;  // colour bytes allowed (budget')
  int64_t target;  // colour bytes aimed at (target')
  int macroblocks;
  int firstIndex;
};

// The integer scale of a target scale in 16.16: above 128 to a multiple of
// 4, from 37 to 128 to a multiple of 2, else to the nearest integer (halves
// upward), within 1-512.
int64_t prRoundedScale(int64_t fixedScale);

// Slice is PrRateSlice or a type derived from it.
template <class Slice, class Pass>
void prRateControlPicture(std::vector<Slice>& slices, const PrRatePicture& pic, Pass&& runPass);

// Per-slice budget coding: the scale and component budgets for a slice in
// mode 4 whose coded size exceeds its budget. The scale is searched and
// interpolated against the slice's assigned size (its share of the picture
// target); the byte budget is shared out between the components. Returns
// false when the slice already fits.
bool prPlanBudgetSlice(const PrRateSlice& slice, int* index, int componentBudgets[3]);

}  // namespace prores

#include "rate_control_impl.h"
