#include "output_format.h"

#include <prores/prores.h>
#include <trv/pixel_format.h>

namespace trvpr {

namespace {

// By source pixel code: the format of 4:4:4 frames, and of any other chroma.
struct SourceRow {
  int32_t full;
  int32_t other;
};
constexpr SourceRow kBySource[16] = {
    {kPixelFormatRgb10, kPixelFormatYuv8},   // 0
    {kPixelFormatRgb10, kPixelFormatYuv8},   // 1 2vuy
    {kPixelFormatRgb10, kPixelFormatYuv10},  // 2 v210
    {kPixelFormatRgb10, kPixelFormatYuv10},  // 3 v216
    {kPixelFormatRgb10, kPixelFormatYuv8},   // 4
    {kPixelFormatRgb10, kPixelFormatYuv8},   // 5
    {kPixelFormatRgb10, kPixelFormatYuv10},  // 6 r4fl (other chroma: see below)
    {kPixelFormatRgb10, kPixelFormatRgb10},  // 7 ARGB32
    {kPixelFormatRgb10, kPixelFormatYuv8},   // 8
    {kPixelFormatRgb10, kPixelFormatRgb10},  // 9 n302
    {kPixelFormatRgb12, kPixelFormatRgb12},  // 10 b64a
    {kPixelFormatRgb10, kPixelFormatYuv8},   // 11
    {kPixelFormatRgb10, kPixelFormatYuv8},   // 12
    {kPixelFormatRgb10, kPixelFormatYuv8},   // 13
    {kPixelFormatRgb16, kPixelFormatRgb12},  // 14 y416
    {kPixelFormatRgb10, kPixelFormatRgb10},  // 15 r210
};

uint32_t layoutOf(int32_t format) {
  switch (format) {
    case kPixelFormatYuv10: return kPrV210;
    case kPixelFormatRgb10: return kPrR210;
    case kPixelFormatRgb12:
    case kPixelFormatRgb16: return kPrB64a;
    default: return kPr2vuy;
  }
}

}  // namespace

OutputFormat chooseOutputFormat(int sourceCode, int chroma) {
  const SourceRow& row = kBySource[sourceCode & 15];
  int32_t format = chroma == 3 ? row.full : row.other;
  if ((sourceCode & 15) == 6 && chroma != 3 && chroma != 2) format = kPixelFormatRgb10;
  return {format, layoutOf(format)};
}

}  // namespace trvpr
