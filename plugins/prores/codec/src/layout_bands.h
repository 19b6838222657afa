#pragma once
// A picture in a caller's layout coded or decoded a macroblock row at a
// time: each row job converts its rows between the layout and its worker's
// band of planes while they are still in the cache.
#include <prores/prores.h>

#include <cstddef>

namespace prores {

// Y', Cb, Cr (and alpha) planes of `rows` rows laid out one after another
// from base (prPlaneSamples of them).
inline size_t prChromaWidth(int width, int chroma) {
  return chroma == 3 ? size_t(width) : (size_t(width) + 1) / 2;
}
inline size_t prPlaneSamples(int width, int rows, int chroma, bool alpha) {
  return size_t(rows) * (size_t(width) * (alpha ? 2 : 1) + 2 * prChromaWidth(width, chroma));
}
inline PrPlanarImage prLayPlanes(uint16_t* base, int width, int rows, int chroma, bool alpha) {
  const size_t chromaWidth = prChromaWidth(width, chroma);
  const size_t lumaSize = size_t(width) * size_t(rows), chromaSize = chromaWidth * size_t(rows);
  PrPlanarImage planes{};
  planes.plane[0] = base;
  planes.plane[1] = base + lumaSize;
  planes.plane[2] = planes.plane[1] + chromaSize;
  planes.stride[0] = ptrdiff_t(2 * size_t(width));
  planes.stride[1] = planes.stride[2] = ptrdiff_t(2 * chromaWidth);
  if (alpha) {
    planes.plane[3] = planes.plane[2] + chromaSize;
    planes.stride[3] = planes.stride[0];
  }
  planes.width = width;
  planes.height = rows;
  planes.chroma = chroma;
  return planes;
}

struct PrLayoutBands {
  const PrImageBuffer* image;
  int matrix;
  uint16_t* bands;     // the first worker's band; the others follow
  size_t bandSamples;  // per worker: the planes of one macroblock row

  // A worker's band, `rows` rows high, of planes laid out in the first band.
  PrPlanarImage band(const PrPlanarImage& planes, int worker, int rows) const {
    uint16_t* at = bands + size_t(worker) * bandSamples;
    PrPlanarImage b = planes;
    for (int p = 0; p < 4; ++p) b.plane[p] = planes.plane[p] ? at + (planes.plane[p] - bands) : nullptr;
    b.height = rows;
    return b;
  }
  // The layout's rows from `first` on, as a picture of their own.
  PrImageBuffer layoutRows(int first, int rows) const {
    PrImageBuffer rowsOnly = *image;
    rowsOnly.base += ptrdiff_t(first) * rowsOnly.stride;
    rowsOnly.height = rows;
    return rowsOnly;
  }
};

}  // namespace prores
