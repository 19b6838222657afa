/*
 * Turns the compressed bytes of one slice into samples in the picture's planes. prDecodeSlice
 * reads the header, decodes the three components into the scratch coefficients, then transforms
 * them block by block, clipping to the picture and the code range; alpha takes its own path
 * through sc.alpha. Targets of reduced size branch off to decodeReduced once the coefficients are
 * decoded. The scratch carries state from one slice to the next, namely coefficients that must be
 * zero on entry and factors cached by scale, so two slices must not use one scratch at the same
 * time.
 */
#include "slice_decoder.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "alpha.h"
#include "entropy.h"
#include "frame_syntax.h"

namespace prores {
namespace {

struct SliceHeader {
  int scale = 1;
  size_t headerSize = 0, luma = 0, cb = 0, cr = 0, alpha = 0;
};

bool parseSliceHeader(const PrSliceEntry& s, bool frameHasAlpha, SliceHeader* h) {
  // Bytes past the end read as 0, so a truncated slice can be parsed without reading outside its
  // data.
  auto byte = [&](size_t i) -> int { return i < s.size ? s.data[i] : 0; };
  const int b0 = byte(0);
  // The size is in the top five bits, so 0x30 means 6; 0x7F, which would give 15, is taken as 8.
  const int64_t hs = b0 == 0x7F ? 8 : (b0 >> 3);
  const int64_t size = int64_t(s.size);
  if (hs <= 0 || hs >= size) return false;
  int index = byte(1);
  index = index == 0 ? 1 : index > 224 ? 224 : index;
  const int64_t y = (byte(2) << 8) | byte(3);
  const int64_t c = (byte(4) << 8) | byte(5);
  // Only with alpha is the Cr size stored. Otherwise Cr takes all that is left: 1000 bytes with
  // header 6, luma 600 and Cb 200 leave 194, and alpha comes out as 0.
  const int64_t r = frameHasAlpha ? ((byte(6) << 8) | byte(7)) : size - y - c - hs;
  const int64_t a = size - y - c - r - hs;
  // A negative remainder means the stated sizes overrun the slice. Past this check header and
  // components add up to exactly s.size, which keeps the component pointers in prDecodeSlice
  // inside the data.
  if (r < 0 || a < 0) return false;
  h->scale = prScaleOfIndex(index);
  h->headerSize = size_t(hs);
  h->luma = size_t(y);
  h->cb = size_t(c);
  h->cr = size_t(r);
  h->alpha = size_t(a);
  return true;
}

// The codes a plane sample may take at a precision: the whole range at 8 and
// 13 bits, where each layout's kernel applies its own limits (2vuy and v408
// 1-254, y408 0-255, v216 and y416 0-65528 once scaled); 4 to 2^P - 5 at 9
// to 12 bits, as FFmpeg decodes 10- and 12-bit samples.
struct CodeRange {
  int lo, hi;
};
inline CodeRange codeRange(int precision) {
  // At 10 bits the range is 4 to 1019, at 8 bits 0 to 255.
  if (precision <= 8 || precision >= 13) return {0, (1 << precision) - 1};
  return {4, (1 << precision) - 5};
}

inline uint16_t clampCode(int s, int offset, int lo, int hi) {
  const int v = s + offset;
  return uint16_t(v < lo ? lo : v > hi ? hi : v);
}

// Writes one 8x8 block's samples into a plane at (x, y), clipped.
inline void putBlock(const int16_t* block, uint16_t* plane, ptrdiff_t stride, int x, int y, int width, int rows,
                     int offset, int lo, int hi) {
  const int w = std::min(8, width - x), h = std::min(8, rows - y);
  // Full-width blocks go eight samples at a time. The add saturates, so an extreme sample stays
  // extreme instead of wrapping, and the signed compares are right because codes up to 13 bits
  // stay below 32768. Strides count samples, not bytes.
  if (w == 8) {
    const __m128i off = _mm_set1_epi16(int16_t(offset)), vlo = _mm_set1_epi16(int16_t(lo)),
                  vhi = _mm_set1_epi16(int16_t(hi));
    for (int r = 0; r < h; ++r) {
      const __m128i v = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r)), off);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(plane + (y + r) * stride + x), _mm_min_epi16(_mm_max_epi16(v, vlo), vhi));
    }
    return;
  }
  // Blocks cut by the right edge go sample by sample, as an eight-sample store would write past
  // the width.
  for (int r = 0; r < h; ++r) {
    uint16_t* dst = plane + (y + r) * stride + x;
    const int16_t* src = block + 8 * r;
    for (int c = 0; c < w; ++c) dst[c] = clampCode(src[c], offset, lo, hi);
  }
}

