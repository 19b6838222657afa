// The pixel converter: one picture from one pixel layout into another, row by
// row, into a caller-supplied buffer. Layouts are named by converter codes
// (see kCodeXxx below); the engine's pixel-format ids map onto them with
// toConverterCode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixconv {

// Converter codes.
enum Code : int32_t {
  kCode2vuy = 2,        // 8-bit 4:2:2: Cb Y0 Cr Y1 bytes
  kCodeR210 = 3,        // BE 32-bit word: R 29-20, G 19-10, B 9-0
  kCodeV210 = 4,        // 10-bit 4:2:2, 6 pixels in 16 bytes
  kCodeArgb16 = 6,      // LE 16-bit words A R G B
  kCodeBgra8 = 7,       // bytes B G R A
  kCodeRgba8 = 8,       // bytes R G B A
  kCodeArgb16b = 9,     // same layout as kCodeArgb16
  kCodeDpx10Le = 10,    // LE 32-bit word: R 31-22, G 21-12, B 11-2
  kCodeV210Planes = 11, // 2-bit low plane, then an 8-bit 2vuy plane
  kCodeYuv16 = 12,      // LE 16-bit words Cb Y0 Cr Y1
  kCodeB64a = 14,       // BE 16-bit words A R G B
  kCodeArgb15 = 15,     // LE 16-bit words A R G B, 0-32768, rows bottom-up
  kCodeDpx10Be = 16,    // BE 32-bit word: R 31-22, G 21-12, B 11-2
  kCodeRgb12Packed = 17 // 36-bit R G B groups, 8 pixels in 9 BE words
};

// The converter code of an engine pixel-format id (2vuy for unknown ids).
int32_t toConverterCode(int32_t pixelFormat);

// True when the pair has a conversion (a code to itself has none).
bool hasConversion(int32_t sourceCode, int32_t targetCode);

// Bytes that hold `width` pixels of a row of the code, in its whole units
// (pixel pairs, v210 groups of 6, 12-bit groups padded to 32-bit words). The
// two-plane code has no rows: 0.
size_t rowExtent(int32_t code, int32_t width);
// Bytes of a whole picture that the converter reads or writes.
size_t pictureExtent(int32_t code, int32_t width, int32_t height, size_t stride);

// Which code path runs the row stages.
enum class Isa { kPortable, kSse41 };
// kSse41 when the processor has SSE4.1, else kPortable.
Isa bestIsa();

class PixelConverter {
 public:
  PixelConverter(uint32_t width, uint32_t height, int32_t sourceCode, int32_t targetCode);

  void setOutput(uint8_t* buffer, int32_t stride);
  // Converts height rows of width pixels. Reads only the rows' whole units
  // (rowExtent) and writes every byte of every output row up to the stride:
  // the rest of a last v210 group, and the row padding, get the target's
  // black (zeros for RGB). Returns false, writing nothing, for a pair without
  // a conversion, an output stride below the target's row, or a picture that
  // cannot be addressed: a side above 2^31 - 1, a width of more than
  // 2^30 - 49 pixels, a source or target row of more than 2^31 - 1 bytes, or
  // an input or output picture larger than the address space.
  bool convert(const uint8_t* input, int32_t inputStride);

  // Forces a code path (tests and benchmarks); a path the processor lacks
  // falls back to the portable one.
  void setIsa(Isa isa);

  int32_t sourceCode() const { return source_; }
  int32_t targetCode() const { return target_; }

 private:
  int32_t source_;
  int32_t target_;
  uint8_t* output_ = nullptr;
  int32_t outputStride_ = 0;
  uint32_t width_;
  uint32_t height_;
  Isa isa_;
  std::vector<uint16_t> scratch_;  // one row of 4:2:2 components
};

// v210 rows (code 4) into the two-plane layout (code 11): the low-bit plane
// at output, the high-bit plane at output + width * rows / 2. Whole groups of
// 12 pixels a row (a width of 1280 ends with a group of 8); the pixels after
// them are not written.
void splitV210Rows(const uint8_t* input, uint8_t* output, uint32_t width, uint32_t rows,
                   int32_t inputStride);

}  // namespace pixconv
