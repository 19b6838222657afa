#include "track_format.h"

#include "records.h"
#include "trv/identifiers.h"

namespace vorlan::op1a {
namespace {

// A height class: 1080 (1088 counts), 540 (544 counts) or other.
enum HeightClass { kHd = 0, kHalf = 1, kOther = 2 };
HeightClass heightClass(int32_t h) {
  if (h == 1080 || h == 1088) return kHd;
  if (h == 540 || h == 544) return kHalf;
  return kOther;
}

struct ByHeight {
  int32_t quality;
  int32_t format[3];  // H 1080, H 540, any other H
};

const ByHeight kXdcam[] = {{500, {2, 1, 3}}, {501, {2, 1, 3}}, {502, {5, 4, 8}}, {503, {7, 6, 6}}};
const ByHeight kAvcIntra[] = {{400, {19, 20, 22}}, {401, {17, 18, 21}}};

struct ByQuality {
  int32_t quality;
  int32_t format;
};
const ByQuality kProRes[] = {{0, 101}, {1, 103}, {2, 102}, {3, 104}, {4, 105}, {5, 106}};
const ByQuality kDnxhr[] = {{200, 37}, {201, 38}, {202, 39}, {203, 40}, {204, 41}};
const ByQuality kXavc[] = {{600, 112}, {601, 113}};

// DNxHD rows: quality, exact height, rate (0 any), pixel kind, format.
enum PixelKind { kAnyPixels, kYcbcr, kRgb };
struct DnxRow {
  int32_t quality, height, rate;
  PixelKind pixels;
  int32_t format;
};
const DnxRow kDnxhd[] = {
    {100, 1080, 24, kAnyPixels, 27}, {100, 1080, 25, kAnyPixels, 27}, {101, 1080, 30, kAnyPixels, 27},
    {102, 720, 24, kAnyPixels, 27},  {102, 720, 25, kAnyPixels, 27},  {103, 1080, 50, kAnyPixels, 27},
    {103, 720, 25, kAnyPixels, 24},  {104, 1080, 60, kAnyPixels, 27}, {104, 720, 24, kAnyPixels, 25},
    {104, 720, 25, kAnyPixels, 25},  {105, 720, 30, kAnyPixels, 25},  {106, 1080, 24, kAnyPixels, 29},
    {106, 720, 50, kAnyPixels, 24},  {107, 1080, 25, kAnyPixels, 29}, {107, 540, 25, kAnyPixels, 34},
    {108, 1080, 30, kAnyPixels, 29}, {108, 720, 60, kAnyPixels, 24},  {108, 540, 30, kAnyPixels, 34},
    {109, 1080, 24, kAnyPixels, 30}, {109, 720, 50, kAnyPixels, 25},  {110, 1080, 25, kAnyPixels, 30},
    {110, 540, 25, kAnyPixels, 35},  {111, 1080, 30, kAnyPixels, 30}, {111, 720, 60, kAnyPixels, 25},
    {111, 540, 30, kAnyPixels, 35},  {112, 1080, 50, kAnyPixels, 29}, {113, 1080, 60, kAnyPixels, 29},
    {114, 1080, 50, kAnyPixels, 30}, {115, 1080, 60, kAnyPixels, 30}, {116, 720, 24, kAnyPixels, 26},
    {116, 720, 25, kAnyPixels, 26},  {117, 720, 30, kAnyPixels, 26},  {118, 1080, 24, kAnyPixels, 31},
    {118, 720, 50, kAnyPixels, 26},  {119, 1080, 25, kAnyPixels, 31}, {119, 540, 25, kAnyPixels, 36},
    {120, 1080, 30, kAnyPixels, 31}, {120, 720, 60, kAnyPixels, 26},  {120, 540, 30, kAnyPixels, 36},
    {121, 1080, 24, kRgb, 32},       {122, 1080, 25, kRgb, 32},       {122, 1080, 50, kYcbcr, 31},
    {123, 1080, 30, kRgb, 32},       {123, 1080, 60, kYcbcr, 31},     {124, 0, 0, kAnyPixels, 32},
    {125, 1080, 0, kAnyPixels, 30},  {125, 720, 0, kAnyPixels, 25},   {125, 540, 0, kAnyPixels, 35},
    {126, 1080, 0, kAnyPixels, 29},  {126, 720, 0, kAnyPixels, 24},   {126, 540, 0, kAnyPixels, 34},
    {127, 1080, 0, kAnyPixels, 31},  {127, 720, 0, kAnyPixels, 26},   {127, 540, 0, kAnyPixels, 36},
    {128, 0, 0, kAnyPixels, 27},
};

bool isYcbcr(int32_t pixelFormat) { return pixelFormat == 0 || pixelFormat == 1 || pixelFormat == 2 || pixelFormat == 6; }

template <size_t N>
int32_t byQuality(const ByQuality (&rows)[N], int32_t quality) {
  for (const ByQuality& r : rows)
    if (r.quality == quality) return r.format;
  return kFormatNone;
}

template <size_t N>
int32_t byHeight(const ByHeight (&rows)[N], int32_t quality, int32_t height) {
  for (const ByHeight& r : rows)
    if (r.quality == quality) return r.format[heightClass(height)];
  return kFormatNone;
}

int32_t dnxhd(int32_t quality, int32_t height, int32_t pixelFormat, int32_t rate) {
  for (const DnxRow& r : kDnxhd) {
    if (r.quality != quality || (r.height != 0 && r.height != height) || (r.rate != 0 && r.rate != rate)) continue;
    if (r.pixels == kYcbcr && !isYcbcr(pixelFormat)) continue;
    if (r.pixels == kRgb && isYcbcr(pixelFormat)) continue;
    return r.format;
  }
  return kFormatNone;
}

int32_t jpeg2000(int32_t quality, int32_t height, int32_t pixelFormat) {
  int32_t base = kFormatNone;
  switch (height) {
    case 720: base = 81; break;
    case 540: base = 82; break;
    case 1080: base = 83; break;
    case 288: case 296: base = 84; break;
    case 240: case 243: base = 85; break;
    default: return kFormatNone;
  }
  return base + (quality == 700 ? 10 : 0) + (pixelFormat != 0 ? 5 : 0);
}

// D-10 pictures have 625 or 525 lines: frames or fields, with or without
// the vertical interval above them.
bool isD10Height(int32_t height) {
  for (const int32_t h : {608, 576, 304, 288, 512, 486, 480, 256, 243, 240})
    if (height == h) return true;
  return false;
}

int32_t imx(int32_t quality, int32_t height, int32_t rate) {
  if (!isD10Height(height)) return kFormatNone;
  const ByQuality rows[] = {{800, 11}, {801, 13}, {802, 15}};
  const int32_t format = byQuality(rows, quality);
  return format == kFormatNone ? format : format + (rate == 25 ? 0 : 1);
}

}  // namespace

int32_t selectTrackFormat(int32_t codec, int32_t quality, int32_t height, int32_t pixelFormat, int32_t rateNumerator,
                          int32_t rateDenominator) {
  const int32_t rate = nominalRate(rateNumerator, rateDenominator);
  switch (codec) {
    case kCodecProRes: return byQuality(kProRes, quality);
    case kCodecXdcam:
      // The long-GOP formats are 1080-line (frame or field) and 720-line
      // pictures only: an MPEG-2 picture of another height is none of them.
      if (heightClass(height) == kOther && height != 720) return kFormatNone;
      return byHeight(kXdcam, quality, height);
    case kCodecDnxhr: return byQuality(kDnxhr, quality);
    case kCodecAvcIntra: return byHeight(kAvcIntra, quality, height);
    case kCodecXavc: return byQuality(kXavc, quality);
    case kCodecJpeg2000: return jpeg2000(quality, height, pixelFormat);
    case kCodecImx: return imx(quality, height, rate);
    case kCodecDnxhd: return dnxhd(quality, height, pixelFormat, rate);
    default: return kFormatNone;
  }
}

}  // namespace vorlan::op1a