// One W x H block into a plane at (x, y), clipped.
inline void putSmallBlock(const int16_t* block, int bw, int bh, uint16_t* plane, ptrdiff_t stride, int x, int y,
                          int width, int rows, int offset, int lo, int hi) {
  const int w = std::min(bw, width - x), h = std::min(bh, rows - y);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) plane[(y + r) * stride + x + c] = clampCode(block[r * bw + c], offset, lo, hi);
}

// Reconstruction at a reduced size: blocks of (8 >> hs) x (8 >> vs).
bool decodeReduced(PrSliceScratch& sc, const PrPictureTarget& t, const PrSliceEntry& s, const SliceHeader& h,
                   bool valid, int16_t* luma, int16_t* cb, int16_t* cr) {
  const int mbs = 1 << s.log2Mbs;
  // With hs = vs = 1 a block is 4x4 and a macroblock 8x8.
  const int bw = 8 >> t.hs, bh = 8 >> t.vs, mbW = 16 >> t.hs, mbH = 16 >> t.vs;
  const int chromaPerMb = t.chroma == 3 ? 4 : 2;
  const size_t storeBytes = size_t(4 + 2 * chromaPerMb) * mbs * 64 * sizeof(int16_t);
  const int rows = std::min(mbH, t.rows - mbH * s.mbY);
  // Alpha is still decoded at full size, so its row count comes from the full height and not from
  // the reduced one.
  const int fullRows = std::min(16, t.fullRows - 16 * s.mbY);
  if (rows <= 0 || fullRows <= 0) {
    std::memset(sc.coefficients, 0, storeBytes);
    return valid;
  }
  bool opaque = valid && t.frameAlphaType == 0;
  if (t.alphaType != 0 && t.plane[3]) {
    const int samplesPerRow = 16 * mbs;
    if (valid)
      opaque = prDecodeAlpha(s.data + h.headerSize + h.luma + h.cb + h.cr, h.alpha, t.alphaType, sc.alpha,
                             samplesPerRow, fullRows);
    else
      std::fill(sc.alpha, sc.alpha + samplesPerRow * fullRows, uint16_t(0));
    const int x0 = mbW * s.mbX;
    const int columns = std::min(mbW * mbs, t.width - x0);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c) {
        // Alpha is reduced by picking samples, not by averaging: with hs = 1, output column 3
        // takes decoded column 6.
        const uint16_t v = sc.alpha[(r << t.vs) * samplesPerRow + (c << t.hs)];
        // Multiplying by 257 spreads 8-bit alpha over 16 bits, 255 becoming 65535.
        t.plane[3][(mbH * s.mbY + r) * t.stride[3] + x0 + c] = t.alphaType == 2 ? v : uint16_t(v * 257);
      }
  }
  // Transformed samples are centred on zero, and half the range moves them to unsigned codes: 512
  // at 10 bits.
  const int offset = 1 << (t.precision - 1);
  const auto [lo, hi] = codeRange(t.precision);
  const int chromaWidth = t.chroma == 3 ? t.width : (t.width + 1) / 2;
  const int y0 = mbH * s.mbY;
  int16_t* out = sc.samples;
  for (int m = 0; m < mbs; ++m) {
    const int x0 = mbW * (s.mbX + m);
    for (int b = 0; b < 4; ++b) {
      int16_t* block = luma + (4 * m + b) * 64;
      t.idct(block, out, t.precision, sc.lumaFactors);
      putSmallBlock(out, bw, bh, t.plane[0] + y0 * t.stride[0], t.stride[0], x0 + bw * (b & 1), bh * (b >> 1),
                    t.width, rows, offset, lo, hi);
    }
    const int cx0 = t.chroma == 3 ? x0 : x0 / 2;
    for (int comp = 0; comp < 2; ++comp) {
      int16_t* blocks = (comp == 0 ? cb : cr) + chromaPerMb * m * 64;
      for (int b = 0; b < chromaPerMb; ++b) {
        t.idct(blocks + b * 64, out, t.precision, sc.chromaFactors);
        putSmallBlock(out, bw, bh, t.plane[1 + comp] + y0 * t.stride[1 + comp], t.stride[1 + comp],
                      cx0 + bw * (b >> 1), bh * (b & 1), chromaWidth, rows, offset, lo, hi);
      }
    }
  }
  // The store is cleared in one go here, so the loop above needs no clearing per block.
  std::memset(sc.coefficients, 0, storeBytes);
  return opaque;
}

}  // namespace

