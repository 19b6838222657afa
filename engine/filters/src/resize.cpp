#include "vorlan/filters/resize.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vorlan::filters {
namespace {

// 16.16 fixed-point step from the first to the last source position; 0 for
// a picture of one pixel.
uint32_t fixedStep(int32_t source, int32_t picture) {
  return picture > 1 ? uint32_t((uint64_t(source - 1) << 16) / uint32_t(picture - 1)) : 0;
}

struct Tap {
  int32_t first, second;  // neighbours, the second limited to the last
  int32_t weight;         // of the second: the top 7 bits of the fraction
};

Tap tapAt(uint32_t position, int32_t last) {
  const int32_t i = std::min(int32_t(position >> 16), last);
  return {i, std::min(i + 1, last), int32_t((position & 0xFFFF) >> 9)};
}

int32_t endRowOf(const ResizeArea& a) { return a.endRow < 0 ? a.pictureHeight : std::min(a.endRow, a.pictureHeight); }

// Component rows of 4:2:2 pictures (Cb Y0 Cr Y1 a pair): the vertical mix
// of two source rows with the black level and chroma zero taken off, then
// the horizontal mix of pairs, put back by `store`. A source row is
// unpacked once for the picture rows that use it in turn (a downscale by
// 1.5 uses most rows twice).
template <class Load, class Store>
void scaleYuvPairs(const ResizeArea& a, int32_t black, int32_t zero, Load load, Store store) {
  const int32_t sourcePairs = (a.sourceWidth + 1) / 2, pictureComponents = (a.pictureWidth + 1) / 2 * 4;
  if (sourcePairs <= 0 || a.sourceHeight <= 0 || a.pictureWidth <= 0) return;
  const uint32_t sx = fixedStep(a.sourceWidth, a.pictureWidth), sy = fixedStep(a.sourceHeight, a.pictureHeight);
  std::vector<Tap> taps((a.pictureWidth + 1) / 2);
  for (size_t i = 0; i < taps.size(); ++i) taps[i] = tapAt(uint32_t(i) * sx, sourcePairs - 1);
  const int32_t n = 4 * sourcePairs;
  std::vector<int32_t> unpacked[2] = {std::vector<int32_t>(n), std::vector<int32_t>(n)};
  int32_t unpackedRow[2] = {-1, -1};
  // The unpacked source row, loaded where it is not the one to keep.
  auto rowOf = [&](int32_t row, int32_t keep) -> const int32_t* {
    for (int32_t slot = 0; slot < 2; ++slot)
      if (unpackedRow[slot] == row) return unpacked[slot].data();
    const int32_t slot = unpackedRow[0] == keep ? 1 : 0;
    load(a.source + a.sourceStride * row, unpacked[slot].data(), n);
    unpackedRow[slot] = row;
    return unpacked[slot].data();
  };
  std::vector<int32_t> mixed(n), out(pictureComponents);
  const int32_t offset[4] = {zero, black, zero, black};
  for (int32_t y = std::max(a.firstRow, 0); y < endRowOf(a); ++y) {
    const Tap ty = tapAt(uint32_t(y) * sy, a.sourceHeight - 1);
    const int32_t* t = rowOf(ty.first, ty.second);
    const int32_t* b = rowOf(ty.second, ty.first);
    // (c - offset) * (128 - w) + (d - offset) * w == c * (128 - w) + d * w - 128 * offset
    const int32_t upper = 128 - ty.weight, lower = ty.weight;
    int32_t* m = mixed.data();
    for (int32_t k = 0; k < n; ++k) m[k] = t[k] * upper + b[k] * lower;
    for (size_t i = 0; i < taps.size(); ++i) {
      const Tap& tap = taps[i];
      const int32_t* l = m + 4 * tap.first;
      const int32_t* r = m + 4 * tap.second;
      for (int32_t k = 0; k < 4; ++k) {
        const int32_t v = (l[k] - 128 * offset[k]) * (128 - tap.weight) + (r[k] - 128 * offset[k]) * tap.weight;
        out[4 * i + k] = (v >> 14) + offset[k];
      }
    }
    store(a.destination + a.destinationStride * y, out.data(), pictureComponents);
  }
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void putLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
void putBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// The shift of component k of a v210 row in its word.
int32_t v210Shift(int32_t k) { return (k % 3) * 10; }

// Pictures of whole-word pixels whose components mix on their own: `Pixel`
// gives the pixel's size and component count, and unpacks and packs one
// pixel. Components of up to 16 bits: 65535 * 128 * 128 fits 31 bits.
template <class Pixel>
void scaleWordPixels(const ResizeArea& a) {
  constexpr int32_t n = Pixel::kComponents, bytes = Pixel::kBytes;
  if (a.sourceWidth <= 0 || a.sourceHeight <= 0 || a.pictureWidth <= 0) return;
  const uint32_t sx = fixedStep(a.sourceWidth, a.pictureWidth), sy = fixedStep(a.sourceHeight, a.pictureHeight);
  std::vector<Tap> taps(a.pictureWidth);
  for (int32_t x = 0; x < a.pictureWidth; ++x) taps[x] = tapAt(uint32_t(x) * sx, a.sourceWidth - 1);
  for (int32_t y = std::max(a.firstRow, 0); y < endRowOf(a); ++y) {
    const Tap ty = tapAt(uint32_t(y) * sy, a.sourceHeight - 1);
    const uint8_t* r0 = a.source + a.sourceStride * ty.first;
    const uint8_t* r1 = a.source + a.sourceStride * ty.second;
    uint8_t* out = a.destination + a.destinationStride * y;
    for (int32_t x = 0; x < a.pictureWidth; ++x) {
      const Tap& t = taps[x];
      int32_t tl[n], tr[n], bl[n], br[n], mixed[n];
      Pixel::unpack(r0 + bytes * t.first, tl), Pixel::unpack(r0 + bytes * t.second, tr);
      Pixel::unpack(r1 + bytes * t.first, bl), Pixel::unpack(r1 + bytes * t.second, br);
      for (int32_t k = 0; k < n; ++k) {
        const int32_t left = tl[k] * (128 - ty.weight) + bl[k] * ty.weight;
        const int32_t right = tr[k] * (128 - ty.weight) + br[k] * ty.weight;
        mixed[k] = (left * (128 - t.weight) + right * t.weight) >> 14;
      }
      Pixel::pack(mixed, out + bytes * x);
    }
  }
}

struct Bytes4 {
  static constexpr int32_t kComponents = 4, kBytes = 4;
  static void unpack(const uint8_t* p, int32_t* c) { c[0] = p[0], c[1] = p[1], c[2] = p[2], c[3] = p[3]; }
  static void pack(const int32_t* c, uint8_t* p) {
    p[0] = uint8_t(c[0]), p[1] = uint8_t(c[1]), p[2] = uint8_t(c[2]), p[3] = uint8_t(c[3]);
  }
};

// A 10-bit RGB word: R, G and B from bit `Low` + 20, + 10 and `Low` up,
// the other bits left 0. DPX words start at bit 2, r210 words at bit 0.
template <bool BigEndian, int32_t Low>
struct RgbWord {
  static constexpr int32_t kComponents = 3, kBytes = 4;
  static void unpack(const uint8_t* p, int32_t* c) {
    const uint32_t w = BigEndian ? be32(p) : le32(p);
    c[0] = int32_t(w >> (Low + 20)) & 1023, c[1] = int32_t(w >> (Low + 10)) & 1023, c[2] = int32_t(w >> Low) & 1023;
  }
  static void pack(const int32_t* c, uint8_t* p) {
    const uint32_t w = (uint32_t(c[0]) << 20 | uint32_t(c[1]) << 10 | uint32_t(c[2])) << Low;
    BigEndian ? putBe32(p, w) : putLe32(p, w);
  }
};

// b64a: four big-endian 16-bit words, A R G B.
struct B64aPixel {
  static constexpr int32_t kComponents = 4, kBytes = 8;
  static void unpack(const uint8_t* p, int32_t* c) {
    for (int32_t k = 0; k < 4; ++k) c[k] = p[2 * k] << 8 | p[2 * k + 1];
  }
  static void pack(const int32_t* c, uint8_t* p) {
    for (int32_t k = 0; k < 4; ++k) p[2 * k] = uint8_t(c[k] >> 8), p[2 * k + 1] = uint8_t(c[k]);
  }
};

}  // namespace

void scaleB64aBilinear(const ResizeArea& a) { scaleWordPixels<B64aPixel>(a); }
void scaleRgba8Bilinear(const ResizeArea& a) { scaleWordPixels<Bytes4>(a); }
void scaleRgb10DpxBilinear(const ResizeArea& a) { scaleWordPixels<RgbWord<true, 2>>(a); }
void scaleRgb10LeBilinear(const ResizeArea& a) { scaleWordPixels<RgbWord<false, 2>>(a); }
void scaleR210Bilinear(const ResizeArea& a) { scaleWordPixels<RgbWord<true, 0>>(a); }


// The 8-bit resize: the vertical mix of two rows fits 16 bits (at most
// 255 * 128), so the horizontal mix of a pair's four components is one
// 16-bit multiply-add (SSE2, which every x86-64 processor has). The black
// level and chroma zero come off as one constant: (c - o)(128 - w) + (d - o)w
// = c(128 - w) + dw - 128 o.
void scaleYuv8Bilinear(const ResizeArea& a) {
  const int32_t sourcePairs = (a.sourceWidth + 1) / 2, pairs = (a.pictureWidth + 1) / 2;
  if (sourcePairs <= 0 || a.sourceHeight <= 0 || a.pictureWidth <= 0) return;
  const uint32_t sx = fixedStep(a.sourceWidth, a.pictureWidth), sy = fixedStep(a.sourceHeight, a.pictureHeight);
  std::vector<Tap> taps(pairs);
  for (int32_t i = 0; i < pairs; ++i) taps[i] = tapAt(uint32_t(i) * sx, sourcePairs - 1);
  const int32_t n = 4 * sourcePairs;
  std::vector<uint16_t> mixed(n + 8);
  const __m128i offsets = _mm_setr_epi32(128, 16, 128, 16);
  const __m128i removed = _mm_setr_epi32(128 * 128 * 128, 128 * 128 * 16, 128 * 128 * 128, 128 * 128 * 16);
  for (int32_t y = std::max(a.firstRow, 0); y < endRowOf(a); ++y) {
    const Tap ty = tapAt(uint32_t(y) * sy, a.sourceHeight - 1);
    const uint8_t* r0 = a.source + a.sourceStride * ty.first;
    const uint8_t* r1 = a.source + a.sourceStride * ty.second;
    const uint16_t upper = uint16_t(128 - ty.weight), lower = uint16_t(ty.weight);
    uint16_t* m = mixed.data();
    for (int32_t k = 0; k < n; ++k) m[k] = uint16_t(r0[k] * upper + r1[k] * lower);
    uint8_t* out = a.destination + a.destinationStride * y;
    for (int32_t i = 0; i < pairs; ++i) {
      const Tap& t = taps[i];
      const __m128i l = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(m + 4 * t.first));
      const __m128i r = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(m + 4 * t.second));
      const __m128i w = _mm_set1_epi32(int32_t(uint32_t(t.weight) << 16 | uint32_t(128 - t.weight)));
      __m128i v = _mm_madd_epi16(_mm_unpacklo_epi16(l, r), w);
      v = _mm_add_epi32(_mm_srai_epi32(_mm_sub_epi32(v, removed), 14), offsets);
      v = _mm_packus_epi16(_mm_packs_epi32(v, v), v);
      const uint32_t px = uint32_t(_mm_cvtsi128_si32(v));
      std::memcpy(out + 4 * i, &px, 4);
    }
  }
}

