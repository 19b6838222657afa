/*
 * Translates values found in a movie into the codes the file info reports, by searching small
 * constant tables. The functions share no changing state and can be called in any order. Input
 * without a match gets a fixed fallback or, for DNx, the caller's own value.
 */
#include "file_info_tables.h"

#include <cmath>
#include <cstring>

namespace vorlan::mov {

namespace {

// One row serves three separate code spaces, so a 0 in a column may just mean that this code is
// not mapped there.
struct ColourRow {
  int32_t code, primaries, transfer, matrix;
};

constexpr ColourRow kColourRows[] = {
    {0, 0, 0, 6},    {1, 4, 3, 3},    {2, 1, 1, 1},    {4, 10, 15, 8},  {5, 3, 16, 9},
    {6, 2, 2, 2},    {7, 11, 4, 4},   {8, 12, 7, 5},   {9, 5, 17, 7},   {10, 6, 18, 10},
    {11, 13, 9, 11}, {12, 8, 6, 12},  {13, 0, 14, 13}, {14, 0, 19, 14}, {15, 0, 20, 0},
    {16, 0, 11, 0},  {17, 0, 8, 0},   {18, 0, 12, 0},  {22, 14, 0, 0},
};

// The template argument picks the column: code 16 gives 11 as a transfer and 0 as primaries.
template <int32_t ColourRow::*Column>
int32_t mapColour(int32_t code) {
  if (code == -1) return -1;
  for (const auto& row : kColourRows)
    if (row.code == code) return row.*Column;
  return 0;
}

struct DnxRow {
  int32_t id;
  int32_t byRate[5];  // 24000, 25000, 30000, 50000, 60000; 0: no value
};

constexpr DnxRow kDnxRows[] = {
    {1235, {118, 119, 120, 122, 123}}, {1237, {106, 107, 108, 112, 113}}, {1238, {109, 110, 111, 114, 115}},
    {1241, {0, 119, 120, 0, 0}},       {1242, {0, 107, 108, 0, 0}},       {1243, {0, 110, 111, 0, 0}},
    {1250, {116, 116, 117, 118, 120}}, {1251, {104, 104, 105, 109, 111}}, {1252, {102, 102, 103, 106, 108}},
    {1253, {100, 100, 101, 103, 104}},
};

constexpr int32_t kPresets[4][8] = {
    {15000, 30000, 7500, 3000, 32000, 16500, 15635, 16450},
    {8500, 39850, 6550, 2300, 35400, 14600, 15635, 16450},
    {13250, 34500, 7500, 3000, 34000, 16000, 15700, 17550},
    {13250, 34500, 7500, 3000, 34000, 16000, 15635, 16450},
};

}  // namespace

int32_t colourPrimariesFromH273(int32_t code) { return mapColour<&ColourRow::primaries>(code); }
int32_t transferFromH273(int32_t code) { return mapColour<&ColourRow::transfer>(code); }
int32_t matrixFromH273(int32_t code) { return mapColour<&ColourRow::matrix>(code); }

// Compares the quotient, so unreduced ratios match too: 1440/1080 is 4/3 and gives 7. Zero v is
// handled before the division.
int32_t pixelAspectCode(int32_t h, int32_t v) {
  if (h == 0 && v == 0) return 0;
  if (v == 0) return -1;
  const double x = static_cast<double>(h) / v;
  static const struct {
    double ratio;
    int32_t code;
  } kRatios[] = {{1.0, 3},      {8.0 / 9, 1},   {10.0 / 11, 2}, {59.0 / 54, 4}, {32.0 / 27, 5}, {4.0 / 3, 7},
                 {40.0 / 33, 6}, {118.0 / 81, 8}, {1.5, 9},      {16.0 / 9, 10}, {2.0, 11}};
  for (const auto& r : kRatios)
    if (std::fabs(x - r.ratio) < 0.0001) return r.code;
  return -1;
}

// Codec 3 counts down from the id: 1270 gives 204 and 1274 gives 200. Otherwise the row and rate
// decide: 1235 at 25000 gives 119, while 1241 at 24000 holds 0 and returns the caller's quality.
int32_t dnxQuality(int32_t codec, int32_t id, int32_t rate, int32_t quality) {
  if (codec == 3) return id >= 1270 && id <= 1274 ? 204 - (id - 1270) : quality;
  if (id == 1244 || id == 1258 || id == 1259 || id == 1260) return -1;
  if (id == 1256) return 124;
  static const int32_t kRates[5] = {24000, 25000, 30000, 50000, 60000};
  for (const auto& row : kDnxRows) {
    if (row.id != id) continue;
    for (int i = 0; i < 5; ++i)
      if (kRates[i] == rate && row.byRate[i] != 0) return row.byRate[i];
    return quality;
  }
  return quality;
}

// All eight numbers must match exactly. The row's position sets the answer (row 0 gives 2), so
// reordering rows changes results.
int32_t masteringPreset(bool present, const int32_t c[8]) {
  if (!present) return -1;
  for (int p = 0; p < 4; ++p)
    if (std::memcmp(kPresets[p], c, sizeof kPresets[p]) == 0) return p + 2;
  return 1;
}

}  // namespace vorlan::mov
