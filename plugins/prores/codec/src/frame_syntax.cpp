/*
 * Converts the fields around the coded slices to bytes and back, and works out the slice grid. On
 * writing, a matrix index picks a luma and a chroma table that are copied into the frame header;
 * on reading, the parser reports the matrices in force for either header form. The grid is derived
 * from the picture size and the slice width code, not from the stored slice count. Nothing here
 * keeps state between calls.
 */
#include "frame_syntax.h"

#include <prores/prores.h>

#include <bit>
#include <cstring>

namespace prores {
namespace {

constexpr uint8_t X = 255;  // always dropped

constexpr uint8_t kMatrixA[64] = {
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3,
    2, 2, 2, 2, 2, 2, 3, 3, 2, 2, 2, 2, 2, 3, 3, 3, 2, 2, 2, 2, 3, 3, 3, 4, 2, 2, 2, 2, 3, 3, 4, 4};
constexpr uint8_t kMatrixB[64] = {
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5,
    4, 4, 4, 4, 4, 4, 5, 5, 4, 4, 4, 4, 4, 5, 5, 6, 4, 4, 4, 4, 5, 5, 6, 7, 4, 4, 4, 4, 5, 6, 7, 7};
constexpr uint8_t kMatrixC[64] = {
    4, 4, 5, 5, 6, 7, 7, 9,  4, 4, 5, 6, 7, 7, 9, 9,  5, 5, 6, 7, 7, 9, 9, 10,   5, 5, 6, 7, 7, 9, 9, 10,
    5, 6, 7, 7, 8, 9, 10, 12, 6, 7, 7, 8, 9, 10, 12, 15, 6, 7, 7, 9, 10, 11, 14, 17, 7, 7, 9, 10, 11, 14, 17, 21};
constexpr uint8_t kMatrixD[64] = {
    4, 5, 6, 7, 9, 11, 13, 15,   5, 5, 7, 8, 11, 13, 15, 17,  6, 7, 9, 11, 13, 15, 15, 17,
    7, 7, 9, 11, 13, 15, 17, 19, 7, 9, 11, 13, 14, 16, 19, 23, 9, 11, 13, 14, 16, 19, 23, 29,
    9, 11, 13, 15, 17, 21, 28, 35, 11, 13, 16, 17, 21, 28, 35, 41};
constexpr uint8_t kMatrixE[64] = {
    4,  7,  9,  11, 13, 14, 15, X, 7,  7,  11, 12, 14, 15, X, X, 9,  11, 13, 14, 15, X, X, X,
    11, 11, 13, 14, X,  X,  X,  X, 11, 13, 14, X,  X,  X,  X, X, 13, 14, X,  X,  X,  X, X, X,
    13, X,  X,  X,  X,  X,  X,  X, X,  X,  X,  X,  X,  X,  X, X};
constexpr uint8_t kMatrixF[64] = {
    4,  7,  9,  11, 13, 14, X, X, 7,  7,  11, 12, 14, X, X, X, 9, 11, 13, 14, X, X, X, X,
    11, 11, 13, 14, X,  X,  X, X, 11, 13, 14, X,  X,  X, X, X, 13, 14, X, X,  X, X, X, X,
    13, X,  X,  X,  X,  X,  X, X, X,  X,  X,  X,  X,  X, X, X};

constexpr const uint8_t* kLuma[5] = {kMatrixA, kMatrixB, kMatrixC, kMatrixD, kMatrixE};
// Index 0 pairs the finer luma table with the coarser table B, and index 4 also drops the three
// positions that hold 15 in luma table E. Indexes 1 to 3 share one table.
constexpr const uint8_t* kChroma[5] = {kMatrixB, kMatrixB, kMatrixC, kMatrixD, kMatrixF};

// Source layout by PrSourcePixelCode (index = code).
constexpr uint32_t kSourceByCode[16] = {0,       kPr2vuy, kPrV210, kPrV216,   kPrR408, kPrV408,
                                        kPrR4fl, kPrArgb32, kPrBgra, kPrN302, kPrB64a, kPrR10k,
                                        kPrB64v, kPrY408, kPrY416, kPrR210};

// Reads byte i of data, 0 past the end.
inline uint8_t at(const uint8_t* data, size_t length, size_t i) { return i < length ? data[i] : 0; }

int clampIndex(int matrixIndex) { return matrixIndex < 0 || matrixIndex > 4 ? 0 : matrixIndex; }

}  // namespace

const uint8_t* prDefaultLumaMatrix(int matrixIndex) { return kLuma[clampIndex(matrixIndex)]; }
const uint8_t* prDefaultChromaMatrix(int matrixIndex) { return kChroma[clampIndex(matrixIndex)]; }

// Two layouts borrow a code: kPrYuvs is stored as 1 and kPrL302 as 9, so they read back as kPr2vuy
// and kPrN302. The search skips slot 0, which stands for none and is also the answer for an
// unknown fourcc.
int prSourcePixelCode(uint32_t fourcc) {
  if (fourcc == kPrYuvs) return 1;
  if (fourcc == kPrL302) return 9;
  for (int code = 1; code < 16; ++code)
    if (kSourceByCode[code] == fourcc) return code;
  return 0;
}

uint32_t prSourceLayoutFromCode(int code) { return kSourceByCode[code & 15]; }

int prWriteFrameHeader(uint8_t* out, const PrFrameHeaderTemplate& t, int matrixIndex) {
  // Bytes that get no value below, such as 2 and 18, rely on this clearing; out needs room for all
  // 148 bytes.
  std::memset(out, 0, kFrameHeaderSize);
  writeBe16(out, kFrameHeaderSize);
  out[3] = (t.chroma != 2 || t.alphaType != 0) ? 1 : 0;
  std::memcpy(out + 4, "rvk0", 4);
  writeBe16(out + 8, uint32_t(t.width));
  writeBe16(out + 10, uint32_t(t.height));
  // Chroma 2 with interlace 1 gives 0x84; the parser gets them back as 0x84 >> 6 = 2 and (0x84 >>
  // 2) & 3 = 1.
  out[12] = uint8_t(((t.chroma & 3) << 6) | ((t.interlace & 3) << 2));
  out[13] = uint8_t(((t.aspect & 15) << 4) | (t.frameRate & 15));
  out[14] = uint8_t(t.primaries);
  out[15] = uint8_t(t.transfer);
  out[16] = uint8_t(prColourMatrix(t.matrix, t.height));
  out[17] = uint8_t((prSourcePixelCode(t.sourceFourcc) << 4) | (t.alphaType & 15));
  out[19] = 3;
  const uint8_t* luma = prDefaultLumaMatrix(matrixIndex);
  const uint8_t* chroma = prDefaultChromaMatrix(matrixIndex);
  for (int i = 0; i < 64; ++i) {
    out[20 + i] = luma[i] == 255 ? 63 : luma[i];
    out[84 + i] = chroma[i] == 255 ? 63 : chroma[i];
  }
  return kFrameHeaderSize;
}

// Fills a local copy and hands it over only on success, so a return of 0 leaves *out untouched.
// Bytes 4 and 5 tell the two forms apart, as the long form written above has letters there.
int prParseFrameHeader(const uint8_t* d, size_t n, PrParsedHeader* out) {
  PrParsedHeader h;
  if (at(d, n, 4) == 0x01 && at(d, n, 5) == 0x12) {
    h.headerSize = at(d, n, 5) + 6;
    h.width = (at(d, n, 6) << 8) | at(d, n, 7);
    h.height = (at(d, n, 8) << 8) | at(d, n, 9);
    const uint8_t field = at(d, n, 16);
    // For example 0x3F gives 0, 0x4E gives 2 and 0x41 gives 1.
    h.interlace = field < 0x40 ? 0 : ((field & 15) == 0xE ? 2 : 1);
    h.chroma = at(d, n, 17) >> 6;
    h.primaries = at(d, n, 18);
    h.transfer = at(d, n, 19);
    h.matrix = at(d, n, 20);
    std::memset(h.lumaMatrix, 4, 64);
    std::memset(h.chromaMatrix, 4, 64);
    *out = h;
    return h.headerSize;
  }
  h.headerSize = (at(d, n, 0) << 8) | at(d, n, 1);
  if (h.headerSize < 20 || at(d, n, 3) > 1) return 0;
  h.width = (at(d, n, 8) << 8) | at(d, n, 9);
  h.height = (at(d, n, 10) << 8) | at(d, n, 11);
  h.chroma = at(d, n, 12) >> 6;
  h.interlace = (at(d, n, 12) >> 2) & 3;
  h.primaries = at(d, n, 14);
  h.transfer = at(d, n, 15);
  h.matrix = at(d, n, 16);
  h.sourceLayout = prSourceLayoutFromCode(at(d, n, 17) >> 4);
  h.alphaType = at(d, n, 17) & 15;
  h.lumaMatrixPresent = (at(d, n, 19) & 2) != 0;
  h.chromaMatrixPresent = (at(d, n, 19) & 1) != 0;
  size_t pos = 20;
  if (h.lumaMatrixPresent) {
    for (int i = 0; i < 64; ++i) h.lumaMatrix[i] = at(d, n, pos + i);
    pos += 64;
  } else {
    std::memset(h.lumaMatrix, 4, 64);
  }
  // The chroma table starts at byte 84 after a luma table, but at 20 without one.
  if (h.chromaMatrixPresent) {
    for (int i = 0; i < 64; ++i) h.chromaMatrix[i] = at(d, n, pos + i);
  } else {
    std::memcpy(h.chromaMatrix, h.lumaMatrix, 64);
  }
  *out = h;
  return h.headerSize;
}

bool prIsShortHeaderFrame(const uint8_t* frame, size_t length) {
  return at(frame, length, 4) == 0x01 && at(frame, length, 5) == 0x12;
}

int prSlicesPerRow(int mbColumns, int log2SliceWidth) {
  // Whole slices first, then one slice for each power of two in the remainder: 45 columns at width
  // 8 give 5 whole slices, and the 5 left over split into 4 + 1, so 7 in all.
  return (mbColumns >> log2SliceWidth) + std::popcount(unsigned(mbColumns & ((1 << log2SliceWidth) - 1)));
}

PrPictureLayout prParsePictureHeader(const uint8_t* data, size_t length, int width, int pictureHeight) {
  PrPictureLayout p;
  if (length == 0 || data == nullptr) return p;
  const int headerSize = data[0] >> 3;
  // Passing both tests means at least 8 bytes are there, which the read of data[7] below depends
  // on.
  if (headerSize < kPictureHeaderSize || size_t(headerSize) > length) return p;
  p.headerSize = headerSize;
  p.mbColumns = (width + 15) / 16;
  p.mbRows = (pictureHeight + 15) / 16;
  p.log2SliceWidth = (data[7] >> 4) & 3;
  p.slicesPerRow = prSlicesPerRow(p.mbColumns, p.log2SliceWidth);
  p.totalSlices = p.slicesPerRow * p.mbRows;
  return p;
}

uint32_t prPictureSize(const uint8_t* data, size_t length) {
  return length >= 5 ? readBe32(data + 1) : 0;
}

void prWritePictureHeader(uint8_t* out, uint32_t pictureSize, int sliceCount) {
  out[0] = kPictureHeaderSize << 3;
  writeBe32(out + 1, pictureSize);
  // The field has 16 bits, so a count of 65536 or more is stored as 0.
  writeBe16(out + 5, sliceCount >= 65536 ? 0 : uint32_t(sliceCount));
  out[7] = kLog2MaxSliceWidth << 4;
}

}  // namespace prores
