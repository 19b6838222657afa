// The three float tables of a 3D look-up table and their use on pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlan::filters {

struct LutTables {
  int32_t size = 0;                     // N: lattice points per axis
  std::vector<float> first, second, third;  // N^3 entries, index c1 + N * (c2 + N * c3)
};

// The tables for a pixel format from the file's RGB entries (3 an entry):
// for RGB formats the entries times the format's maximum, for 2vuy and v210
// the Y'CbCr results with the BT.709 conversions folded in. False for a
// format the filter does not transform.
bool buildLutTables(int32_t pixelFormat, int32_t size, const std::vector<float>& rgb, LutTables& tables);

// Transforms height rows of width pixels of the format from in to out
// (both with stride); out already holds a copy of in.
void applyLut(int32_t pixelFormat, const LutTables& tables, const uint8_t* in, uint8_t* out, ptrdiff_t stride,
              int32_t width, int32_t height);

}  // namespace vorlan::filters
