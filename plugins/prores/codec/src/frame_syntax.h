#pragma once
// Frame container, frame header, picture header and slice geometry.
#include <cstddef>
#include <cstdint>

namespace prores {

inline uint32_t readBe32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint16_t readBe16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline void writeBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void writeBe16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }

constexpr int kFrameHeaderSize = 148;
constexpr int kPictureHeaderSize = 8;
constexpr int kLog2MaxSliceWidth = 3;

struct PrFrameHeaderTemplate {
  int headerSize = kFrameHeaderSize;
  int width = 0;
  int height = 0;
  int chroma = 2;
  int interlace = 0;
  int aspect = 0;
  int frameRate = 0;
  int primaries = 2;
  int transfer = 2;
  int matrix = 2;
  uint32_t sourceFourcc = 0;
  int alphaType = 0;
};

struct PrParsedHeader {
  int headerSize = 0;
  int width = 0;
  int height = 0;
  int chroma = 0;
  int interlace = 0;
  int primaries = 0;
  int transfer = 0;
  int matrix = 0;
  uint32_t sourceLayout = 0;  // 0: none
  int alphaType = 0;
  bool lumaMatrixPresent = false;
  bool chromaMatrixPresent = false;
  uint8_t lumaMatrix[64] = {};    // in force: read, or all 4
  uint8_t chromaMatrix[64] = {};  // in force: read, or the luma matrix
};

struct PrPictureLayout {
  int headerSize = 0;
  int mbColumns = 0;
  int mbRows = 0;
  int log2SliceWidth = 0;
  int slicesPerRow = 0;
  int totalSlices = 0;
};

// Default matrices by matrix index 0-4 (255 where the coefficient is always
// dropped; written to the header as 63).
const uint8_t* prDefaultLumaMatrix(int matrixIndex);
const uint8_t* prDefaultChromaMatrix(int matrixIndex);

int prSourcePixelCode(uint32_t fourcc);
uint32_t prSourceLayoutFromCode(int code);

// Writes the 148-byte header at out (frame offset 8); returns its size.
int prWriteFrameHeader(uint8_t* out, const PrFrameHeaderTemplate& t, int matrixIndex);
// data points at the header (frame offset 8, or 0 for the short form); bytes
// past length read as 0. Returns the header size or 0.
int prParseFrameHeader(const uint8_t* data, size_t length, PrParsedHeader* out);
bool prIsShortHeaderFrame(const uint8_t* frame, size_t length);

int prSlicesPerRow(int mbColumns, int log2SliceWidth);
// All zero when the picture header is short or claims more than remains.
PrPictureLayout prParsePictureHeader(const uint8_t* data, size_t length, int width, int pictureHeight);
uint32_t prPictureSize(const uint8_t* data, size_t length);
void prWritePictureHeader(uint8_t* out, uint32_t pictureSize, int sliceCount);

// Zero padding after the pictures: n + 50 bytes, so that the frame size is a
// multiple of 16.
inline int prPaddingLength(int64_t bytesSoFar) { return int(((-bytesSoFar - 2) % 16 + 16) % 16) + 50; }

}  // namespace prores
