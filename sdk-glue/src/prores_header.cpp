#include "trv/glue/prores_header.h"

#include "trv/pixel_format.h"

namespace trv {

namespace {

// The pixel format by the source pixel code (byte 25 >> 4) and the frame flags.
int32_t pixelFormatFor(uint8_t source, uint8_t flags) {
  if (source < 32) return kPixelFormatYuv8;
  switch (source >> 4) {
    case 2:
    case 3:
      return kPixelFormatYuv10;
    case 6:
      return flags < 0x80 || flags >= 0xC0 ? kPixelFormatRgb10 : kPixelFormatYuv10;
    case 7:
    case 9:
    case 15:
      return kPixelFormatRgb10;
    case 10:
      return kPixelFormatRgb12;
    case 14:
      return flags >= 0xC0 ? kPixelFormatRgb16 : kPixelFormatRgb12;
    default:
      return kPixelFormatYuv8;
  }
}

}  // namespace

bool parseProResFrameHeader(const uint8_t* frame, uint32_t size, ProResFrameHeader* header) {
  if (frame == nullptr || header == nullptr || size < 64) return false;
  header->width = (frame[16] << 8) | frame[17];
  header->height = (frame[18] << 8) | frame[19];
  const uint8_t flags = frame[20];
  const uint8_t source = frame[25];
  header->interlaced = (flags & 0x0C) != 0;
  int32_t format = pixelFormatFor(source, flags);
  const bool code14With444 = (source >> 4) == 14 && source >= 32 && flags >= 0xC0;
  if (flags >= 0xC0 && !code14With444 && format != kPixelFormatRgb12) format = kPixelFormatRgb10;
  header->pixelFormat = format;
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
