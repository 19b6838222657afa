/*
 * Turns the transform blocks of one slice into levels and then into a coded slice. The quantiser
 * table is built first and kept while scale and matrix index stay the same; quantising picks its
 * luma or chroma half by block position, and writing codes luma, Cb and Cr one after another
 * behind the header. Blocks and levels share one layout, so both steps need the same block counts.
 */
#include "slice_encoder.h"

#include <algorithm>

#include "frame_syntax.h"
#include "transforms.h"

namespace prores {

void prBuildQuantTable(PrQuantTable& t, int scale, int matrixIndex) {
  if (t.scale == scale && t.matrixIndex == matrixIndex) return;
  const uint8_t* luma = prDefaultLumaMatrix(matrixIndex);
  const uint8_t* chroma = prDefaultChromaMatrix(matrixIndex);
  for (int i = 0; i < 64; ++i) {
    t.luma[i] = prQuantReciprocal(luma[i], scale);
    t.chroma[i] = prQuantReciprocal(chroma[i], scale);
  }
  t.scale = scale;
  t.matrixIndex = matrixIndex;
}

void prQuantizeSlice(const PrSliceBlocks& b, const PrQuantTable& t, int16_t* levels) {
  const int total = b.lumaBlocks + 2 * b.chromaBlocks;
  for (int i = 0; i < total; ++i)
    prQuantizeBlock(b.coefficients + 64 * i, levels + 64 * i, i < b.lumaBlocks ? t.luma : t.chroma);
}

void prWriteSlice(PrRateSlice& s, const int16_t* levels, const PrSliceBlocks& b, const uint8_t* scan, int index,
                  int alphaSize, uint8_t* out, size_t capacity, const int* budgets) {
  const int h = s.headerSize;
  const int64_t t = 65541 - int64_t(alphaSize) - h;
  // Without budgets the rooms are shares of t: no alpha and an 8-byte header give t = 65533, so
  // luma gets 32760 and each chroma component 16383.
  const int64_t rooms[3] = {budgets ? budgets[0] : t / 2 - 6, budgets ? budgets[1] : t / 4, budgets ? budgets[2] : t / 4};
  const int64_t cap = int64_t(capacity);
  out[0] = uint8_t(h << 3);
  out[1] = uint8_t(index);
  const int16_t* comp[3] = {levels, levels + 64 * b.lumaBlocks, levels + 64 * (b.lumaBlocks + b.chromaBlocks)};
  const int counts[3] = {b.lumaBlocks, b.chromaBlocks, b.chromaBlocks};
  int64_t used = 0, allowance = 0;
  for (int c = 0; c < 3; ++c) {
    // Bytes one component leaves unused pass to the next: rooms of 100 and 40 with 70 luma bytes
    // let Cb use 70.
    allowance = c == 0 ? rooms[0] : rooms[c] + allowance - s.sizes[c - 1];
    const int64_t room = std::max<int64_t>(0, std::min(allowance, cap - used - h));
    const size_t n = prEncodeComponent(out + h + used, size_t(room), comp[c], counts[c], scan, &s.stats[c]);
    s.sizes[c] = int(n);
    used += int64_t(n);
  }
  writeBe16(out + 2, uint32_t(s.sizes[0]));
  writeBe16(out + 4, uint32_t(s.sizes[1]));
  if (h >= 8) writeBe16(out + 6, uint32_t(s.sizes[2]));
  s.coded = h + int(used);
}

}  // namespace prores