// Returns whether the slice is known to be opaque: prDecodeAlpha decides when alpha is output,
// otherwise a valid slice of a frame without alpha counts as opaque. An invalid slice returns
// false but is still drawn.
bool prDecodeSlice(PrSliceScratch& sc, const PrPictureTarget& t, const PrSliceEntry& s) {
  const int mbs = 1 << s.log2Mbs;
  const int chromaBlocksLog2 = (t.chroma == 3 ? 2 : 1) + s.log2Mbs;
  const int lumaBlocks = 4 * mbs, chromaBlocks = 1 << chromaBlocksLog2;
  // Luma, Cb and Cr lie one after another in 64-coefficient blocks. Eight 4:2:2 macroblocks have
  // 32 luma and 16 + 16 chroma blocks, so cb starts at 2048 and cr at 3072.
  int16_t* luma = sc.coefficients;
  int16_t* cb = luma + lumaBlocks * 64;
  int16_t* cr = cb + chromaBlocks * 64;

  SliceHeader h;
  const bool valid = parseSliceHeader(s, t.frameAlphaType != 0, &h);
  if (valid) {
    // The cache is keyed by scale alone. Whoever changes the matrices while keeping the scratch
    // must also reset cachedScale, or the old factors stay in use.
    if (h.scale != sc.cachedScale) {
      for (int i = 0; i < 64; ++i) {
        sc.lumaFactors[i] = int16_t(h.scale * t.lumaMatrix[i]);
        sc.chromaFactors[i] = int16_t(h.scale * t.chromaMatrix[i]);
      }
      sc.cachedScale = h.scale;
    }
    const uint8_t* p = s.data + h.headerSize;
    prDecodeComponent(p, h.luma, luma, s.log2Mbs + 2, t.kept, t.scan);
    // The pointer moves by the size in the header and not by what the decoder consumed, so damage
    // in one component does not shift the start of the next.
    p += h.luma;
    prDecodeComponent(p, h.cb, cb, chromaBlocksLog2, t.kept, t.scan);
    p += h.cb;
    prDecodeComponent(p, h.cr, cr, chromaBlocksLog2, t.kept, t.scan);
    p += h.cr;
  }
  // An invalid slice keeps its zeroed coefficients and is reconstructed as
  // an empty one.

  if (t.hs || t.vs) return decodeReduced(sc, t, s, h, valid, luma, cb, cr);
  const int rowsLeft = t.rows - 16 * s.mbY;
  const int rows = std::min(16, rowsLeft);
  const size_t storeBytes = size_t(lumaBlocks + 2 * chromaBlocks) * 64 * sizeof(int16_t);
  if (rows <= 0) {
    // Each early way out clears the store too, since the next slice relies on finding zeros.
    std::memset(sc.coefficients, 0, storeBytes);
    return valid;
  }
  bool opaque = valid && t.frameAlphaType == 0;
  if (t.alphaType != 0 && t.plane[3]) {
    const int samplesPerRow = 16 * mbs;
    if (valid) {
      opaque = prDecodeAlpha(s.data + h.headerSize + h.luma + h.cb + h.cr, h.alpha, t.alphaType, sc.alpha,
                             samplesPerRow, rows);
    } else {
      std::fill(sc.alpha, sc.alpha + samplesPerRow * rows, uint16_t(0));
    }
    const int x0 = 16 * s.mbX;
    const int columns = std::min(samplesPerRow, t.width - x0);
    for (int r = 0; r < rows; ++r) {
      uint16_t* dst = t.plane[3] + (16 * s.mbY + r) * t.stride[3] + x0;
      const uint16_t* src = sc.alpha + r * samplesPerRow;
      if (t.alphaType == 2) {
        std::memcpy(dst, src, size_t(columns) * 2);
      } else {
        for (int c = 0; c < columns; ++c) dst[c] = uint16_t(src[c] * 257);
      }
    }
  }

  const int offset = 1 << (t.precision - 1);
  const auto [lo, hi] = codeRange(t.precision);
  const int chromaWidth = t.chroma == 3 ? t.width : (t.width + 1) / 2;
  const int y0 = 16 * s.mbY;
  int16_t* out = sc.samples;
  for (int m = 0; m < mbs; ++m) {
    const int x0 = 16 * (s.mbX + m);
    if (x0 >= t.width) {
      // The blocks from here on lie right of the picture and will not reach the clearing inside
      // the loop.
      std::memset(sc.coefficients, 0, storeBytes);
      break;
    }
    // The direct path writes whole blocks without clipping, so all 16 columns and rows must be
    // inside. With 1080 rows the last macroblock row has only 8 and takes the clipped path.
    const bool wholeMb = x0 + 16 <= t.width && rows == 16 && t.idctPut;
    for (int b = 0; b < 4; ++b) {
      int16_t* block = luma + (4 * m + b) * 64;
      const int bx = x0 + 8 * (b & 1), by = 8 * (b >> 1);
      if (wholeMb) {
        t.idctPut(block, t.plane[0] + (y0 + by) * t.stride[0] + bx, t.stride[0], t.precision, sc.lumaFactors, lo, hi);
        continue;
      }
      t.idct(block, out, t.precision, sc.lumaFactors);
      // The transform has already put its result in out, so the coefficients can be zeroed for the
      // next slice before the samples are stored.
      std::memset(block, 0, 64 * sizeof(int16_t));
      putBlock(out, t.plane[0] + y0 * t.stride[0], t.stride[0], bx, by, t.width, rows, offset, lo, hi);
    }
    const int perMb = t.chroma == 3 ? 4 : 2;
    const int cx0 = t.chroma == 3 ? x0 : x0 / 2;
    for (int comp = 0; comp < 2; ++comp) {
      int16_t* blocks = (comp == 0 ? cb : cr) + perMb * m * 64;
      uint16_t* plane = t.plane[1 + comp] + y0 * t.stride[1 + comp];
      for (int b = 0; b < perMb; ++b) {
        int16_t* block = blocks + b * 64;
        // 4:2:2: top, bottom; 4:4:4: top-left, bottom-left, top-right, bottom-right.
        const int bx = cx0 + 8 * (b >> 1), by = 8 * (b & 1);
        if (wholeMb && bx + 8 <= chromaWidth) {
          t.idctPut(block, plane + by * t.stride[1 + comp] + bx, t.stride[1 + comp], t.precision, sc.chromaFactors,
                    lo, hi);
          continue;
        }
        t.idct(block, out, t.precision, sc.chromaFactors);
        std::memset(block, 0, 64 * sizeof(int16_t));
        putBlock(out, plane, t.stride[1 + comp], bx, by, chromaWidth, rows, offset, lo, hi);
      }
    }
  }
  return opaque;
}

}  // namespace prores