// v210 rows: component k is field k % 3 of word k / 3 (a group of 16
// bytes holds 12 components in four words). Whole words are read and
// written at once; a last word the row only begins keeps its other fields,
// as every word keeps its two spare bits.
void scaleYuv10Bilinear(const ResizeArea& a) {
  scaleYuvPairs(
      a, 64, 512,
      [](const uint8_t* row, int32_t* c, int32_t n) {
        const int32_t words = n / 3;
        for (int32_t w = 0; w < words; ++w) {
          const uint32_t v = le32(row + 4 * w);
          c[3 * w] = int32_t(v & 1023), c[3 * w + 1] = int32_t(v >> 10 & 1023), c[3 * w + 2] = int32_t(v >> 20 & 1023);
        }
        for (int32_t k = 3 * words; k < n; ++k) c[k] = int32_t(le32(row + 4 * (k / 3)) >> v210Shift(k)) & 1023;
      },
      [](uint8_t* row, const int32_t* c, int32_t n) {
        const int32_t words = n / 3;
        auto field = [](int32_t v) { return uint32_t(std::clamp(v, 0, 1023)); };
        for (int32_t w = 0; w < words; ++w) {
          uint8_t* at = row + 4 * w;
          putLe32(at, (le32(at) & 0xC0000000u) | field(c[3 * w]) | field(c[3 * w + 1]) << 10 | field(c[3 * w + 2]) << 20);
        }
        for (int32_t k = 3 * words; k < n; ++k) {
          uint8_t* at = row + 4 * (k / 3);
          const uint32_t mask = 1023u << v210Shift(k);
          putLe32(at, (le32(at) & ~mask) | field(c[k]) << v210Shift(k));
        }
      });
}

