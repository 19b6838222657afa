// Pixel-layout sizes, profile table and the colour-matrix rule.
#include <prores/prores.h>

#include <algorithm>
#include <limits>

namespace {

struct LayoutSize {
  uint32_t code;
  int bytesTimes3;  // bytes per pixel x 3 (v210: 8/3 per pixel)
};

constexpr LayoutSize kLayouts[] = {
    {kPr2vuy, 6},  {kPrYuvs, 6},  {kPrV210, 8},  {kPrV216, 12}, {kPrW216, 12}, {kPrV408, 12},
    {kPrY408, 12}, {kPrR408, 12}, {kPrY416, 24}, {kPrR4fl, 48}, {kPrArgb32, 12}, {kPrBgra, 12},
    {kPrR10k, 12}, {kPrR210, 12}, {kPrN302, 12}, {kPrL302, 12}, {kPrB64a, 24}, {kPrB64v, 24},
};

struct ProfileRow {
  uint32_t code;
  bool is422;
  bool is4444;
  int quantStart;
  int matrixIndex;
};

constexpr ProfileRow kProfiles[] = {
    {kPrApco, true, false, 8, 4}, {kPrApcs, true, false, 3, 3}, {kPrApcn, true, false, 2, 2},
    {kPrApch, true, false, 1, 1}, {kPrAp4h, false, true, 1, 1}, {kPrAp4x, false, true, 1, 0},
};

// Points into the static table, or is null for an unknown code, which callers have to test.
const ProfileRow* findProfile(uint32_t code) {
  for (const auto& row : kProfiles)
    if (row.code == code) return &row;
  return nullptr;
}

}  // namespace

int prBytesPerPixelTimes3(uint32_t layout) {
  for (const auto& row : kLayouts)
    if (row.code == layout) return row.bytesTimes3;
  return 0;
}

int32_t prRowBytes(int32_t width, uint32_t layout, int32_t scaleSelector) {
  // v210 rows come in units of 48 pixels and 128 bytes, so 1280 pixels need 27 units, or 3456
  // bytes. The scale selector has no effect here.
  if (layout == kPrV210) return (width + 47) / 48 * 128;
  const int bpp3 = prBytesPerPixelTimes3(layout);
  if (bpp3 == 0 || width < 0) return 0;
  // Width is padded to 16 pixels before halving and the byte count to 16 afterwards. For 2vuy,
  // width 100 becomes 112 pixels and 224 bytes, or 112 bytes with selector 2.
  int64_t pixels = (int64_t(width) + 15) / 16 * 16;
  if (scaleSelector == 2) pixels /= 2;
  const int64_t bytes = (pixels * bpp3 / 3 + 15) / 16 * 16;
  // The sum is done in 64 bits and capped at the largest multiple of 16 that int32_t holds, so a
  // huge width cannot wrap negative.
  return int32_t(std::min<int64_t>(bytes, std::numeric_limits<int32_t>::max() & ~15));
}

bool prIsProfile422(uint32_t profile) {
  const auto* row = findProfile(profile);
  return row && row->is422;
}

bool prIsProfile4444(uint32_t profile) {
  const auto* row = findProfile(profile);
  return row && row->is4444;
}

bool prIsKnownProfile(uint32_t profile) { return findProfile(profile) != nullptr; }

// An unknown profile yields 1 and 0, and either output pointer may be null.
void prProfileParameters(uint32_t profile, int32_t* quantStart, int32_t* matrixIndex) {
  const auto* row = findProfile(profile);
  if (quantStart) *quantStart = row ? row->quantStart : 1;
  if (matrixIndex) *matrixIndex = row ? row->matrixIndex : 0;
}

// Header values other than 1, 6 and 9 are replaced by a guess from the height: 719 rows give 6,
// 720 give 1.
int prColourMatrix(int headerMatrix, int height) {
  if (headerMatrix == 1 || headerMatrix == 6 || headerMatrix == 9) return headerMatrix;
  return height < 720 ? 6 : 1;
}
