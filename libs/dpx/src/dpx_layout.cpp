#include "vorlan/dpx/dpx_layout.h"

#include <cstring>

#include "trv/pixel_format.h"
#include "byte_order.h"

namespace vorlan::dpx {

namespace {

using namespace bytes;

// ---- file rows into engine rows ----

// 10-bit method B words (R 29-20) become method A words (R 31-22).
template <bool kBig>
void tenBitMethodB(const uint8_t* s, uint8_t* d, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    const uint32_t w = (kBig ? be32(s + 4 * x) : le32(s + 4 * x)) << 2;
    kBig ? putBe32(d + 4 * x, w) : putLe32(d + 4 * x, w);
  }
}

// 16-bit words of 3 or 4 components into A R G B words of one byte order:
// big-endian files into "b64a" (7), little-endian ones into format 5, with
// opaque alpha where the file has none.
template <int kComponents>
void sixteenBitToArgb(const uint8_t* s, uint8_t* d, int32_t width) {
  for (int32_t x = 0; x < width; ++x, s += 2 * kComponents, d += 8) {
    std::memcpy(d + 2, s, 6);
    if (kComponents == 4) std::memcpy(d, s + 6, 2);
    else d[0] = d[1] = 0xFF;
  }
}

// 12-bit filled values (method A: the top 12 bits of each 16-bit word;
// method B: the low 12 bits) into format 4: little-endian A R G B words with
// the value in the top 12 bits; opaque alpha where the file has none.
template <bool kBig, int kComponents, int kShift>
void twelveBitToArgb(const uint8_t* s, uint8_t* d, int32_t width) {
  for (int32_t x = 0; x < width; ++x, s += 2 * kComponents, d += 8) {
    uint16_t v[4] = {0xFFFF, 0, 0, 0};
    for (int c = 0; c < kComponents; ++c) {
      const uint16_t word = kBig ? be16(s + 2 * c) : le16(s + 2 * c);
      const uint16_t value = static_cast<uint16_t>((word << kShift) & 0xFFF0);
      if (c < 3) v[1 + c] = value;
      else v[0] = value;
    }
    for (int k = 0; k < 4; ++k) putLe16(d + 2 * k, v[k]);
  }
}

// ---- delivered rows back into the file's own layout ----

template <bool kBig>
void tenBitToMethodB(const uint8_t* s, uint8_t* d, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    const uint32_t w = (kBig ? be32(s + 4 * x) : le32(s + 4 * x)) >> 2;
    kBig ? putBe32(d + 4 * x, w) : putLe32(d + 4 * x, w);
  }
}

template <int kComponents>
void argbToSixteenBit(const uint8_t* s, uint8_t* d, int32_t width) {
  for (int32_t x = 0; x < width; ++x, s += 8, d += 2 * kComponents) {
    std::memcpy(d, s + 2, 6);
    if (kComponents == 4) std::memcpy(d + 6, s, 2);
  }
}

template <bool kBig, int kComponents, int kShift>
void argbToTwelveBit(const uint8_t* s, uint8_t* d, int32_t width) {
  for (int32_t x = 0; x < width; ++x, s += 8, d += 2 * kComponents) {
    for (int c = 0; c < kComponents; ++c) {
      const uint16_t value = static_cast<uint16_t>((le16(s + (c < 3 ? 2 + 2 * c : 0)) & 0xFFF0) >> kShift);
      kBig ? putBe16(d + 2 * c, value) : putLe16(d + 2 * c, value);
    }
  }
}

// ---- engine rows into written file rows (big-endian words) ----

void swap32(const uint8_t* s, uint8_t* d, int32_t width) {
  for (int32_t x = 0; x < width; ++x) putBe32(d + 4 * x, le32(s + 4 * x));
}

