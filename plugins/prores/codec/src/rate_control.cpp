/*
 * Predicts how many bytes a slice would take at a coarser quantiser scale and picks the scale and
 * component budgets for a slice that is too big. One step of the model stands for a scale three
 * times larger, and prEstimateSliceSize works from the statistics of the slice's last count
 * without coding it again. The two interpolation functions fill in between steps, one from size to
 * scale and the other from scale to size. Fractions are 16.16 integers looked up in tables shared
 * by all callers.
 */
#include "rate_control.h"

#include <array>
#include <cmath>

namespace prores {
namespace {

constexpr int64_t kLevelWeights[8] = {131072, 140247, 202506, 79953, 213647, 148111, 297533, 32768};

struct Tables {
  std::array<int64_t, 1024> sqrtT{}, pow3{}, log3{};
  Tables() {
    for (int i = 0; i < 1024; ++i) {
      const double x = i / 1024.0;
      sqrtT[i] = std::llround(65536.0 * std::sqrt(x));
      pow3[i] = std::llround(65536.0 * std::pow(3.0, x));
      log3[i] = i == 0 ? 0 : std::llround(65536.0 * std::log(x) / std::log(3.0));
    }
  }
};
const Tables& tables() {
  // Built on the first call; C++ initialises a local static once even if several threads arrive
  // together.
  static const Tables t;
  return t;
}

inline int tableIndex(int64_t v) { return int(std::clamp<int64_t>(v, 0, 1023)); }

}  // namespace

int64_t prPow3Fixed(int i) { return tables().pow3[tableIndex(i)]; }

int64_t prRateTableEntry(PrRateTable table, int index) {
  const Tables& t = tables();
  const int i = tableIndex(index);
  return table == PrRateTable::kSqrt ? t.sqrtT[i] : table == PrRateTable::kPow3 ? t.pow3[i] : t.log3[i];
}

int64_t prRoundedScale(int64_t t) {
  // The nearest integer only selects the granularity; the rounding then starts again from t. So
  // 45.0 gives (45 + 1) / 2 = 23 and scale 46, and 130.0 gives (130 + 2) / 4 = 33 and scale 132.
  const int64_t nearest = (t + 32768) >> 16;
  int64_t scale;
  if (nearest > 128)
    scale = ((t + 2 * 65536) >> 18) * 4;
  else if (nearest >= 37)
    scale = ((t + 65536) >> 17) * 2;
  else
    scale = nearest;
  return std::clamp<int64_t>(scale, 1, 512);
}

int PrRateSlice::dcBytes() const {
  int n = 0;
  for (const auto& s : stats) n += (s.dcBits + 7) / 8;
  return n;
}

PrSizeEstimate prEstimateSliceSize(const PrRateSlice& slice, int a) {
  const Tables& t = tables();
  PrSizeEstimate e;
  for (int c = 0; c < 3; ++c) {
    const PrComponentStats& s = slice.stats[c];
    const int64_t blocks = c == 0 ? (int64_t(4) << slice.log2Mbs) : slice.chromaBlocks;
    // Each step saves two bits per DC change, down to a floor of two bits per block, or dcBits
    // itself if that is smaller. With 16 luma blocks, 100 DC bits and 10 changes, step 3 gives
    // max(100 - 60, 32) = 40.
    const int64_t dc = std::max<int64_t>(s.dcBits - 2 * int64_t(a) * s.dcChanges, std::min<int64_t>(2 * blocks, s.dcBits));
    int64_t runs = 0;
    const int64_t z = s.histogram[0];
    if (z > 0) {
      const int64_t y = a < 8 ? s.histogram[a] : 0;
      const int64_t r = std::min<int64_t>(y * 65536 / z, 45875);
      const int64_t sq = t.sqrtT[tableIndex((r + 32) >> 6)];
      const int64_t x = (z - y) * (z + y + 1) * 65536 / (2 * z * (y + 1));
      runs = (((sq * x + 32768) >> 16) * y + 32768 + int64_t(s.runBits) * 65536 * y / z) >> 16;
      runs = std::min<int64_t>(runs, s.runBits);
    }
    int64_t levels = 0;
    // Coarser by a steps, the counts slide down a buckets and those below a drop out. The weights
    // are bits in 16.16, so 131072 counts as 2 bits.
    for (int k = 0; k + a < 8; ++k) levels += kLevelWeights[k] * s.histogram[a + k];
    levels = (levels + 32768) >> 16;
    // The size last measured is an upper limit, so a step cannot predict growth.
    const int64_t bytes = std::min<int64_t>((dc + runs + levels + 7) / 8, slice.sizes[c]);
    e.component[c] = int(bytes);
    e.total += int(bytes);
  }
  return e;
}

int64_t prInterpolateScale(int64_t target, int64_t low, int64_t sizeLow, int64_t high, int64_t sizeHigh) {
  if (sizeLow > sizeHigh) {
    // Sizes are taken as linear in log3 of the scale. From scale 4 at 1000 bytes to 12 at 600, a
    // target of 800 gives f = 0.5 and 4 x 3^0.5, about 6.93.
    const int64_t f = (sizeLow - target) * 65536 / (sizeLow - sizeHigh);
    return low * tables().pow3[tableIndex((f + 32) >> 6)];
  }
  return high * 65536;
}

int64_t prInterpolateSize(int64_t q, int64_t p, int64_t c, int64_t d) {
  // Outside the step from p to 3p the end sizes are returned as they are. Inside it log3(p / q) is
  // negative and pulls the size down from c: p = 4, q = 6, c = 1000 and d = 600 give 853.
  if (q <= p || c == 0 || d == 0) return c;
  if (q >= 3 * p) return d;
  return c + ((tables().log3[tableIndex(((p * 65536 / q) + 32) >> 6)] * (c - d) + 32768) >> 16);
}

bool prPlanBudgetSlice(const PrRateSlice& s, int* index, int budgets[3]) {
  const int b = s.budget;
  // On false neither index nor budgets has been written.
  if (s.coded <= s.headerSize + b) return false;
  const int assigned = s.assigned;
  const int64_t q0 = prScaleOfIndex(s.index);
  PrSizeEstimate rows[8];
  rows[0] = {{s.sizes[0], s.sizes[1], s.sizes[2]}, s.colourBytes()};
  int64_t q = q0;
  int found = -1, last = 0;
  for (int step = 1; q < 512 && step < 8; ++step) {
    q *= 3;
    rows[step] = prEstimateSliceSize(s, step);
    last = step;
    if (rows[step].total <= assigned) {
      found = step;
      break;
    }
  }
  int scale;
  int64_t expected[3];
  if (found > 0) {
    const int64_t fixed = prInterpolateScale(assigned, q / 3, rows[found - 1].total, q, rows[found].total);
    scale = prScaleOfIndex(prIndexOfScale(int(std::clamp<int64_t>((fixed + 32768) >> 16, 1, 512))));
    for (int c = 0; c < 3; ++c)
      expected[c] = prInterpolateSize(scale, q / 3, rows[found - 1].component[c], rows[found].component[c]);
  } else {
    // No step reached the assigned size, so the coarsest scale is used and the last row only
    // serves to set the proportions between components.
    scale = 512;
    for (int c = 0; c < 3; ++c) expected[c] = rows[last].component[c];
  }
  *index = prIndexOfScale(scale);
  int dc[3];
  int dcSum = 0;
  for (int c = 0; c < 3; ++c) dcSum += dc[c] = (s.stats[c].dcBits + 7) / 8;
  // If the DC bytes fit, each component gets its own first and only the rest is shared by expected
  // size; otherwise the whole budget is shared.
  const bool reserve = dcSum < b;
  const int64_t sumExpected = expected[0] + expected[1] + expected[2];
  const int64_t k = sumExpected > 0 ? int64_t(b - (reserve ? dcSum : 0)) * 65536 / sumExpected : 0;
  budgets[1] = int((expected[1] * k + 32768) / 65536) + (reserve ? dc[1] : 0);
  budgets[2] = int((expected[2] * k + 32768) / 65536) + (reserve ? dc[2] : 0);
  // Luma takes the remainder, so the three always add up to b whatever the rounding. With b = 500,
  // DC 40, 20, 20 and expected 300, 100, 100, each chroma gets 84 + 20 = 104 and luma 292.
  budgets[0] = b - budgets[1] - budgets[2];
  return true;
}

}  // namespace prores
