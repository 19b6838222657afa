#include "trv/glue/prores_header.h"

#include "trv/pixel_format.h"

namespace trv {

namespace {

// By source pixel code: the format of 4:4:4 frames, and of any other chroma.
// A 4:2:2 frame is 8-bit only when its code is the 8-bit 4:2:2 layout; every
// other code keeps the codec's 10 bits. 16-bit sources come out as "b64a".
struct SourceRow {
  int32_t full;
  int32_t other;
};
constexpr SourceRow kBySource[16] = {
    {kPixelFormatRgb10, kPixelFormatYuv10},  // 0
    {kPixelFormatRgb10, kPixelFormatYuv8},   // 1 2vuy
    {kPixelFormatRgb10, kPixelFormatYuv10},  // 2 v210
    {kPixelFormatRgb10, kPixelFormatYuv10},  // 3 v216
    {kPixelFormatRgb10, kPixelFormatYuv10},  // 4 r408
    {kPixelFormatRgb10, kPixelFormatYuv10},  // 5 v408
    {kPixelFormatRgb10, kPixelFormatYuv10},  // 6 r4fl (other chroma: see below)
    {kPixelFormatRgb10, kPixelFormatRgb10},  // 7 ARGB32
    {kPixelFormatRgb10, kPixelFormatYuv10},  // 8 BGRA
    {kPixelFormatRgb10, kPixelFormatRgb10},  // 9 n302
    {kPixelFormatB64a, kPixelFormatB64a},    // 10 b64a
    {kPixelFormatRgb10, kPixelFormatYuv10},  // 11 R10k
    {kPixelFormatRgb10, kPixelFormatYuv10},  // 12 b64v
    {kPixelFormatRgb10, kPixelFormatYuv10},  // 13 y408
    {kPixelFormatB64a, kPixelFormatB64a},    // 14 y416
    {kPixelFormatRgb10, kPixelFormatRgb10},  // 15 r210
};

}  // namespace

int32_t proResPixelFormat(int sourceCode, int chroma) {
  const int code = sourceCode & 15;
  const SourceRow& row = kBySource[code];
  if (chroma == 3) return row.full;
  if (code == 6 && chroma != 2) return kPixelFormatRgb10;
  return row.other;
}

bool parseProResFrameHeader(const uint8_t* frame, uint32_t size, ProResFrameHeader* header) {
  if (frame == nullptr || header == nullptr || size < kProResFrameHeaderBytes) return false;
  header->width = (frame[16] << 8) | frame[17];
  header->height = (frame[18] << 8) | frame[19];
  const uint8_t flags = frame[20];
  header->interlaced = (flags & 0x0C) != 0;
  header->pixelFormat = proResPixelFormat(frame[25] >> 4, flags >> 6);
  return true;
}

bool parseProResFrameHeader(const uint8_t* frame, uint32_t size, int32_t* pixelFormat,
                            bool* interlaced, int32_t* width, int32_t* height) {
  ProResFrameHeader header;
  if (!parseProResFrameHeader(frame, size, &header)) return false;
  if (pixelFormat != nullptr) *pixelFormat = header.pixelFormat;
  if (interlaced != nullptr) *interlaced = header.interlaced;
  if (width != nullptr) *width = header.width;
  if (height != nullptr) *height = header.height;
  return true;
}

}  // namespace trv
