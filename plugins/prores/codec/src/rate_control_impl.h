/*
 * Brings a whole picture under its byte budget with one or two calls of the caller's coding pass.
 * On entry the slices must hold the sizes and statistics of a count at pic.firstIndex, because
 * every estimate starts from them. Slices that are cheap for their area keep a fine scale and the
 * others get one common index; if the written result is still too big, the large slices are coded
 * again in mode 4 with a byte budget each.
 */
#pragma once
// Picture control (a template over the caller's coding pass).
#include <algorithm>

namespace prores {

int64_t prPow3Fixed(int i);  // 65536 x 3^(i/1024)

template <class Slice, class Pass>
void prRateControlPicture(std::vector<Slice>& slices, const PrRatePicture& pic, Pass&& runPass) {
  int64_t colour = 0;
  for (const auto& s : slices) colour += s.colourBytes();
  if (colour <= pic.budget) {
    for (auto& s : slices) s.write = true;
    runPass();
    return;
  }
  const int64_t perMb = pic.macroblocks > 0 ? pic.target / pic.macroblocks : 0;
  auto threshold = [&](int step) {
    return step == 1 ? perMb / 5 : step == 2 ? perMb / 4 : step == 3 ? perMb / 3 : step == 4 ? perMb / 2 : perMb;
  };
  const int64_t g = prScaleOfIndex(pic.firstIndex);
  int64_t f = threshold(1);
  for (auto& s : slices) {
    // The threshold is per macroblock. A target of 96000 bytes over 800 macroblocks gives 120 each
    // and 24 for step 1, so a slice of 8 macroblocks keeps the first index below 192 bytes.
    if (s.colourBytes() >= (f << s.log2Mbs)) {
      s.index = 0;
      s.assigned = 0;
    } else {
      s.index = pic.firstIndex;
      s.assigned = s.colourBytes();
    }
    s.rows[0] = {{s.sizes[0], s.sizes[1], s.sizes[2]}, s.colourBytes()};
  }
  int j = 0;
  int64_t gj = g, sum = 0;
  for (;;) {
    ++j;
    gj *= 3;
    f = threshold(j);
    sum = 0;
    for (auto& s : slices) {
      if (s.index > 0) {
        // A slice that was small enough at the previous step is settled there, at scale gj / 3,
        // and counts with that size from now on.
        sum += s.assigned;
      } else if (s.rows[j - 1].total < (f << s.log2Mbs)) {
        s.index = prIndexOfScale(int(std::clamp<int64_t>(gj / 3, 1, 512)));
        s.assigned = s.rows[j - 1].total;
        sum += s.assigned;
      } else {
        s.rows[j] = prEstimateSliceSize(s, j);
        sum += s.rows[j].total;
      }
    }
    // The limit of 7 keeps s.rows[j] inside its eight entries; beyond scale 512 there is nothing
    // coarser to try.
    if (sum <= pic.target || gj >= 512 || j >= 7) break;
  }
  int common;
  if (sum > pic.target) {
    common = prIndexOfScale(512);
  } else {
    int64_t m = 0, c = 0, l = 0;
    // m is what the settled slices take; c and l are the undecided ones at the last two steps,
    // which bracket the common scale.
    for (const auto& s : slices) {
      if (s.index > 0) {
        m += s.assigned;
      } else {
        c += s.rows[j - 1].total;
        l += s.rows[j].total;
      }
    }
    const int64_t t = prInterpolateScale(pic.target - m, gj / 3, c, gj, l);
    const int64_t b = c < pic.budget - m ? 65536 : prInterpolateScale(pic.budget - m, gj / 3, c, gj, l);
    common = prIndexOfScale(int(prRoundedScale(t)));
    // Rounding the scale may land below what the budget itself needs, in which case one index
    // coarser is taken.
    if (b > int64_t(prScaleOfIndex(common)) * 65536 && common < 224) ++common;
    common = std::clamp(common, 1, 224);
  }
  for (auto& s : slices) {
    if (s.index == 0) s.index = common;
    s.write = true;
  }
  runPass();

  int64_t written = 0;
  for (const auto& s : slices) written += s.colourBytes();
  if (written <= pic.budget) return;
  // Over budget: the large slices share what the small ones leave.
  int64_t small = 0, dc = 0;
  // f still holds the threshold of the last step tried, now compared with the bytes really
  // written.
  for (const auto& s : slices) {
    if (s.colourBytes() < (f << s.log2Mbs))
      small += s.colourBytes();
    else
      dc += s.dcBytes();
  }
  bool withDc = small + dc < pic.target;
  const int64_t total = withDc ? small + dc : small;
  // Also keeps the divisor below above zero.
  if (written <= total) return;
  const int64_t r = (pic.target - total) * 65536 / (written - total);
  int64_t shares = 0;
  for (auto& s : slices) {
    if (s.colourBytes() < (f << s.log2Mbs)) {
      s.budget = s.colourBytes();
      s.assigned = -1;  // small: left as it is
      continue;
    }
    const int64_t base = withDc ? s.dcBytes() : 0;
    const int64_t share = base + (s.colourBytes() - base) * r / 65536;
    s.assigned = int(share);
    shares += share;
  }
  const int64_t rest = pic.budget - small;
  if (shares <= 0 || rest <= 0) return;
  // Shares were measured against the target and are stretched to the budget. With 8000 shared and
  // 8800 left, a slice assigned 1000 gets 1099, rounded down.
  const int64_t k = rest * 65536 / shares;
  for (auto& s : slices) {
    if (s.assigned < 0) {
      s.mode = 0;
      s.write = false;
      continue;
    }
    s.budget = int(int64_t(s.assigned) * k / 65536);
    s.mode = 4;
    s.write = true;
  }
  runPass();
}

}  // namespace prores