// A R G B words into 16-bit R G B, big-endian.
template <bool kBigSource>
void argbToRgb16(const uint8_t* s, uint8_t* d, int32_t width) {
  for (int32_t x = 0; x < width; ++x, s += 8, d += 6) {
    for (int c = 0; c < 3; ++c) putBe16(d + 2 * c, kBigSource ? be16(s + 2 + 2 * c) : le16(s + 2 + 2 * c));
  }
}

// Format 4 (little-endian A R G B, 12 bits at the top) into 12-bit R G B A
// filled method A, big-endian.
void argb12ToRgba12(const uint8_t* s, uint8_t* d, int32_t width) {
  for (int32_t x = 0; x < width; ++x, s += 8, d += 8) {
    for (int c = 0; c < 3; ++c) putBe16(d + 2 * c, le16(s + 2 + 2 * c) & 0xFFF0);
    putBe16(d + 6, le16(s) & 0xFFF0);
  }
}

uint32_t wordRow(uint64_t bits) {
  const uint64_t bytes = (bits + 31) / 32 * 4;
  return bytes > 0x7FFFFFFF ? 0 : static_cast<uint32_t>(bytes);
}

}  // namespace

ReadLayout readLayout(const Header& h, int32_t width) {
  ReadLayout l;
  if (width <= 0) return l;
  const bool big = isBigEndian(h);
  const uint8_t descriptor = h[800];
  const uint8_t bits = h[803];
  const uint16_t packing = big ? be16(&h[804]) : le16(&h[804]);
  if (descriptor != 50 && descriptor != 51) return l;
  // Run-length encoded pictures (encoding 1) are not rows of values: read
  // as rows they would be a wrong picture, and overwritten as rows a
  // corrupt file.
  const uint16_t encoding = big ? be16(&h[806]) : le16(&h[806]);
  if (encoding != 0) return l;
  const int components = descriptor == 51 ? 4 : 3;
  const uint64_t values = static_cast<uint64_t>(components) * static_cast<uint64_t>(width);
  const bool methodB = packing == 2;
  switch (bits) {
    case 10:
      // Three values fill a word; packed (method 0) words are not read.
      if (components != 3 || (packing != 1 && packing != 2)) return l;
      l.pixelFormat = big ? kPixelFormatRgb10Dpx : kPixelFormatRgb10Le;
      l.fileRow = wordRow(32ull * width);
      if (methodB) {
        l.convert = big ? tenBitMethodB<true> : tenBitMethodB<false>;
        l.restore = big ? tenBitToMethodB<true> : tenBitToMethodB<false>;
      }
      break;
    case 12:
      if (packing == 0) {
        if (components != 3 || !big) return l;
        l.pixelFormat = kPixelFormatRgb12Packed;
        l.fileRow = wordRow(values * 12);
        break;
      }
      if (packing != 1 && packing != 2) return l;
      l.pixelFormat = kPixelFormatRgb12;
      l.fileRow = wordRow(values * 16);
      if (components == 3) {
        l.convert = big ? (methodB ? twelveBitToArgb<true, 3, 4> : twelveBitToArgb<true, 3, 0>)
                        : (methodB ? twelveBitToArgb<false, 3, 4> : twelveBitToArgb<false, 3, 0>);
        l.restore = big ? (methodB ? argbToTwelveBit<true, 3, 4> : argbToTwelveBit<true, 3, 0>)
                        : (methodB ? argbToTwelveBit<false, 3, 4> : argbToTwelveBit<false, 3, 0>);
      } else {
        l.convert = big ? (methodB ? twelveBitToArgb<true, 4, 4> : twelveBitToArgb<true, 4, 0>)
                        : (methodB ? twelveBitToArgb<false, 4, 4> : twelveBitToArgb<false, 4, 0>);
        l.restore = big ? (methodB ? argbToTwelveBit<true, 4, 4> : argbToTwelveBit<true, 4, 0>)
                        : (methodB ? argbToTwelveBit<false, 4, 4> : argbToTwelveBit<false, 4, 0>);
      }
      break;
    case 16:
      l.pixelFormat = big ? kPixelFormatB64a : kPixelFormatRgb16;
      l.fileRow = wordRow(values * 16);
      l.convert = components == 3 ? sixteenBitToArgb<3> : sixteenBitToArgb<4>;
      l.restore = components == 3 ? argbToSixteenBit<3> : argbToSixteenBit<4>;
      break;
    default:
      return l;
  }
  const uint64_t pictureRow = l.convert == nullptr ? l.fileRow
                              : static_cast<uint64_t>(width) * (l.pixelFormat == kPixelFormatRgb10Dpx ||
                                                                        l.pixelFormat == kPixelFormatRgb10Le
                                                                    ? 4
                                                                    : 8);
  if (l.fileRow == 0 || pictureRow > 0x7FFFFFFF) l.pixelFormat = -1;
  l.pictureRow = static_cast<uint32_t>(pictureRow);
  // Rows of 16-bit words (16 bits, or 12 filled into 16) end on a word
  // only when their byte count is a multiple of 4.
  if (l.pixelFormat >= 0 && (bits == 16 || (bits == 12 && packing != 0)) && values * 2 != l.fileRow)
    l.unpaddedRow = static_cast<uint32_t>(values * 2);
  return l;
}