void scaleRgb16Bilinear(const ResizeArea& a) {
  if (a.sourceWidth <= 0 || a.sourceHeight <= 0 || a.pictureWidth <= 0) return;
  const double sx = a.pictureWidth > 1 ? double(a.sourceWidth - 1) / (a.pictureWidth - 1) : 0.0;
  const double sy = a.pictureHeight > 1 ? double(a.sourceHeight - 1) / (a.pictureHeight - 1) : 0.0;
  auto word = [](const uint8_t* p) { return double(p[0] | p[1] << 8); };
  auto mix = [](double first, double second, double f) { return double(uint16_t(first * (1.0 - f) + second * f)); };
  double py = 0;
  for (int32_t y = 0; y < endRowOf(a); ++y, py += sy) {
    if (y < a.firstRow) continue;
    const int32_t iy = std::min(int32_t(py), a.sourceHeight - 1), iy1 = std::min(iy + 1, a.sourceHeight - 1);
    const double fy = py - iy;
    const uint8_t* r0 = a.source + a.sourceStride * iy;
    const uint8_t* r1 = a.source + a.sourceStride * iy1;
    uint8_t* out = a.destination + a.destinationStride * y;
    double px = 0;
    for (int32_t x = 0; x < a.pictureWidth; ++x, px += sx) {
      const int32_t ix = std::min(int32_t(px), a.sourceWidth - 1), ix1 = std::min(ix + 1, a.sourceWidth - 1);
      const double fx = px - ix;
      for (int32_t k = 0; k < 4; ++k) {
        const double t = mix(word(r0 + 8 * ix + 2 * k), word(r0 + 8 * ix1 + 2 * k), fx);
        const double b = mix(word(r1 + 8 * ix + 2 * k), word(r1 + 8 * ix1 + 2 * k), fx);
        const uint16_t v = uint16_t(mix(t, b, fy));
        out[8 * x + 2 * k] = uint8_t(v);
        out[8 * x + 2 * k + 1] = uint8_t(v >> 8);
      }
    }
  }
}

}  // namespace vorlan::filters
