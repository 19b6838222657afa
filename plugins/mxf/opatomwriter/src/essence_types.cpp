#include "essence_types.h"

#include <cstddef>
#include <initializer_list>

#include "trv/identifiers.h"

namespace vorlan::opatom {
namespace {

// Height classes of the classification.
enum Height : uint8_t { kAnyHeight, kH1080, kH540, kH720, kOtherHeight };
// Pixel-format condition of a VC-3 row.
enum Colour : uint8_t { kAnyColour, kYuvOnly, kNonYuvOnly };

// One row: quality, height class, the rounded rates it holds for (none:
// any rate), colour condition, essence type.
struct Vc3Row {
  int32_t quality;
  Height height;
  std::initializer_list<int32_t> rates;
  Colour colour;
  int32_t type;
};

const Vc3Row kVc3Rows[] = {
    {100, kH1080, {24, 25}, kAnyColour, 27}, {101, kH1080, {30}, kAnyColour, 27},
    {102, kH720, {24, 25}, kAnyColour, 27},  {103, kH1080, {50}, kAnyColour, 27},
    {103, kH720, {25}, kAnyColour, 24},      {104, kH1080, {60}, kAnyColour, 27},
    {104, kH720, {24, 25}, kAnyColour, 25},  {105, kH720, {30}, kAnyColour, 25},
    {106, kH1080, {24}, kAnyColour, 29},     {106, kH720, {50}, kAnyColour, 24},
    {107, kH1080, {25}, kAnyColour, 29},     {107, kH540, {25}, kAnyColour, 34},
    {108, kH1080, {30}, kAnyColour, 29},     {108, kH540, {30}, kAnyColour, 34},
    {108, kH720, {60}, kAnyColour, 24},      {109, kH1080, {24}, kAnyColour, 30},
    {109, kH720, {50}, kAnyColour, 25},      {110, kH1080, {25}, kAnyColour, 30},
    {110, kH540, {25}, kAnyColour, 35},      {111, kH1080, {30}, kAnyColour, 30},
    {111, kH540, {30}, kAnyColour, 35},      {111, kH720, {60}, kAnyColour, 25},
    {112, kH1080, {50}, kAnyColour, 29},     {113, kH1080, {60}, kAnyColour, 29},
    {114, kH1080, {50}, kAnyColour, 30},     {115, kH1080, {60}, kAnyColour, 30},
    {116, kH720, {24, 25}, kAnyColour, 26},  {117, kH720, {30}, kAnyColour, 26},
    {118, kH1080, {24}, kAnyColour, 31},     {118, kH720, {50}, kAnyColour, 26},
    {119, kH1080, {25}, kAnyColour, 31},     {119, kH540, {25}, kAnyColour, 36},
    {120, kH1080, {30}, kAnyColour, 31},     {120, kH540, {30}, kAnyColour, 36},
    {120, kH720, {60}, kAnyColour, 26},      {121, kH1080, {24}, kNonYuvOnly, 32},
    {122, kH1080, {50}, kYuvOnly, 31},       {122, kH1080, {25}, kNonYuvOnly, 32},
    {123, kH1080, {60}, kYuvOnly, 31},       {123, kH1080, {30}, kNonYuvOnly, 32},
    {124, kAnyHeight, {}, kAnyColour, 32},   {125, kH1080, {}, kAnyColour, 30},
    {125, kH540, {}, kAnyColour, 35},        {125, kH720, {}, kAnyColour, 25},
    {126, kH1080, {}, kAnyColour, 29},       {126, kH540, {}, kAnyColour, 34},
    {126, kH720, {}, kAnyColour, 24},        {127, kH1080, {}, kAnyColour, 31},
    {127, kH540, {}, kAnyColour, 36},        {127, kH720, {}, kAnyColour, 26},
    {128, kAnyHeight, {}, kAnyColour, 27},
};

// Codecs whose qualities map to types by a plain list: codec, first
// quality, types by quality - first (-1: none).
struct ListRow {
  int32_t codec;
  int32_t firstQuality;
  std::initializer_list<int32_t> types;
};

const ListRow kListRows[] = {
    {kCodecProRes, 0, {101, 103, 102, 104, 105, 106}},
    {kCodecDnxhr, 200, {37, 38, 39, 40, 41}},
    {kCodecXavc, 600, {112, 113}},
};

// Codecs whose types depend on the height class: codec, quality, types for
// H1080, H540 and any other height.
struct HeightRow {
  int32_t codec;
  int32_t quality;
  int32_t h1080, h540, other;
};

const HeightRow kHeightRows[] = {
    {kCodecXdcam, 500, 2, 1, 3}, {kCodecXdcam, 501, 2, 1, 3}, {kCodecXdcam, 502, 5, 4, 8},
    {kCodecXdcam, 503, 7, 6, 6}, {kCodecAvcIntra, 400, 19, 20, 22}, {kCodecAvcIntra, 401, 17, 18, 21},
};

// IMX: quality, type at 25 frames per second, type at any other rate.
struct ImxRow {
  int32_t quality, at25, other;
};
const ImxRow kImxRows[] = {{800, 11, 12}, {801, 13, 14}, {802, 15, 16}};

// JPEG 2000: stored heights, types for pixel format 0 and for others (the
// lossless quality 700 adds 10).
struct J2kRow {
  std::initializer_list<uint32_t> heights;
  int32_t yuv, other;
};
const J2kRow kJ2kRows[] = {{{720}, 81, 86}, {{540}, 82, 87}, {{1080}, 83, 88}, {{288, 296}, 84, 89}, {{240, 243}, 85, 90}};

Height vc3Height(uint32_t h) {
  if (h == 1080) return kH1080;
  if (h == 540) return kH540;
  if (h == 720) return kH720;
  return kOtherHeight;
}

bool contains(std::initializer_list<int32_t> list, int32_t v) {
  for (int32_t x : list)
    if (x == v) return true;
  return false;
}

int32_t classifyVc3(int32_t quality, uint32_t storedHeight, int32_t pixelFormat, int32_t rate) {
  const Height h = vc3Height(storedHeight);
  const bool yuv = pixelFormat == 0 || pixelFormat == 1 || pixelFormat == 2 || pixelFormat == 6;
  for (const Vc3Row& row : kVc3Rows) {
    if (row.quality != quality) continue;
    if (row.height != kAnyHeight && row.height != h) continue;
    if (row.rates.size() != 0 && !contains(row.rates, rate)) continue;
    if ((row.colour == kYuvOnly && !yuv) || (row.colour == kNonYuvOnly && yuv)) continue;
    return row.type;
  }
  return -1;
}

}  // namespace

int32_t roundedRate(int32_t numerator, int32_t denominator) {
  if (denominator == 0) return 0;
  return static_cast<int32_t>(static_cast<float>(numerator) / static_cast<float>(denominator) + 0.5f);
}

int32_t classifyEssence(int32_t codec, int32_t quality, uint32_t storedHeight, int32_t pixelFormat,
                        int32_t rateNumerator, int32_t rateDenominator) {
  const int32_t rate = roundedRate(rateNumerator, rateDenominator);
  if (codec == kCodecDnxhd) return classifyVc3(quality, storedHeight, pixelFormat, rate);
  for (const ListRow& row : kListRows) {
    if (row.codec != codec) continue;
    const int32_t i = quality - row.firstQuality;
    if (i < 0 || static_cast<size_t>(i) >= row.types.size()) return -1;
    return row.types.begin()[i];
  }
  const bool h1080 = storedHeight == 1080 || storedHeight == 1088;
  const bool h540 = storedHeight == 540 || storedHeight == 544;
  for (const HeightRow& row : kHeightRows)
    if (row.codec == codec && row.quality == quality) return h1080 ? row.h1080 : h540 ? row.h540 : row.other;
  if (codec == kCodecImx) {
    for (const ImxRow& row : kImxRows)
      if (row.quality == quality) return rate == 25 ? row.at25 : row.other;
    return -1;
  }
  if (codec == kCodecJpeg2000) {
    const int32_t lossless = quality == 700 ? 10 : 0;
    for (const J2kRow& row : kJ2kRows)
      for (uint32_t h : row.heights)
        if (h == storedHeight) return (pixelFormat == 0 ? row.yuv : row.other) + lossless;
  }
  return -1;
}

TrackKind trackKindOf(int32_t t, bool sound) {
  if (sound) return t == kEssencePcm ? TrackKind::Pcm : TrackKind::None;
  if (t >= 1 && t <= 8) return TrackKind::Xdcam;
  if (t >= 11 && t <= 16) return TrackKind::Imx;
  if ((t >= 17 && t <= 22) || t == 112 || t == 113) return TrackKind::Avci;
  if (t >= 23 && t <= 41) return TrackKind::Dnx;
  if (t >= 101 && t <= 106) return TrackKind::ProRes;
  return TrackKind::None;
}

}  // namespace vorlan::opatom