uint32_t heldRow(const Header& h, const ReadLayout& layout, uint32_t lines, uint64_t held) {
  const uint64_t padded = static_cast<uint64_t>(layout.fileRow) * lines;
  if (layout.unpaddedRow == 0) return held >= padded ? layout.fileRow : 0;
  const uint64_t unpadded = static_cast<uint64_t>(layout.unpaddedRow) * lines;
  // The file size field (bytes 16-19), whole file, header included.
  const uint64_t claim = isBigEndian(h) ? be32(&h[16]) : le32(&h[16]);
  const uint64_t offset = imageOffset(h);
  // ImageMagick gives its rows' size; bytes past them are no picture.
  if (claim == offset + unpadded && held >= unpadded) return layout.unpaddedRow;
  if (held >= padded) return layout.fileRow;
  if (held < unpadded) return 0;
  // Between the two: rows that end with their values, unless the header
  // gives the size of word-ended rows and the file lost its end (a picture
  // of exactly the shorter rows is those rows, their padding taken out).
  if (claim == offset + padded && held != unpadded) return 0;
  return layout.unpaddedRow;
}

WriteLayout writeLayout(int32_t pixelFormat, int32_t width) {
  WriteLayout l;
  if (width <= 0) return l;
  const uint64_t w = static_cast<uint64_t>(width);
  switch (pixelFormat) {
    case kPixelFormatRgb10:  // "r210" words are method B words
      l = {true, 50, 10, 2, 1023, wordRow(32 * w), nullptr};
      break;
    case kPixelFormatRgb10Dpx:
      l = {true, 50, 10, 1, 1023, wordRow(32 * w), nullptr};
      break;
    case kPixelFormatRgb10Le:
      l = {true, 50, 10, 1, 1023, wordRow(32 * w), swap32};
      break;
    case kPixelFormatRgb12:
      l = {true, 51, 12, 1, 4095, wordRow(64 * w), argb12ToRgba12};
      break;
    case kPixelFormatRgb12Packed:
      l = {true, 50, 12, 0, 4095, wordRow(36 * w), nullptr};
      break;
    case kPixelFormatRgb16:
      l = {true, 50, 16, 0, 65535, wordRow(48 * w), argbToRgb16<false>};
      break;
    case kPixelFormatB64a:
      l = {true, 50, 16, 0, 65535, wordRow(48 * w), argbToRgb16<true>};
      break;
    default:
      return l;
  }
  const uint64_t pictureRow = l.convert == nullptr ? l.fileRow : w * (pixelFormat == kPixelFormatRgb10Le ? 4 : 8);
  if (l.fileRow == 0 || pictureRow > 0x7FFFFFFF) l.supported = false;
  l.pictureRow = static_cast<uint32_t>(pictureRow);
  return l;
}

}  // namespace vorlan::dpx
