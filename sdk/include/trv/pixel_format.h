// Pixel format ids, row sizes and the colour description code points.
#pragma once

#include <cstdint>

// Each id has one byte layout; a picture carries the id whose layout its
// bytes have (readers convert rows that match no id into one that does).
enum TRVPixelFormat : int32_t {
  kPixelFormatYuv8 = 0,          // 8-bit 4:2:2 "2vuy": Cb Y0 Cr Y1
  kPixelFormatYuv12 = 1,         // 16-bit LE words Cb Y0 Cr Y1, value in the top bits
  kPixelFormatYuv10 = 2,         // "v210"
  kPixelFormatRgb10 = 3,         // "r210": BE 32-bit word: R 29-20, G 19-10, B 9-0
  kPixelFormatRgb12 = 4,         // LE 16-bit words A R G B, 12-bit values in the top bits
  kPixelFormatRgb16 = 5,         // LE 16-bit words A R G B
  kPixelFormatYuv16 = 6,         // as kPixelFormatYuv12
  kPixelFormatB64a = 7,          // "b64a": BE 16-bit words A R G B
  kPixelFormatArgb15 = 8,        // LE 16-bit A R G B, 0-32768, rows bottom-up
  kPixelFormatRgb10Dpx = 9,      // BE 32-bit word: R 31-22, G 21-12, B 11-2
  kPixelFormatRgb10Le = 10,      // LE 32-bit word: R 31-22, G 21-12, B 11-2
  kPixelFormatYuv10Planar = 11,  // 2-bit low plane, then an 8-bit 2vuy plane
  kPixelFormatBgra8 = 12,
  kPixelFormatRgb12Packed = 13,  // DPX 12-bit packed: 8 pixels in 9 BE words
  kPixelFormatRgba8 = 14
};

namespace trv {

inline constexpr int32_t kRowAlignment = 64;

// Bytes of one picture row of a format, rounded up to 64 bytes (format 2:
// whole 128-byte groups of 48 pixels); 0 for an unknown format and for a
// row whose size a signed 32-bit count cannot hold.
constexpr int32_t rowBytes(int32_t width, int32_t format) {
  int64_t w = width < 0 ? 0 : width;
  int64_t bytes = 0;
  switch (format) {
    case kPixelFormatYuv8:
      bytes = 2 * w;
      break;
    case kPixelFormatYuv10: {
      const int64_t groups = (w + 47) / 48 * 128;
      return groups > INT32_MAX ? 0 : static_cast<int32_t>(groups);
    }
    case kPixelFormatYuv12:
    case kPixelFormatRgb10:
    case kPixelFormatYuv16:
    case kPixelFormatRgb10Dpx:
    case kPixelFormatRgb10Le:
    case kPixelFormatBgra8:
    case kPixelFormatRgba8:
      bytes = 4 * w;
      break;
    case kPixelFormatRgb12:
    case kPixelFormatRgb16:
    case kPixelFormatB64a:
    case kPixelFormatArgb15:
      bytes = 8 * w;
      break;
    case kPixelFormatYuv10Planar:
      bytes = w * 20 / 8;
      break;
    case kPixelFormatRgb12Packed:
      bytes = 9 * w / 2;
      break;
    default:
      return 0;
  }
  const int64_t rounded = (bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  return rounded > INT32_MAX ? 0 : static_cast<int32_t>(rounded);
}

// Maps from the engine's colour description values to ITU-T H.273 code points;
// any value not listed maps to 2 (unspecified).
struct CodePoint {
  int32_t engine, h273;
};

inline constexpr CodePoint kColorPrimariesToH273[] = {
    {2, 6}, {3, 5}, {4, 1}, {5, 9}, {6, 10}, {8, 12}, {10, 4}, {11, 7}, {12, 8}, {13, 11}, {14, 22}};
inline constexpr CodePoint kTransferToH273[] = {
    {2, 6},  {3, 1},   {4, 7},   {6, 12},  {7, 8},   {8, 17},  {9, 11},  {11, 16},
    {12, 18}, {14, 13}, {15, 4}, {16, 5}, {17, 9}, {18, 10}, {19, 14}, {20, 15}};
inline constexpr CodePoint kMatrixToH273[] = {
    {2, 6}, {3, 1}, {4, 7}, {5, 8}, {6, 0}, {7, 9}, {8, 4}, {9, 5},
    {10, 10}, {11, 11}, {12, 12}, {13, 13}, {14, 14}};

template <int32_t N>
constexpr int32_t toH273(const CodePoint (&table)[N], int32_t value) {
  for (const CodePoint& p : table) {
    if (p.engine == value) return p.h273;
  }
  return 2;
}

constexpr int32_t colorPrimariesToH273(int32_t v) { return toH273(kColorPrimariesToH273, v); }
constexpr int32_t transferToH273(int32_t v) { return toH273(kTransferToH273, v); }
constexpr int32_t matrixToH273(int32_t v) { return toH273(kMatrixToH273, v); }

}  // namespace trv

// Colour description values (TRVFileInfo slots 30-32, property 31).
typedef int32_t TRVColorPrimaries;
typedef int32_t TRVTransferCharacteristics;
typedef int32_t TRVMatrixCoefficients;
